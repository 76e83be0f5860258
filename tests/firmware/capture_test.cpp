#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

#include "core/tv_capture.h"

namespace {

struct Result {
    std::vector<std::uint16_t> block;  // in time order, first sample of slot 0 first
    int trigPos;
    bool freeRun;
};

/// Runs a capture over a signal given per slot and sample number; nothing when it never ends
/// within `limit` samples.
std::optional<Result> capture(int nch, int n, int slot, bool rising, int level, std::uint16_t autoAfter,
                              const std::function<double(int slot, long k)>& signal, long limit = 200000) {
    std::vector<std::uint16_t> buf(static_cast<std::size_t>(nch * n));
    tv_trig_t trig;
    tv_trig_init(&trig, static_cast<std::uint16_t>(level), 8, rising ? 1 : 0);
    tv_capture_t c;
    tv_capture_init(&c, buf.data(), static_cast<std::uint8_t>(nch), static_cast<std::uint16_t>(n),
                    static_cast<std::uint8_t>(slot), 50, &trig, autoAfter);
    for (long k = 0; k < limit; ++k) {
        const double v = std::clamp(std::round(signal(c.slot, k / nch)), 0.0, 1023.0);
        if (tv_capture_push(&c, static_cast<std::uint16_t>(v))) {
            Result r{{}, c.trig_pos, c.free_run != 0};
            for (std::size_t i = 0; i < buf.size(); ++i) r.block.push_back(buf[(tv_capture_start(&c) + i) % buf.size()]);
            return r;
        }
    }
    return std::nullopt;
}

double sine(long k, double periodSamples, double phase = 0) {
    return 512 + 400 * std::sin(2 * std::numbers::pi * k / periodSamples + phase);
}

// The trigger sample sits at mid-block on the trigger slot, just past the level in the right
// direction, for every channel count, slot and edge; the other slots keep their own readings.
TEST(FirmwareCapture, TriggerSampleCrossesAtMidBlock) {
    for (int nch = 1; nch <= 4; ++nch) {
        for (int slot = 0; slot < nch; ++slot) {
            for (bool rising : {true, false}) {
                for (double phase : {0.0, 1.0, 2.5, 4.0}) {
                    const int n = 1600 / nch;
                    const auto r = capture(nch, n, slot, rising, 600, 0, [&](int s, long k) {
                        return s == slot ? sine(k, 37.3, phase) : 100.0 * (s + 1);
                    });
                    ASSERT_TRUE(r) << nch << " ch, slot " << slot;
                    EXPECT_FALSE(r->freeRun);
                    EXPECT_EQ(r->trigPos, (n / 2) * nch + slot);
                    const int at = r->block[r->trigPos], before = r->block[r->trigPos - nch];
                    if (rising) {
                        EXPECT_GE(at, 600);
                        EXPECT_LT(before, 600);
                    } else {
                        EXPECT_LE(at, 600);
                        EXPECT_GT(before, 600);
                    }
                    for (int i = 0; i < nch * n; ++i) {
                        if (i % nch == slot) continue;
                        ASSERT_EQ(r->block[i], 100 * (i % nch + 1)) << "block index " << i;
                    }
                }
            }
        }
    }
}

// Noise of up to 7 counts around the level never triggers; a real edge afterwards does.
TEST(FirmwareCapture, HysteresisIgnoresNoiseAtTheLevel) {
    const long quietFor = 20000;
    const auto r = capture(1, 400, 0, true, 512, 0, [&](int, long k) {
        if (k < quietFor) return 512.0 + ((k * 7919) % 15) - 7;  // 505 ... 519
        return k < quietFor + 300 ? 300.0 : 800.0;
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->block[r->trigPos], 800);
    EXPECT_EQ(r->block[r->trigPos - 1], 300);
}

// A crossing that happened while the pre-trigger part filled is not taken for a later one.
TEST(FirmwareCapture, CrossingDuringFillIsUsedUp) {
    const auto r = capture(1, 100, 0, true, 512, 0, [](int, long k) { return k < 10 ? 0.0 : k < 500 ? 900.0 : k < 700 ? 0.0 : 900.0; });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->block[r->trigPos], 900);
    EXPECT_EQ(r->block[r->trigPos - 1], 0);
}

TEST(FirmwareCapture, AutoGivesUpNormalWaits) {
    const auto flat = [](int, long) { return 300.0; };
    const auto autoRun = capture(2, 100, 0, true, 512, 400, flat);
    ASSERT_TRUE(autoRun);
    EXPECT_TRUE(autoRun->freeRun);
    EXPECT_EQ(autoRun->block.size(), 200u);
    EXPECT_FALSE(capture(2, 100, 0, true, 512, 0, flat, 100000));
}

// Levels at the ends of the range still trigger on a full swing.
TEST(FirmwareCapture, LevelsAtTheRangeEnds) {
    const auto square = [](int, long k) { return (k / 50) % 2 ? 1023.0 : 0.0; };
    for (int level : {0, 3, 1020, 1023}) {
        for (bool rising : {true, false}) {
            const auto r = capture(1, 200, 0, rising, level, 0, square);
            ASSERT_TRUE(r) << level;
            EXPECT_EQ(r->block[r->trigPos], rising ? 1023 : 0) << level;
            EXPECT_EQ(r->block[r->trigPos - 1], rising ? 0 : 1023) << level;
        }
    }
}

}  // namespace

namespace {

/// The main loop's side of a stream: takes up to `most` readings from the tail (whole rounds).
std::vector<std::uint16_t> drain(tv_capture_t& c, std::size_t most) {
    const std::uint16_t end = c.drop_pending ? c.drop_at : c.idx;
    std::size_t used = tv_stream_used(&c, end);
    used = std::min(used - used % c.nch, most);
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i < used; ++i) {
        out.push_back(c.buf[c.tail]);
        c.tail = static_cast<std::uint16_t>((c.tail + 1) % c.total);
    }
    return out;
}

TEST(FirmwareStream, KeepsWholeRoundsAndDropsOnlyWholeRoundsAfterOneBreak) {
    // Three channels in a ring of 20: at most 19 readings wait, so six whole rounds.
    std::vector<std::uint16_t> ring(20);
    tv_capture_t c;
    tv_stream_init(&c, ring.data(), 3, 20);
    std::uint16_t next = 0;
    const auto push = [&](int readings) {
        for (int i = 0; i < readings; ++i) EXPECT_EQ(tv_capture_push(&c, next++), 0);
    };
    push(10);  // three rounds and one reading of the fourth
    EXPECT_EQ(drain(c, 120), (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    push(20);  // the ring takes the rounds of 9 … 26; the round of 27, 28, 29 does not fit
    EXPECT_TRUE(c.drop_pending);
    push(6);  // dropped too, though the main loop could make room: the break stays in one place
    const auto before = drain(c, 120);
    ASSERT_EQ(before.size(), 18u);
    EXPECT_EQ(before.front(), 9);
    EXPECT_EQ(before.back(), 26);
    EXPECT_EQ(c.tail, c.drop_at);
    push(1);             // 36 starts a round while the break is pending: dropped
    c.drop_pending = 0;  // the main loop marks its next block and lets rounds in again
    push(2);             // the rest of that round goes with it
    push(3);
    EXPECT_EQ(drain(c, 120), (std::vector<std::uint16_t>{39, 40, 41}));
}

}  // namespace
