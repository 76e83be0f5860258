/* The waveform generator's arithmetic: a 32-bit phase accumulator stepped once per PWM period
 * (16 MHz / 510, phase-correct 8-bit), a 256-entry table per shape, and amplitude and offset as
 * fractions of 5 V turned into PWM counts against the measured rail. */
#ifndef TV_DDS_H
#define TV_DDS_H

#include <stdint.h>

#include "tv_flash.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TV_DDS_SIZE 256

extern const uint8_t tv_dds_sine[TV_DDS_SIZE] TV_FLASH;
extern const uint8_t tv_dds_triangle[TV_DDS_SIZE] TV_FLASH;
extern const uint8_t tv_dds_saw[TV_DDS_SIZE] TV_FLASH;

typedef struct {
    const uint8_t *table; /* in flash on the board */
    uint32_t step;        /* phase added per PWM period */
    uint8_t low;          /* PWM count at the table's 0 */
    uint16_t gain;        /* peak-to-peak span in counts, plus one (1 ... 256) */
} tv_gen_t;

/* Plans a wave of freq_centi hundredths of a hertz, amplitude (peak to peak) and offset in
 * thousandths of 5 V, against a rail of vcc_mv. The amplitude shrinks where the wave would leave
 * 0 ... rail, keeping the offset. */
void tv_gen_plan(tv_gen_t *g, char shape, uint32_t freq_centi, uint16_t amp_milli, uint16_t offset_milli,
                 uint16_t vcc_mv);

/* Only the levels (low and gain) of a plan, for a new rail. */
void tv_gen_levels(tv_gen_t *g, uint16_t amp_milli, uint16_t offset_milli, uint16_t vcc_mv);

/* The PWM count for a phase. */
static inline uint8_t tv_gen_sample(const tv_gen_t *g, uint32_t phase) {
    uint8_t t = tv_flash_byte(g->table + (uint8_t)(phase >> 24));
    return (uint8_t)(g->low + (uint8_t)(((uint16_t)t * g->gain) >> 8));
}

/* The square wave on a 16-bit timer: prescaler and top that come closest to the frequency. */
enum { TV_SQ_LOW, TV_SQ_HIGH, TV_SQ_TOGGLE, TV_SQ_PWM };

typedef struct {
    uint8_t kind;  /* TV_SQ_*: constant level, CTC toggle (50 %), or fast PWM with top in ICR */
    uint8_t cs;    /* clock select bits: 1 = /1, 2 = /8, 3 = /64, 4 = /256, 5 = /1024 */
    uint16_t top;  /* OCRnA in toggle mode, ICRn in PWM mode */
    uint16_t high; /* PWM: OCRnA, the output is high for high + 1 timer ticks */
} tv_square_t;

/* Returns 0 when no prescaler and top come near the frequency (far below 0.12 Hz). */
uint8_t tv_square_plan(tv_square_t *s, uint32_t freq_centi, uint16_t duty_milli);

/* Timer clocks in one period of a planned square wave (0 for a constant level). */
uint32_t tv_square_period(const tv_square_t *s);

#ifdef __cplusplus
}
#endif

#endif
