/*
 * Feeds encoded packets into Scope::ingest and checks what each frame changes: the current frame,
 * the history, the generation count, the lines sent to the board, autoset and the multimeter.
 * Frames come from flatFrame or meterFrame, are encoded by Packets and go through the same parser
 * as board data. The later tests follow readings onward into calibrated and averaged traces. Most
 * state is set up with init() or through ScopeSeam, and rig.lines() hands over the lines sent
 * since its last call, so a bare call to it discards earlier ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "dmm/dmm_state.hpp"
#include "fixtures/scope_seam.hpp"
#include "scope_fixture.hpp"

namespace {

void feed(Scope& s, const Frame& f) {
    const auto bytes = Packets::frame(f);
    s.ingest(bytes);
}

// A Scope that has already had its start-up autoset, so frames only do what this test looks at.
struct Intake : ::testing::Test {
    ScopeRig rig;
    // Bound to the rig's Scope, so rig must be declared before it.
    Scope& s = rig.s();
    Intake() { ScopeSeam::needAutoset(s) = false; }
};

// Both packets arrive in a single ingest call with the multimeter screen shown, and must be
// handled in the order they stand in the chunk.
TEST_F(Intake, FrameBeforeReadingInOneChunkReachesTheScopeFirst) {
    s.view.set(1);
    std::vector<bool> frameSeen;  // whether the Scope had the frame each time the meter changed
    rig.dmm->listen([&] { frameSeen.push_back(s.frame.has_value()); });

    auto chunk = Packets::frame(flatFrame({0, 1}, 8, 512));
    const auto reading = Packets::reading({.mode = 'V', .range = 2, .value = 1.5f});
    chunk.insert(chunk.end(), reading.begin(), reading.end());
    s.ingest(chunk);

    // Guards front() below, which is undefined on an empty vector.
    ASSERT_FALSE(frameSeen.empty());
    EXPECT_TRUE(frameSeen.front()) << "the reading was handled before the frame";
    ASSERT_TRUE(rig.dmm->value().has_value());
    EXPECT_NEAR(*rig.dmm->value(), 1.5, 1e-6);
    EXPECT_TRUE(s.frame.has_value());
}

TEST_F(Intake, MultimeterScreenPassesFramesOnOnlyWhileShown) {
    // AC volts are computed from frames, so the value appears without a reading packet once the
    // multimeter screen is shown.
    rig.dmm->mode.init(DmmMode::vac);
    feed(s, flatFrame({2}, 64, 300));
    EXPECT_FALSE(rig.dmm->value().has_value());
    s.view.set(1);
    feed(s, flatFrame({2}, 64, 300));
    EXPECT_TRUE(rig.dmm->value().has_value());
}

TEST_F(Intake, HistoryKeepsTheSixteenNewestOldestFirst) {
    for (int i = 1; i <= 17; ++i) {
        Frame f = flatFrame({0, 1}, 8, 100);
        f.seq = static_cast<std::uint16_t>(i);
        feed(s, f);
    }
    ASSERT_EQ(s.history.size(), 16u);
    // Seventeen frames numbered from 1 overflow the history by one: number 1 is dropped, index 0
    // holds 2 and index 15 holds 17.
    for (std::size_t k = 0; k < 16; ++k) EXPECT_EQ(s.history[k].seq, k + 2);
    ASSERT_TRUE(s.frame.has_value());
    EXPECT_EQ(s.frame->seq, 17);
}

TEST_F(Intake, StatusOnlyFrameUpdatesOnlyTheRail) {
    // Carries no samples, just a rail voltage that differs from the capture's 5 V.
    Frame status = flatFrame({0}, 0, 0, 4.8);
    status.flags = Frame::flagStatusOnly;

    feed(s, status);  // before any capture: ignored
    EXPECT_FALSE(s.frame.has_value());
    EXPECT_TRUE(s.history.empty());

    feed(s, flatFrame({0, 1}, 8, 512, 5.0));
    // Single mode and half-used autoset counters make side effects visible: a status frame taken
    // for a capture would stop the run, send STOP or count the counters down.
    s.trigMode.init("S");
    ScopeSeam::autosetPasses(s) = 2;
    ScopeSeam::autosetSkip(s) = 1;
    rig.lines();
    feed(s, status);
    ASSERT_TRUE(s.frame.has_value());
    EXPECT_DOUBLE_EQ(s.frame->vcc, 4.8);
    EXPECT_EQ(s.frame->nch(), 2) << "the status frame must not replace the capture";
    ASSERT_EQ(s.history.size(), 1u);
    // The history keeps the rail the capture was taken with; just the current frame receives the
    // new one.
    EXPECT_DOUBLE_EQ(s.history.back().vcc, 5.0);
    EXPECT_TRUE(s.running());
    EXPECT_EQ(ScopeSeam::autosetPasses(s), 2);
    EXPECT_EQ(ScopeSeam::autosetSkip(s), 1);
    EXPECT_TRUE(rig.lines().empty());
}

TEST_F(Intake, GenerationCountsFramesAndListenersHearRailUpdatesToo) {
    Acquisition& acq = s.acquisition;
    int wakes = 0;
    acq.listen([&] { ++wakes; });
    Frame status = flatFrame({0}, 0, 0, 4.8);
    status.flags = Frame::flagStatusOnly;
    feed(s, status);  // nothing to update yet
    EXPECT_EQ(acq.generation(), 0u);
    EXPECT_EQ(wakes, 0);

    feed(s, flatFrame({0, 1}, 8, 512));
    EXPECT_EQ(acq.generation(), 1u);
    EXPECT_EQ(wakes, 1);
    feed(s, status);
    EXPECT_EQ(acq.generation(), 1u) << "a rail update is no new frame";
    EXPECT_EQ(wakes, 2) << "but what is drawn from the frame moved";

    auto bad = Packets::frame(flatFrame({0}, 4, 100));
    // Flips a bit in the encoded packet so that the frame is rejected: it neither counts nor wakes
    // the acquisition's listeners.
    bad[24] ^= 0x01;
    s.ingest(bad);
    EXPECT_EQ(acq.generation(), 1u);
    EXPECT_EQ(wakes, 2);
}

TEST_F(Intake, SinceGivesTheFramesAfterAGenerationAtMostTheHistory) {
    Acquisition& acq = s.acquisition;
    const auto seqs = [](std::span<const Frame> frames) {
        std::vector<int> out;
        for (const Frame& f : frames) out.push_back(f.seq);
        return out;
    };
    EXPECT_TRUE(acq.since(0).empty());
    for (int i = 1; i <= 3; ++i) {
        Frame f = flatFrame({0}, 8, 100);
        f.seq = static_cast<std::uint16_t>(i);
        feed(s, f);
    }
    // Generation 1 names the first frame as already seen, leaving those numbered 2 and 3.
    EXPECT_EQ(seqs(acq.since(1)), (std::vector<int>{2, 3}));
    EXPECT_TRUE(acq.since(3).empty());
    // The board's numbering starts again after a reconnection; the generation does not.
    for (int i = 1; i <= 20; ++i) {
        Frame f = flatFrame({0}, 8, 100);
        f.seq = static_cast<std::uint16_t>(i);
        feed(s, f);
    }
    EXPECT_EQ(acq.generation(), 23u);
    // Three frames came before the renumbering, so generation 22 carries number 19 and generation
    // 23 carries number 20.
    EXPECT_EQ(seqs(acq.since(21)), (std::vector<int>{19, 20}));
    EXPECT_EQ(acq.since(0).size(), Acquisition::historySize) << "older frames are gone";
}

TEST_F(Intake, SingleModeStopsOnEveryFrameThatArrives) {
    s.trigMode.init("S");
    feed(s, flatFrame({0, 1}, 8, 512));
    EXPECT_FALSE(s.running());
    EXPECT_EQ(rig.lines(), std::vector<std::string>{"STOP"});
    // The STOP cannot recall a frame already on its way. Single mode answers this one with a
    // second STOP, as the earlier one was taken out by lines().
    feed(s, flatFrame({0, 1}, 8, 512));  // still in flight when the first arrived
    EXPECT_EQ(rig.lines(), std::vector<std::string>{"STOP"});
}

TEST_F(Intake, RejectedIsPublishedOnlyWhenTheCountChanges) {
    int wakes = 0;
    s.listen([&] { ++wakes; });
    // Plain text between packets is skipped without being counted as a rejected packet, so
    // listeners stay quiet.
    const std::string text = "hello from the board\n";
    s.ingest(std::vector<std::uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(wakes, 0);

    auto bad = Packets::frame(flatFrame({0}, 4, 100));
    bad[24] ^= 0x01;  // a flipped sample bit
    s.ingest(bad);
    EXPECT_EQ(s.rejected(), 1);
    EXPECT_EQ(wakes, 1);
    EXPECT_FALSE(s.frame.has_value());
}

// Uses its own rigs, because the Intake fixture clears the pending autoset that is under test.
// With --fa3 the flag is cleared as well, but no passes are armed.
TEST(IntakeAutoset, FirstFrameStartsAutosetUnlessFa3) {
    ScopeRig plain;
    feed(plain.s(), flatFrame({0, 1}, 8, 512));
    EXPECT_FALSE(ScopeSeam::needAutoset(plain.s()));
    // autoset() arms three passes and one frame to skip; this frame used up the skip.
    EXPECT_EQ(ScopeSeam::autosetPasses(plain.s()), 3);
    EXPECT_EQ(ScopeSeam::autosetSkip(plain.s()), 0);

    ScopeRig fa3({"tavrel", "--fa3"});
    feed(fa3.s(), flatFrame({0, 1}, 8, 512));
    EXPECT_FALSE(ScopeSeam::needAutoset(fa3.s()));
    EXPECT_EQ(ScopeSeam::autosetPasses(fa3.s()), 0);
}

/// What the board sends for AC volts: 1600 readings of the meter's pin at 10 kS/s (timer 8 x 200
/// cycles), here a 50 Hz sine of the given swing in readings around mid-scale.
Frame meterFrame(int pin, double swing) {
    // The swing is peak to peak: 400 runs from 312 to 712. At 200 samples per 50 Hz cycle, the
    // 1600 samples hold exactly eight cycles.
    Frame f = makeFrame({pin}, 1600, [swing](int, int k) {
        return static_cast<std::uint16_t>(std::lround(512 + swing / 2 * std::sin(2 * M_PI * 50 * k / 10000.0)));
    });
    // The timer counts from zero, so a top of 199 makes 200 counts.
    f.ttop = 199;
    return f;
}

TEST(IntakeMeter, AReconnectionOnTheAcVoltsScreenStartsNoAutosetUntilTheScopeIsBack) {
    ScopeRig rig;
    Scope& s = rig.s();
    s.view.set(1);
    rig.dmm->mode.init(DmmMode::vac);
    s.start(false);
    rig.link->onPort("/dev/ttyACM0", "2.0");
    // Taking the lines here also empties the list, so the later check sees just what the meter's
    // frames cause.
    const std::vector<std::string> connected = rig.lines();
    ASSERT_FALSE(connected.empty());
    EXPECT_EQ(connected.back(), "RUN");
    EXPECT_NE(std::find(connected.begin(), connected.end(), "N 1600"), connected.end()) << "the meter's acquisition";
    // A copy, to compare with the settings after the frames have passed.
    const auto scopeBefore = s.setup();

    // Six frames are more than the one skipped and three used by an autoset, so one started by
    // mistake would have run its full course.
    for (int k = 0; k < 6; ++k) feed(s, meterFrame(2, 400));
    EXPECT_TRUE(rig.lines().empty()) << "no autoset line overwrites the meter's acquisition";
    EXPECT_EQ(s.setup(), scopeBefore) << "the oscilloscope's settings are not taken from the meter's pin";
    EXPECT_EQ(s.note().find("Auto-set"), std::string::npos) << s.note();
    ASSERT_TRUE(rig.dmm->value().has_value());
    EXPECT_TRUE(ScopeSeam::needAutoset(s)) << "still due for the oscilloscope screen";

    // Back on the oscilloscope, the first frame starts the autoset that was due.
    s.view.set(0);
    s.sendAll();
    rig.lines();
    feed(s, flatFrame({0, 1}, 64, 512));
    EXPECT_FALSE(ScopeSeam::needAutoset(s));
    EXPECT_EQ(ScopeSeam::autosetPasses(s), 3);
}

TEST(IntakeMeter, AcVoltsKeepsReadingWhenTheScopeWasLeftInSingle) {
    ScopeRig rig;
    Scope& s = rig.s();
    ScopeSeam::needAutoset(s) = false;
    s.single();
    feed(s, flatFrame({0, 1}, 64, 512));
    ASSERT_FALSE(s.running()) << "the oscilloscope's own single shot ends";

    s.view.set(1);
    rig.dmm->select(DmmMode::vac);
    // Discards the STOP of the single shot and whatever the mode change sent.
    rig.lines();
    std::vector<double> readings;
    // Rising swings must give rising values. Comparing the order is enough to show that each frame
    // was measured, whatever the meter's exact scale.
    for (double swing : {200.0, 400.0, 600.0}) {
        feed(s, meterFrame(2, swing));
        ASSERT_TRUE(rig.dmm->value().has_value());
        readings.push_back(*rig.dmm->value());
    }
    EXPECT_LT(readings[0], readings[1]);
    EXPECT_LT(readings[1], readings[2]) << "every frame is a new reading";
    EXPECT_TRUE(rig.lines().empty()) << "no STOP for the meter's frames";
}

// 5 V over 1024 steps: one reading is 4.8828125 mV, exact in binary, so sums below are exact.
constexpr double step = 5.0 / 1024;

TEST_F(Intake, TraceAppliesThePinsCalibrationWithTheFramesRail) {
    s.cal.update([](auto& t) { t[3] = PinCal::networkInput(); });
    const Frame f = flatFrame({0, 3}, 4, 512, 4.0);
    const Trace direct = s.trace(f, 0), network = s.trace(f, 1);
    ASSERT_EQ(network.v.size(), 4u);
    EXPECT_DOUBLE_EQ(direct.v[0], 2.0);
    // Reading 512 on a 4 V rail is 2 V at the pin. The zero moves with the rail to 1.9802 V, and
    // the difference of 0.0198 V times 3.9608 gives about 0.0784 V.
    EXPECT_DOUBLE_EQ(network.v[0], 3.96078431372549 * (2.0 - 0.49504950495049505 * 4.0));
    EXPECT_EQ(network.t, f.channel(1).t);
}

TEST_F(Intake, PinsBeyondTheTableReadAsDirectInputs) {
    // Pin 0 gets a different calibration so that falling back or wrapping round to its entry, as
    // 16 modulo 16 would, changes the result. The expected value is 1.25 V.
    s.cal.update([](auto& t) { t[0] = PinCal::networkInput(); });
    feed(s, flatFrame({200, 16}, 4, 256));
    for (int ch : {0, 1}) {
        auto tr = s.displayTrace(ch);
        ASSERT_TRUE(tr.has_value());
        ASSERT_EQ(tr->v.size(), 4u);
        EXPECT_DOUBLE_EQ(tr->v[0], 256 * step);
    }
}

TEST_F(Intake, DisplayTraceIsAbsentWithoutFrameOrChannel) {
    EXPECT_FALSE(s.displayTrace(0).has_value());
    feed(s, flatFrame({0, 1}, 8, 512));
    EXPECT_TRUE(s.displayTrace(1).has_value());
    EXPECT_FALSE(s.displayTrace(2).has_value());
}

TEST_F(Intake, AveragingUsesOnlyFramesWithTheCurrentLayout) {
    s.average.set(4);
    feed(s, flatFrame({0, 1}, 8, 100));
    feed(s, flatFrame({0, 2}, 8, 200));  // another channel layout
    feed(s, flatFrame({0, 1}, 8, 300));
    auto tr = s.displayTrace(0);
    ASSERT_TRUE(tr.has_value());
    // Samples of the two {0, 1} frames are averaged: (100 + 300) / 2 = 200.
    EXPECT_DOUBLE_EQ(tr->v[3], 200 * step);

    feed(s, flatFrame({0, 3}, 8, 400));  // the only frame of its layout in the window
    tr = s.displayTrace(0);
    ASSERT_TRUE(tr.has_value());
    // Averaging across the whole window of four would give 250; 400 shows that the other layouts
    // are left out.
    EXPECT_DOUBLE_EQ(tr->v[3], 400 * step);
}

TEST_F(Intake, AveragingWindowAndShortHistory) {
    s.average.set(16);
    for (std::uint16_t r : {10, 20, 40}) feed(s, flatFrame({0}, 8, r));
    // Divides by the three frames present, not by the window of 16.
    EXPECT_DOUBLE_EQ(s.displayTrace(0)->v[0], (10 + 20 + 40) / 3.0 * step);

    s.average.set(4);
    for (std::uint16_t r : {50, 60}) feed(s, flatFrame({0}, 8, r));
    // Five frames are stored now and the oldest, 10, falls outside the window of four: 170 / 4 =
    // 42.5 readings. A new window size applies to frames already held.
    EXPECT_DOUBLE_EQ(s.displayTrace(0)->v[0], (20 + 40 + 50 + 60) / 4.0 * step);

    s.average.set(1);
    EXPECT_DOUBLE_EQ(s.displayTrace(0)->v[0], 60 * step);
}

TEST_F(Intake, AveragedFramesKeepTheirOwnRail) {
    s.average.set(4);
    feed(s, flatFrame({0}, 8, 512, 5.0));
    feed(s, flatFrame({0}, 8, 512, 4.0));
    // Each frame is turned into volts with its own rail before averaging, giving 2.25 V. Scaling
    // the averaged readings by the newest rail would give 2 V.
    EXPECT_DOUBLE_EQ(s.displayTrace(0)->v[0], (2.5 + 2.0) / 2);
}

TEST_F(Intake, ShownAndPinVoltsUseTheScopesPinList) {
    s.cal.update([](auto& t) { t[1] = PinCal::networkInput(); });
    // No frame yet: a rail of 5 V.
    EXPECT_DOUBLE_EQ(s.shownToPin(0, 1), 0.49504950495049505 * 5.0);
    // A channel index past the list uses the last channel's pin.
    EXPECT_DOUBLE_EQ(s.pinToShown(2.0, 7), s.pinToShown(2.0, 1));
    EXPECT_DOUBLE_EQ(s.pinToShown(2.0, 0), 2.0);

    feed(s, flatFrame({0, 1}, 8, 512, 4.5));
    EXPECT_DOUBLE_EQ(s.shownToPin(0, 1), 0.49504950495049505 * 4.5);
    // Converting to the pin and back must return the input, apart from rounding, on both sides of
    // zero.
    for (double x : {-10.0, 0.0, 7.5}) EXPECT_NEAR(s.pinToShown(s.shownToPin(x, 1), 1), x, 1e-12);
}

}  // namespace
