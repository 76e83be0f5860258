#include <gtest/gtest.h>

#include "analysis/rate.hpp"
#include "analysis/units.hpp"
#include "core/tv_command.h"
#include "core/tv_rate.h"
#include "protocol/commands.hpp"

namespace {

// For every timebase of the ladder and every channel count, the board turns the program's
// "RATE" line into the prescaler and top the program predicts for the rate it meant.
TEST(FirmwareRate, TimerEqualsTheProgramsPlanOverTheLadder) {
    int checked = 0;
    for (double tdiv : Units::ladder(5e-5, 1)) {
        for (int nch = 1; nch <= 4; ++nch) {
            const auto plan = Rate::plannedRate(nch, tdiv);
            tv_cmd_t cmd{};
            ASSERT_EQ(tv_cmd_parse(Commands::rate(plan.perChannel).c_str(), &cmd), TV_CMD_RATE);
            std::uint16_t tps = 0, ttop = 0;
            tv_rate_timer(tv_rate_total(cmd.u.rate_milli, static_cast<std::uint8_t>(nch)), &tps, &ttop);
            const auto expect = Rate::timer(plan.perChannel, nch);
            ASSERT_TRUE(expect);
            EXPECT_EQ(tps, expect->tps) << tdiv << " s/div, " << nch << " ch";
            EXPECT_EQ(ttop, expect->ttop) << tdiv << " s/div, " << nch << " ch";
            ++checked;
        }
    }
    EXPECT_EQ(checked, 4 * 14);  // 50 us ... 1 s is fourteen 1-2-5 steps
}

TEST(FirmwareRate, TotalsAndTimerEdges) {
    struct Case {
        std::uint32_t milli;
        std::uint8_t nch;
        std::uint16_t total, tps, ttop;
    };
    const Case cases[] = {
        {15000000, 2, 30000, 1, 532},  // the initial settings
        {80000, 2, 160, 8, 12499},     {40000, 4, 160, 8, 12499},
        {1, 1, 1, 256, 62499},         // below one sample a second: the slowest the plan knows
        {30000000, 4, 30000, 1, 532},  // more than the converter's total: held at 30000
        {53333, 3, 160, 8, 12499},     // 159.999 rounds to 160
        {7500500, 1, 7501, 1, 2132},
    };
    for (const auto& c : cases) {
        const auto total = tv_rate_total(c.milli, c.nch);
        EXPECT_EQ(total, c.total) << c.milli;
        std::uint16_t tps = 0, ttop = 0;
        tv_rate_timer(total, &tps, &ttop);
        EXPECT_EQ(tps, c.tps) << c.milli;
        EXPECT_EQ(ttop, c.ttop) << c.milli;
    }
}

// The converter must finish (13.5 of its clocks) before the next timer trigger; the fast clock
// is flagged beyond 128.
TEST(FirmwareRate, ConverterClockLeavesTimeBeforeTheNextTrigger) {
    for (std::uint16_t total = 1; total <= TV_TOTAL_RATE_MAX; ++total) {
        const unsigned divider = 1u << tv_adc_prescale(total);
        std::uint16_t tps = 0, ttop = 0;
        tv_rate_timer(total, &tps, &ttop);
        const double period = static_cast<double>(tps) * (ttop + 1);  // CPU clocks
        const double conversion = 13.5 * divider;
        // 100 clocks to spare: a trigger that meets a conversion still running is lost.
        ASSERT_LE(conversion + 100, period) << total << " S/s";
    }
    EXPECT_EQ(tv_adc_prescale(7500), TV_ADPS_SLOW);
    EXPECT_NE(tv_adc_prescale(7501), TV_ADPS_SLOW);
}

// The channel changes at TOP: after the converter has locked the running conversion's channel
// (one converter clock after the trigger), and early enough that the handler, held up by the
// converter's handler and the generator's (together about 300 cycles), still comes before the
// next trigger.
TEST(FirmwareRate, ChannelChangesAfterTheLockWithTimeForTheHandler) {
    for (std::uint16_t total = 1; total <= TV_TOTAL_RATE_MAX; ++total) {
        const auto adps = tv_adc_prescale(total);
        std::uint16_t tps = 0, ttop = 0;
        tv_rate_timer(total, &tps, &ttop);
        const std::uint16_t trigger = tv_trigger_compare(tps, ttop, adps);
        ASSERT_LT(trigger, ttop) << total << " S/s";
        const unsigned afterTrigger = static_cast<unsigned>(ttop - trigger) * tps;  // CPU clocks
        const unsigned beforeNext = static_cast<unsigned>(trigger + 1) * tps;
        ASSERT_GE(afterTrigger, 2u << adps) << total << " S/s";
        ASSERT_GE(beforeNext, 450u) << total << " S/s";
    }
}

}  // namespace
