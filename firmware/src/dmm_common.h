/* What the multimeter's functions have in common: the probe's pins, the 2 MHz time base for
 * charge times and counter events, the reading packet, and the RAM their states share. */
#ifndef DMM_COMMON_H
#define DMM_COMMON_H

#include <stdint.h>

#include "dmm_average.h"
#include "dmm_cap.h"
#include "dmm_counter.h"

/* Only one function runs at a time, and each sets up what it reads when it starts, so their
 * states lie over one another: the oscilloscope's buffers leave the stack about 1 KB, and the
 * functions' states side by side would take some 40 bytes more of it. Each file reaches only its
 * own member. */
union dmm_state {
    struct dmm_average average;
    struct dmm_cap cap;
    struct dmm_counter counter;
};
extern union dmm_state dmm_state;

/* Timer3 counts at 2 MHz; its overflow extends it to 32 bits (35 minutes). */
#define DMM_TICKS_PER_S 2000000ul
void dmm_ticks_init(void);
uint32_t dmm_ticks(void);

/* Lets go of the references and the tip node (no pull-ups either). */
void dmm_release_pins(void);
/* Drives reference `range` (0: 220 ohm, 1: 2 kohm, 2: 10 kohm) high and lets go of the others. */
void dmm_drive_ref(uint8_t range);
void dmm_float_refs(void);

/* Sends a reading with the rail it was taken against, unless the transmit ring is too full. */
void dmm_send(char mode, uint8_t rng, uint8_t flags, float value, uint16_t raw);

#endif
