#include "dmm_cap.h"

#include "../core/tv_dmm.h"
#include "../core/tv_rate.h"
#include "analog.h"
#include "board.h"
#include "dmm_common.h"

static struct dmm_cap *const s = &dmm_state.cap;

/* Discharge through A2 driven low (the tip resistor limits the current), check the level with A2
 * let go, then time a charge through 10 kohm; a capacitor that is not half charged after 20 ms
 * goes on through 220 ohm, its level read with the references let go for a moment every 200 us. */
enum { C_RAIL, C_DISCHARGE, C_CHECK, C_TRY, C_FAST_START, C_FAST, C_FAST_READ, C_REST };

#define C_EMPTY_COUNTS 20   /* 2 % of the rail: the charge time is corrected for what is left */
#define C_TRY_TICKS 40000ul /* 20 ms */
#define C_SLICE_TICKS 400u  /* 200 us of charging between level readings through 220 ohm */
#define C_TRY_LEVEL 0.5f
#define C_FAST_LEVEL 0.8f
#define C_MAX_FARADS 4.0e-3f
#define C_MIN_FARADS 90e-9f
#define C_OPEN_FARADS 5e-9f /* charged almost at once: nothing between the leads */
#define C_ADPS_TIMING 4     /* 1 MHz converter clock: 13 us per reading; fine for timing */

static void cap_discharge(uint32_t now) {
    dmm_float_refs();
    TIP_PORT &= (uint8_t)~_BV(TIP_BIT);
    TIP_DDR |= _BV(TIP_BIT);
    s->phase = C_DISCHARGE;
    s->phase_ms = now;
}

void dmm_cap_begin(uint32_t now) {
    s->cycle_ms = now;
    s->busy_level = 1024;
    s->busy_ms = now;
    /* The rail first, for the reading's vcc; then the discharge. */
    dmm_release_pins();
    rail_begin();
    s->phase = C_RAIL;
}

static void cap_report(uint8_t fast, float farads) {
    uint8_t flags = 0;
    if (farads > C_MAX_FARADS || farads < C_OPEN_FARADS)
        flags = 0x01;
    else if (farads < C_MIN_FARADS)
        flags = 0x02;
    uint32_t ms = (s->prev_t - s->t0) / 2000u;
    dmm_send('C', fast ? 0 : 1, flags, flags ? 0.0f : farads, (uint16_t)(ms > 65535u ? 65535u : ms));
}

