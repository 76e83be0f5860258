/* Capacitance: the time a charge through a known reference takes to reach a level. */
#ifndef DMM_CAP_H
#define DMM_CAP_H

#include <stdint.h>

struct dmm_cap {
    uint8_t phase;
    uint32_t phase_ms; /* when the phase began */
    uint32_t cycle_ms; /* when the reading cycle began */
    /* The charge, in ticks of the 2 MHz time base: its start, the last level reading, the time
     * the 220 ohm reference has been on and the slice under way, the conversion under way. */
    uint32_t t0, prev_t, on_ticks, slice_start, conv_t;
    /* Levels as fractions of the rail: where the charge began, the last reading, the node level
     * that ends a charge through 10 kohm. */
    float from, prev, threshold;
    /* A node held up by something the discharge cannot pull down, and since when. */
    uint16_t busy_level;
    uint32_t busy_ms;
};

void dmm_cap_begin(uint32_t now);
void dmm_cap_poll(uint32_t now);

#endif
