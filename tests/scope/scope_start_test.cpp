// Scope::start: the common steps, the demo branch, and what the Scope does with the link's reports.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "dmm/dmm_state.hpp"
#include "fixtures/scope_seam.hpp"
#include "scope/readout.hpp"
#include "scope_fixture.hpp"

namespace {

// Counts the clock's timers whose interval is exactly 1.0 / 30.0. The doubles are compared with
// ==, so a timer set to a rounded 0.033 would not count.
int demoTimers(const ManualClock& clock) {
    int n = 0;
    for (const auto& t : clock.timers) n += t.interval == 1.0 / 30.0;
    return n;
}

// The lines a board gets when it connects while the Scope has its initial settings. The tests
// compare the whole vector, so an added, missing or reordered line fails them.
const std::vector<std::string> initialConfig{"MODE S", "CH 0,1", "N 75", "RATE 15000.000", "TRIG 0 R 512 8 A 50",
                                             "GEN 0",  "SQ 0",   "RUN"};

}  // namespace

TEST(ScopeStart, LinkBranchInstallsCallbacksAndStartsTheLinkSendingNothing) {
    ScopeRig rig;
    Scope& s = rig.s();
    s.start(false);
    EXPECT_FALSE(s.demo());
    EXPECT_EQ(&s.readout->scope, &s);
    EXPECT_EQ(rig.dmm->scope, &s);
    EXPECT_EQ(rig.link->starts, 1);
    EXPECT_EQ(demoTimers(rig.ports.clock), 0);
    EXPECT_TRUE(rig.lines().empty()) << "nothing is sent before the board connects";
    // A std::function converts to true only when it holds a target, so this fails if start() left
    // one of the three unset.
    ASSERT_TRUE(rig.link->onPort && rig.link->onBytes && rig.link->onSearch);
}

TEST(ScopeStart, ConnectionSetsPortFirmwareNoteAndSendsEverything) {
    struct Case {
        std::string version, note;
    };
    const std::vector<Case> cases{
        {"2.1", ""},
        {"2.0",
         "The Mega runs firmware 2.0, which works as before. 2.1 adds rail calibration (readings right on every "
         "board, not \u00B19 %), roll mode and recording (a continuous trace at 100 ms/div and slower), auto "
         "trigger that shows a trace at once at slow timebases, and outputs that switch off when asked for what "
         "they cannot make: run firmware/upload to flash it."},
        {"1.4", "The Mega runs firmware 1.4: run firmware/upload to flash 2.1."},
        {"", "The Mega runs firmware 1.x: run firmware/upload to flash 2.1."},
    };
    for (const auto& c : cases) {
        // A fresh rig for each version keeps the note and port of one case from satisfying the
        // next.
        ScopeRig rig;
        Scope& s = rig.s();
        s.start(false);
        // Cleared first, so that the check after onPort passes only if the connection set it
        // again.
        ScopeSeam::needAutoset(s) = false;
        rig.link->onPort("/dev/ttyACM0", c.version);
        EXPECT_EQ(s.port(), "/dev/ttyACM0");
        EXPECT_EQ(s.firmware(), c.version);
        EXPECT_EQ(s.note(), c.note);
        EXPECT_TRUE(ScopeSeam::needAutoset(s));
        // lines() hands over what was sent since the last call and empties it; the check for
        // silence after the unplug relies on that.
        EXPECT_EQ(rig.lines(), initialConfig) << c.version;

        // A lost board clears the port and the version only; the next one gets everything again.
        rig.link->onPort(std::nullopt, "");
        EXPECT_FALSE(s.port().has_value());
        EXPECT_EQ(s.firmware(), "");
        EXPECT_EQ(s.note(), c.note);
        EXPECT_TRUE(rig.lines().empty());
        rig.link->onPort("/dev/ttyACM1", "2.0");
        EXPECT_EQ(rig.lines(), initialConfig);
    }
}

TEST(ScopeStart, MultimeterScreenGetsItsFunctionOnConnect) {
    ScopeRig rig({"--dmm"});
    Scope& s = rig.s();
    s.start(false);
    EXPECT_EQ(s.view(), 1);
    // Drops anything sent so far, so that the comparison below covers the connection alone.
    rig.lines();
    rig.link->onPort("/dev/ttyACM0", "2.0");
    std::vector<std::string> expected = initialConfig;
    // The full configuration still goes first, MODE S included; the multimeter's function follows
    // with a RUN of its own, 8 + 2 = 10 lines.
    expected.insert(expected.end(), {"MODE V 2", "RUN"});
    EXPECT_EQ(rig.lines(), expected);
}