void dmm_cap_poll(uint32_t now) {
    switch (s->phase) {
        case C_RAIL:
            if (rail_poll()) cap_discharge(now);
            return;
        case C_DISCHARGE:
            if (now - s->phase_ms < 20) return;
            TIP_DDR &= (uint8_t)~_BV(TIP_BIT); /* let go, so A2 reads the capacitor itself */
            analog_convert(TIP_PIN, TV_ADPS_SLOW);
            s->phase = C_CHECK;
            return;
        case C_CHECK: {
            if (!analog_ready()) return;
            uint16_t v = analog_result();
            if (v <= C_EMPTY_COUNTS && now - s->cycle_ms >= 200) {
                s->from = tv_dmm_fraction(v, 1);
                s->threshold = tv_dmm_node_level(C_TRY_LEVEL, 2);
                s->prev = tv_dmm_node_level(s->from, 2);
                dmm_drive_ref(2);
                s->t0 = dmm_ticks();
                s->prev_t = s->t0;
                s->conv_t = dmm_ticks();
                analog_convert(TIP_PIN, C_ADPS_TIMING);
                s->phase = C_TRY;
                return;
            }
            if (v > C_EMPTY_COUNTS) {
                /* Something holds the node up: a capacitor that does not lose 5 % in half a
                 * second is not being discharged through the 1 kohm. */
                if (now - s->busy_ms >= 500) {
                    if (v > (uint16_t)(s->busy_level - s->busy_level / 20u)) dmm_send('C', 1, 0x04, 0.0f, v);
                    s->busy_level = v;
                    s->busy_ms = now;
                }
            }
            TIP_DDR |= _BV(TIP_BIT);
            s->phase = C_DISCHARGE;
            s->phase_ms = now;
            return;
        }
        case C_TRY: {
            if (!analog_ready()) return;
            uint32_t t = dmm_ticks();
            /* The converter holds the level 1.5 of its clocks (1.5 us) after the start. */
            uint32_t at = s->conv_t + 3;
            float node = tv_dmm_fraction(analog_result(), 1);
            if (node >= s->threshold) {
                float span = node - s->prev;
                float part = span > 0 ? (s->threshold - s->prev) / span : 1.0f;
                float ticks = (float)(s->prev_t - s->t0) + part * (float)(at - s->prev_t);
                s->prev_t = at;
                float farads = tv_dmm_farads(ticks / (float)DMM_TICKS_PER_S, s->from, C_TRY_LEVEL,
                                             TV_DRIVE_OHMS(TV_REF2_OHMS) + TV_TIP_OHMS);
                cap_report(0, farads);
                s->phase = C_REST;
                dmm_float_refs();
                return;
            }
            s->prev = node;
            s->prev_t = at;
            if (t - s->t0 >= C_TRY_TICKS) {
                /* Too slow for 10 kohm: read the level with everything let go, then 220 ohm. */
                dmm_float_refs();
                analog_convert(TIP_PIN, C_ADPS_TIMING);
                s->phase = C_FAST_START;
                return;
            }
            s->conv_t = dmm_ticks();
            analog_convert(TIP_PIN, C_ADPS_TIMING);
            return;
        }
        case C_FAST_START:
            if (!analog_ready()) return;
            s->from = tv_dmm_fraction(analog_result(), 1);
            s->prev = s->from;
            s->on_ticks = 0;
            s->prev_t = 0;
            dmm_drive_ref(0);
            s->slice_start = dmm_ticks();
            s->phase = C_FAST;
            return;
        case C_FAST: {
            uint32_t t = dmm_ticks();
            if (t - s->slice_start < C_SLICE_TICKS) return;
            dmm_float_refs();
            s->on_ticks += dmm_ticks() - s->slice_start;
            analog_convert(TIP_PIN, C_ADPS_TIMING);
            s->phase = C_FAST_READ;
            return;
        }
        case C_FAST_READ: {
            if (!analog_ready()) return;
            float level = tv_dmm_fraction(analog_result(), 1);
            float ohms = TV_DRIVE_OHMS(TV_REF0_OHMS) + TV_TIP_OHMS;
            if (level >= C_FAST_LEVEL) {
                float span = level - s->prev;
                float part = span > 0 ? (C_FAST_LEVEL - s->prev) / span : 1.0f;
                float ticks = (float)s->prev_t + part * (float)(s->on_ticks - s->prev_t);
                s->t0 = 0;
                s->prev_t = s->on_ticks;
                cap_report(1, tv_dmm_farads(ticks / (float)DMM_TICKS_PER_S, s->from, C_FAST_LEVEL, ohms));
                s->phase = C_REST;
                return;
            }
            /* Beyond the time 4 mF would need: over range. Or no rise at all after 0.2 s, where
             * 4 mF would have gained 4 % of the rail: a resistor or a short, not a capacitor. */
            float longest = C_MAX_FARADS * ohms * 1.7f * (float)DMM_TICKS_PER_S;
            uint8_t flat = s->on_ticks > DMM_TICKS_PER_S / 5 && level < s->from + 5.0f / 1024.0f;
            if ((float)s->on_ticks > longest || flat) {
                s->t0 = 0;
                s->prev_t = s->on_ticks;
                cap_report(1, 1.0f);
                s->phase = C_REST;
                return;
            }
            s->prev = level;
            s->prev_t = s->on_ticks;
            dmm_drive_ref(0);
            s->slice_start = dmm_ticks();
            s->phase = C_FAST;
            return;
        }
        default: /* C_REST: a reading about every 0.25 s at most */
            if (now - s->cycle_ms < 250) return;
            dmm_cap_begin(now);
            return;
    }
}
