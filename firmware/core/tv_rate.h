/* The sample clock: the same integer arithmetic as the program's rate plan, so the tps and ttop a
 * frame carries are the ones the program predicts for the rate it asked for. */
#ifndef TV_RATE_H
#define TV_RATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TV_TOTAL_RATE_MAX 30000u

/* Total samples per second over nch channels from a per-channel rate in thousandths: rounded to
 * the nearest integer, then kept within 1 ... 30000. */
uint16_t tv_rate_total(uint32_t rate_milli, uint8_t nch);

/* Prescaler (1, 8, 64, 256 or 1024) and top of a timer of the 16 MHz clock that fires `total`
 * times a second, the tick count rounded to the nearest integer. */
void tv_rate_timer(uint16_t total, uint16_t *tps, uint16_t *ttop);

/* Converter clock divider (the ADPS field: 7 = 128, 6 = 64, 5 = 32) for a total rate. A conversion
 * takes 13.5 converter clocks after a timer trigger and must end, with some room to spare, before
 * the next trigger: 128 (108 us) up to 7500 S/s, 64 (54 us) up to 15000, 32 (27 us) above. Only
 * 128 keeps the converter clock within the 200 kHz its full 10 bits are specified for, so 64 and
 * 32 count as the fast converter clock. */
uint8_t tv_adc_prescale(uint16_t total);
#define TV_ADPS_SLOW 7u

/* The compare value that triggers each conversion, counted so that the timer's TOP, where the
 * channel of the next conversion is set, comes two converter clocks after the trigger. The chip
 * locks a conversion's channel one converter clock after its trigger; from then until the next
 * trigger, the channel handler may be held up by whatever else runs (at 30 kS/s about 470 of the
 * 533 cycles). At mid-period it had only 267, which the converter's handler followed by the
 * generator's could exceed: that conversion then read the previous slot's pin. */
uint16_t tv_trigger_compare(uint16_t tps, uint16_t ttop, uint8_t adps);

#ifdef __cplusplus
}
#endif

#endif
