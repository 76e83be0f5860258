/*
 * Takes volts, ohms and diode readings in a repeating cycle that never blocks, a short step per
 * poll. The rail is measured first, then one pin is converted over and over, and the mean is sent
 * before the cycle restarts. Selection must come before the start, since it sets the function, pin
 * and range.
 */
#include "dmm_average.h"

#include "../core/tv_dmm.h"
#include "../core/tv_rate.h"
#include "analog.h"
#include "board.h"
#include "dmm_common.h"

static struct dmm_average *const s = &dmm_state.average;

enum { AVG_RAIL, AVG_SETTLE, AVG_SUM };

void dmm_average_select(char letter, uint8_t pin) {
    s->letter = letter;
    s->pin = pin;
    s->range = 1;
    /* Negative means no usable reading yet, so the first average runs the longer time. */
    s->last_ohms = -1.0f;
}

void dmm_average_begin(uint32_t now) {
    s->phase = AVG_RAIL;
    rail_begin();
}

static uint8_t avg_pin(void) { return s->letter == 'V' ? s->pin : TIP_PIN; }

/* How long a reading averages: 0.25 s, and 0.1 s while the ohms read near a short, so the
 * program's continuity beep follows at once. */
static uint16_t avg_ms(void) {
    if (s->letter == 'R' && s->last_ohms >= 0 && s->last_ohms < TV_TIP_OHMS + 150.0f) return 90;
    return 240;
}

static void avg_finish(void) {
    float f = tv_dmm_fraction(s->sum, s->count);
    /* Mean rounded to nearest: a sum of 1535 over 3 gives 1536 / 3 = 512. With no readings it
       divides by 1. */
    uint16_t raw = (uint16_t)((s->sum + s->count / 2) / (s->count ? s->count : 1));
    if (s->letter == 'V') {
        uint8_t over = f >= 1023.0f / 1024.0f;
        dmm_send('V', s->pin, over ? 0x01 : 0, tv_dmm_volts(f, rail_mv), raw);
    } else if (s->letter == 'R') {
        float ohms = tv_dmm_ohms(f, s->range);
        /* Kept for the packet, because the range may change below for the next reading. */
        uint8_t used = s->range;
        uint8_t over = ohms < 0 || ohms > TV_OHMS_MAX;
        s->last_ohms = ohms;
        s->range = tv_dmm_ohm_range(s->range, ohms);
        dmm_send('R', used, over ? 0x01 : 0, over ? 0.0f : ohms, raw);
    } else {
        float amps;
        float volts = tv_dmm_diode(f, rail_mv, &amps);
        /* Under 0.1 mA through 2 kohm the node is within 0.2 V of the rail: nothing conducts. */
        uint8_t open = amps < 100e-6f;
        dmm_send('D', 1, open ? 0x01 : 0, open ? 0.0f : volts, raw);
    }
}

void dmm_average_poll(uint32_t now) {
    switch (s->phase) {
        case AVG_RAIL:
            if (!rail_poll()) return;
            if (s->letter == 'R') dmm_drive_ref(s->range);
            if (s->letter == 'D') dmm_drive_ref(1);
            s->phase = AVG_SETTLE;
            /* The converter last sampled the bandgap and a reference may just have switched, so
               three results stay out of the sum. */
            s->skip = 3;
            s->sum = 0;
            s->count = 0;
            s->phase_ms = now;
            analog_convert(avg_pin(), TV_ADPS_SLOW);
            return;
        default:
            if (!analog_ready()) return;
            {
                uint16_t v = analog_result();
                if (s->skip) {
                    s->skip--;
                } else {
                    s->sum += v;
                    s->count++;
                }
            }
            /* Unsigned subtraction survives the millisecond count wrapping; the limit keeps count
               within its 16 bits. */
            if (now - s->phase_ms >= avg_ms() || s->count >= 60000u) {
                avg_finish();
                dmm_average_begin(now);
                return;
            }
            analog_convert(avg_pin(), TV_ADPS_SLOW);
            return;
    }
}
