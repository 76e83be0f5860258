/* The converter: timed captures for the oscilloscope (Timer1 triggers each conversion in
 * hardware, so sample times carry no software jitter), single conversions for the multimeter,
 * and the rail measured against the 1.1 V bandgap. Always against AVcc. */
#ifndef ANALOG_H
#define ANALOG_H

#include <stdint.h>

#include "../core/tv_capture.h"

void analog_init(void);

/* Starts a capture; pins per slot, timer prescaler and top, the compare value that triggers each
 * conversion (tv_trigger_compare), converter clock divider (ADPS). */
void analog_capture_start(tv_capture_t *cap, const uint8_t *pins, uint16_t tps, uint16_t ttop, uint16_t trigger,
                          uint8_t adps);
/* 1 once the running capture has its block; the timer has stopped by then. */
uint8_t analog_capture_done(void);
/* Stops a capture at once (a setting changed). */
void analog_capture_stop(void);

/* Single conversions, polled: start one on a pin (0 ... 15) with a converter clock divider
 * (ADPS: 7 = 128 for full accuracy), then poll until it is ready. */
void analog_convert(uint8_t pin, uint8_t adps);
uint8_t analog_ready(void);
uint16_t analog_result(void);

/* The rail, measured in steps from the main loop so nothing waits: rail_begin, then rail_poll
 * until it returns 1 (it also returns 1 when nothing is under way). The value stays in rail_mv. */
void rail_begin(void);
uint8_t rail_poll(void);
uint8_t rail_busy(void);
extern uint16_t rail_mv;
/* The bandgap the rail is worked out from; the last measurement is worked out again with it. */
void rail_use_bandgap(uint16_t mv);
uint16_t rail_bandgap(void);

#endif