TEST(ScopeStart, SearchReportsShownUntilABoardConnects) {
    ScopeRig rig;
    Scope& s = rig.s();
    s.start(false);
    int writes = 0;
    s.listen([&] { ++writes; });
    const std::vector<std::string> why{
        "/dev/ttyACM0: answers nothing: is the instrument firmware on it? Flash it "
        "with firmware/upload"};
    rig.link->onSearch(why);
    EXPECT_EQ(s.diagnosis(), why);
    EXPECT_EQ(writes, 1);
    rig.link->onSearch(why);
    EXPECT_EQ(writes, 1) << "an unchanged report wakes no view";

    // Version 1.4 yields a note, so this one connection shows both that the diagnosis is cleared
    // and that the note is not.
    rig.link->onPort("/dev/ttyACM0", "1.4");
    EXPECT_TRUE(s.diagnosis().empty());
    EXPECT_EQ(s.note(), "The Mega runs firmware 1.4: run firmware/upload to flash 2.1.") << "the note stays apart";
    rig.link->onPort(std::nullopt, "");
    rig.link->onSearch({"No USB serial device. Plug the Mega in (a charge-only cable shows nothing)."});
    EXPECT_EQ(s.diagnosis().size(), 1u);
}

TEST(ScopeStart, BytesReachTheParser) {
    ScopeRig rig;
    Scope& s = rig.s();
    s.start(false);
    rig.link->onPort("/dev/ttyACM0", "2.0");
    // The pins and the 75 agree with the CH and N lines sent on connecting.
    const Frame f = flatFrame({0, 1}, 75, 512);
    rig.link->onBytes(Packets::frame(f));
    ASSERT_TRUE(s.frame.has_value());
    EXPECT_EQ(s.frame->raw, f.raw);
}

TEST(ScopeStart, CallbacksAfterTheScopeIsGoneDoNothing) {
    // Work posted by the link thread may still be queued when the Scope goes.
    FakePorts fake;
    std::deque<std::function<void()>> queue;
    Ports ports = fake.make();
    // Holds posted work back instead of running it, as a busy main thread would. The queue is
    // declared before the Scope and so outlives it.
    ports.post = [&](std::function<void()> fn) { queue.push_back(std::move(fn)); };
    auto owned = std::make_unique<RecordingLink>();
    // Taken before the move, since the Scope owns the link from then on; not to be used after
    // scope.reset().
    RecordingLink* link = owned.get();
    auto scope = std::make_unique<Scope>(ports, std::move(owned));
    scope->start(false);
    auto onPort = link->onPort;
    auto onBytes = link->onBytes;
    onPort("/dev/ttyACM0", "2.0");
    onBytes(Packets::frame(flatFrame({0, 1}, 75, 512)));
    EXPECT_EQ(queue.size(), 1u)
        << "the link thread only rings, once for all it received before the main thread took it";
    scope.reset();
    // No expectation follows: the test passes if the queued work returns without touching the
    // destroyed Scope.
    for (auto& fn : queue) fn();
}

TEST(ScopeStart, DemoBranchNamesTheDemoAndTicksThirtyTimesASecond) {
    ScopeRig rig({"--fa3"});
    Scope& s = rig.s();
    s.start(true);
    EXPECT_TRUE(s.demo());
    EXPECT_EQ(s.port(), "demo (synthetic signals)");
    EXPECT_EQ(s.firmware(), "2.1 demo");
    EXPECT_EQ(rig.link->starts, 0);
    EXPECT_EQ(demoTimers(rig.ports.clock), 1);
    EXPECT_FALSE(s.frame.has_value());
    // At 1/30 s, about 0.033 s, one tick falls within 0.05 s; the second would be due at about
    // 0.067 s.
    rig.ports.clock.advance(0.05);
    EXPECT_TRUE(s.frame.has_value()) << "the timer drives the demo instrument";
    EXPECT_TRUE(rig.lines().empty()) << "demo mode sends nothing";

    // The timer outlives the Scope; its ticks then do nothing.
    rig.dmm.reset();  // the multimeter detaches from a living Scope, as in the program
    rig.scope.reset();
    rig.ports.clock.advance(0.1);
}
