/* The multimeter functions: DC volts, resistance (and continuity), diode, capacitance and the
 * frequency counter, each a step machine run from the main loop so the serial line never waits.
 * Each family has a file of its own (dmm_average.c, dmm_cap.c, dmm_counter.c); this one chooses. */
#ifndef DMM_H
#define DMM_H

#include <stdint.h>

void dmm_init(void);
/* Switches to a function letter (S leaves every multimeter pin floating). */
void dmm_select(char letter, uint8_t pin);
void dmm_run(uint8_t on, uint32_t now);
void dmm_poll(uint32_t now);

#endif
