/*
 * Turns a requested rate into integer timer and converter settings: the total rate selects
 * prescaler, top and converter divider, and these three then give the compare value that triggers
 * each conversion.
 */
#include "tv_rate.h"

#define TIMER_CLOCK 16000000ul

uint16_t tv_rate_total(uint32_t rate_milli, uint8_t nch) {
    /* Up to 30 000 000 thousandths times 4 channels: fits 32 bits. */
    uint32_t total = (rate_milli * nch + 500u) / 1000u;
    if (total < 1) total = 1;
    if (total > TV_TOTAL_RATE_MAX) total = TV_TOTAL_RATE_MAX;
    return (uint16_t)total;
}

void tv_rate_timer(uint16_t total, uint16_t *tps, uint16_t *ttop) {
    static const uint16_t prescalers[4] = {1, 8, 64, 256};
    uint32_t r = total ? total : 1;
    for (uint8_t i = 0; i < 4; i++) {
        /* Half of r rounds to nearest, and the smallest prescaler that fits gives the finest step:
           100 S/s needs 160000 ticks at 1, too many, but 20000 at 8, so ttop is 19999. */
        uint32_t k = (r / 2 + TIMER_CLOCK / prescalers[i]) / r;
        if (k >= 2 && k <= 65536ul) {
            *tps = prescalers[i];
            *ttop = (uint16_t)(k - 1);
            return;
        }
    }
    /* Not reached for 1 ... 30000: prescaler 256 always fits. */
    uint32_t k = (r / 2 + TIMER_CLOCK / 1024) / r;
    *tps = 1024;
    *ttop = k < 2 ? 65535u : (uint16_t)(k - 1);
}

uint8_t tv_adc_prescale(uint16_t total) {
    if (total <= 7500u) return 7;
    if (total <= 15000u) return 6;
    return 5;
}

uint16_t tv_trigger_compare(uint16_t tps, uint16_t ttop, uint8_t adps) {
    uint32_t lead = (uint32_t)2u << adps; /* two converter clocks, in CPU cycles */
    /* Rounded up, so a coarse prescaler does not cut the lead short. */
    uint32_t ticks = (lead + tps - 1u) / tps;
    if (ticks < 1u) ticks = 1u;
    if (ticks > ttop) ticks = ttop;
    return (uint16_t)(ttop - ticks);
}
