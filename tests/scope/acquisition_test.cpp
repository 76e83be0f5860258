/*
 * Drives a scope through its settings and compares the text lines it sends, in order and character
 * by character. In these tests init changes a setting silently, while set on an acquisition
 * setting also sends the lines that depend on it. Reading lines() takes what has gathered since
 * the last read, so a test can check one action at a time. The last test repeats the check under a
 * German number style, which must not reach the commands.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <locale>
#include <sstream>

#include "dmm/dmm_state.hpp"
#include "fixtures/scope_seam.hpp"
#include "scope_fixture.hpp"

namespace {

using Lines = std::vector<std::string>;

struct Acquisition : ::testing::Test {
    ScopeRig rig;
    // Refers into rig, so rig has to be declared first: members are built in that order.
    Scope& s = rig.s();
    Lines lines() { return rig.lines(); }
};

TEST_F(Acquisition, SendAllWithInitialSettings) {
    s.sendAll();
    EXPECT_EQ(lines(),
              (Lines{"MODE S", "CH 0,1", "N 75", "RATE 15000.000", "TRIG 0 R 512 8 A 50", "GEN 0", "SQ 0", "RUN"}));
}

TEST_F(Acquisition, TimebaseLinesFollowThePlan) {
    s.pins.init({3});
    // Ten divisions of 10 ms make 0.1 s, and 1600 samples in that time need 16000 per second. With
    // three channels each gets 1600 / 3 = 533 samples, and the rate follows the rounded count: 533
    // / 0.1 s = 5330.
    s.tdiv.set(0.01);
    EXPECT_EQ(lines(), (Lines{"N 1600", "RATE 16000.000"}));
    s.pins.set({0, 1, 2});
    EXPECT_EQ(lines(),
              (Lines{"MODE S", "CH 0,1,2", "N 533", "RATE 5330.000", "TRIG 0 R 512 8 A 50", "GEN 0", "SQ 0", "RUN"}));
}

TEST_F(Acquisition, TriggerChannelPastTheListIsResetBySendAll) {
    s.trigCh.init(3);
    s.sendAll();
    EXPECT_EQ(s.trigCh(), 0);
    // Slot 3 does not exist with two channels. Putting the setting back to 0 is itself a write
    // that sends, hence the extra trigger line ahead of MODE.
    EXPECT_EQ(lines(), (Lines{"TRIG 0 R 512 8 A 50", "MODE S", "CH 0,1", "N 75", "RATE 15000.000",
                              "TRIG 0 R 512 8 A 50", "GEN 0", "SQ 0", "RUN"}));
}

TEST_F(Acquisition, TriggerLineClampsChannelAndLevel) {
    // A trigger line sent on its own uses the last slot, 1, where sendAll goes back to 0.
    s.trigCh.init(2);
    s.sendTrigger();
    EXPECT_EQ(lines(), Lines{"TRIG 1 R 512 8 A 50"});

    s.trigCh.init(0);
    s.trigRising.init(false);
    s.trigLevel.set(6.0);  // 1228.8 rounds to 1229, past the converter's top reading
    EXPECT_EQ(lines(), Lines{"TRIG 0 F 1023 8 A 50"});

    // The frame brings a 4.9 V rail, which the next conversion must use: 0.74 V would be 152 at 5
    // V but is 155 here.
    s.ingest(Packets::frame(flatFrame({0, 1}, 8, 512, 4.9)));
    ScopeSeam::needAutoset(s) = false;
    s.trigMode.init("N");
    // Throws away whatever the frame caused to be sent, so the next comparison sees only the level
    // change.
    lines();
    s.trigLevel.set(0.74);  // 154.6 at a 4.9 V rail
    EXPECT_EQ(lines(), Lines{"TRIG 0 F 155 8 N 50"});
    s.trigLevel.set(-0.3);
    EXPECT_EQ(lines(), Lines{"TRIG 0 F 0 8 N 50"});
}

TEST_F(Acquisition, EveryTriggerFieldWriteSendsEvenUnchanged) {
    s.trigCh.set(0);
    s.trigRising.set(true);
    s.trigMode.set("A");
    s.trigLevel.set(2.5);
    EXPECT_EQ(lines(), Lines(4, "TRIG 0 R 512 8 A 50"));
    s.running.set(true);
    s.running.set(false);
    EXPECT_EQ(lines(), (Lines{"RUN", "STOP"}));
    s.vdiv.set({2, 2, 2, 2});
    s.average.set(4);
    s.xy.set(true);
    s.view.set(1);
    EXPECT_TRUE(lines().empty()) << "display settings are never sent";
}

TEST_F(Acquisition, SingleThenAFrameThenRunStop) {
    // With the flag left on, the first frame would start an autoset and add its own lines.
    ScopeSeam::needAutoset(s) = false;
    s.single();
    EXPECT_EQ(lines(), (Lines{"TRIG 0 R 512 8 S 50", "RUN"}));
    EXPECT_TRUE(s.running());
    s.ingest(Packets::frame(flatFrame({0, 1}, 8, 512)));
    EXPECT_EQ(lines(), Lines{"STOP"});
    EXPECT_FALSE(s.running());
    EXPECT_EQ(s.trigMode(), "S");
    // Starting again after a finished single shot returns to automatic trigger. Normal mode is
    // kept, as the next test shows.
    s.runStop();
    EXPECT_EQ(lines(), (Lines{"TRIG 0 R 512 8 A 50", "RUN"}));
    EXPECT_TRUE(s.running());
    EXPECT_EQ(s.trigMode(), "A");
}

TEST_F(Acquisition, RunStopInNormalModeKeepsTheMode) {
    s.trigMode.init("N");
    int wakes = 0;
    s.listen([&] { ++wakes; });
    s.runStop();
    EXPECT_EQ(lines(), (Lines{"TRIG 0 R 512 8 N 50", "STOP"}));
    EXPECT_EQ(s.trigMode(), "N");
    EXPECT_FALSE(s.running());
    EXPECT_GE(wakes, 1) << "the button title must follow";
    s.runStop();
    EXPECT_EQ(lines(), (Lines{"TRIG 0 R 512 8 N 50", "RUN"}));
}

TEST_F(Acquisition, SingleWhileAlreadyRunningStillSendsRun) {
    s.single();
    s.single();
    EXPECT_EQ(lines(), (Lines{"TRIG 0 R 512 8 S 50", "RUN", "TRIG 0 R 512 8 S 50", "RUN"}));
}

TEST_F(Acquisition, SwitchingScreensResendsTheConfiguration) {
    s.view.set(1);
    s.sendAll();
    const Lines withDmm = lines();
    // The scope's own configuration is eight lines, so index 8 is the first one the multimeter
    // adds, and it must exist before it is read.
    ASSERT_GT(withDmm.size(), 8u);
    EXPECT_EQ(withDmm[8], "MODE V 2") << "the multimeter's own lines follow the scope's";
    s.view.set(0);
    s.sendAll();
    EXPECT_EQ(lines().size(), 8u);
}

TEST_F(Acquisition, LinesWhileDisconnectedAreDropped) {
    rig.link->connected = false;
    s.sendAll();
    rig.link->connected = true;
    EXPECT_TRUE(lines().empty());
}

TEST_F(Acquisition, DemoModeSendsNothing) {
    s.demo.set(true);
    s.sendAll();
    s.pins.set({0, 1, 2});
    s.tdiv.set(0.01);
    s.trigLevel.set(1);
    s.running.set(false);
    s.single();
    s.runStop();
    s.genOn.set(true);
    s.sqOn.set(true);
    s.fa3Preset();
    s.generalPreset();
    s.view.set(1);
    s.sendAll();
    EXPECT_TRUE(lines().empty());
}

// A numpunct that writes decimal commas, for machines without a German locale installed.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The escape is the number 3, not the digit: groups of three. A rate written through this
    // locale would read 15.000,000.
    std::string do_grouping() const override { return "\3"; }
};

// Sets a German number style process-wide for one test, and puts the old one back.
struct GermanNumbers {
    // A null name only asks for the current locale. The answer is copied because a later setlocale
    // call may overwrite the returned text.
    std::string oldC = std::setlocale(LC_ALL, nullptr);
    std::locale oldCpp = std::locale();
    bool cGerman = false;

    GermanNumbers() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German"})
            if (std::setlocale(LC_ALL, name)) {
                cGerman = true;
                break;
            }
        // The locale takes ownership of the facet, so there is no delete.
        std::locale::global(std::locale(std::locale(), new CommaPunct));
    }
    ~GermanNumbers() {
        // Restoring a named C++ locale also sets the C locale, so the C one is put back last to
        // have the final word.
        std::locale::global(oldCpp);
        std::setlocale(LC_ALL, oldC.c_str());
    }
};

TEST_F(Acquisition, CommandNumbersIgnoreTheLocale) {
    GermanNumbers german;
    // A stream takes the global locale when it is built, so the probe must come after german.
    std::ostringstream probe;
    probe << 1.5;
    ASSERT_EQ(probe.str(), "1,5") << "the test's locale did not take effect";
    if (german.cGerman) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 1.5);
        ASSERT_STREQ(buf, "1,5");
    }

    s.sendTimebase();
    // The details go in silently and genOn sends them together, giving one GEN line instead of
    // several.
    s.genShape.init("T");
    s.genFreq.init(250);
    s.genAmp.init(0.3);
    s.genOffset.init(0.45);
    s.genOn.set(true);
    s.sqFreq.init(31.25);
    s.sqDuty.init(0.1);
    s.sqOn.set(true);
    s.pins.init({0, 1, 2, 3});
    s.tdiv.set(1.0);  // a rate with a fraction: 1600 / 4 samples over 10 s
    EXPECT_EQ(lines(),
              (Lines{"N 75", "RATE 15000.000", "GEN 250.00 0.300 T 0.450", "SQ 31.25 0.100", "N 400", "RATE 40.000"}));
}

}  // namespace
