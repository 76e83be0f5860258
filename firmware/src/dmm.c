#include "dmm.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/atomic.h>

#include "../core/tv_dmm.h"
#include "../core/tv_packet.h"
#include "../core/tv_rate.h"
#include "analog.h"
#include "board.h"
#include "usart.h"

/* Timer3 counts at 2 MHz as the time base for charge times and counter events; its overflow
 * extends it to 32 bits (35 minutes). */
static volatile uint16_t ticks_high;

/* Not interruptible: a stamp taken between the overflow flag's clearing and this increment
 * would be a whole turn early. */
ISR(TIMER3_OVF_vect) { ticks_high++; }

static uint32_t ticks_now(void) {
    uint16_t lo, hi;
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        lo = TCNT3;
        hi = ticks_high;
        if ((TIFR3 & _BV(TOV3)) && lo < 0x8000u) hi++; /* wrapped, overflow not yet counted */
    }
    return ((uint32_t)hi << 16) | lo;
}
#define TICKS_PER_S 2000000ul

/* ---- pins ---- */

static void release_pins(void) {
    REF_DDR &= (uint8_t)~REF_MASK;
    REF_PORT &= (uint8_t)~REF_MASK;
    TIP_DDR &= (uint8_t)~_BV(TIP_BIT);
    TIP_PORT &= (uint8_t)~_BV(TIP_BIT);
}

static void drive_ref(uint8_t range) {
    uint8_t bit = (uint8_t)_BV(range);
    REF_PORT = (uint8_t)((REF_PORT & (uint8_t)~REF_MASK) | bit);
    REF_DDR = (uint8_t)((REF_DDR & (uint8_t)~REF_MASK) | bit);
}

static void float_refs(void) {
    REF_DDR &= (uint8_t)~REF_MASK;
    REF_PORT &= (uint8_t)~REF_MASK;
}

/* ---- state ---- */

static char letter = 'S';
static uint8_t vpin;
static uint8_t on;
static uint8_t phase;
static uint32_t phase_ms; /* when the phase began */
static uint32_t cycle_ms; /* when the reading cycle began */
static uint32_t sum;
static uint16_t count;
static uint8_t skip; /* conversions to throw away after a switch */
static uint8_t range = 1;
static float last_ohms = -1.0f;

static void send_reading(char mode, uint8_t rng, uint8_t flags, float value, uint16_t raw) {
    uint8_t packet[TV_DMM_SIZE];
    tv_dmm_encode(packet, mode, rng, flags, value, raw, rail_mv);
    /* The ring has room for three readings; one that finds no room waits for the next cycle. */
    if (usart_idle() || usart_room() >= TV_DMM_SIZE) usart_write(packet, TV_DMM_SIZE);
}

/* ---- averaging functions: volts, ohms, diode ---- */

enum { AVG_RAIL, AVG_SETTLE, AVG_SUM };

static void avg_begin(uint32_t now) {
    phase = AVG_RAIL;
    cycle_ms = now;
    rail_begin();
}

static uint8_t avg_pin(void) { return letter == 'V' ? vpin : TIP_PIN; }

/* How long a reading averages: 0.25 s, and 0.1 s while the ohms read near a short, so the
 * program's continuity beep follows at once. */
static uint16_t avg_ms(void) {
    if (letter == 'R' && last_ohms >= 0 && last_ohms < TV_TIP_OHMS + 150.0f) return 90;
    return 240;
}

static void avg_finish(void) {
    float f = tv_dmm_fraction(sum, count);
    uint16_t raw = (uint16_t)((sum + count / 2) / (count ? count : 1));
    if (letter == 'V') {
        uint8_t over = f >= 1023.0f / 1024.0f;
        send_reading('V', vpin, over ? 0x01 : 0, tv_dmm_volts(f, rail_mv), raw);
    } else if (letter == 'R') {
        float ohms = tv_dmm_ohms(f, range);
        uint8_t used = range;
        uint8_t over = ohms < 0 || ohms > TV_OHMS_MAX;
        last_ohms = ohms;
        range = tv_dmm_ohm_range(range, ohms);
        send_reading('R', used, over ? 0x01 : 0, over ? 0.0f : ohms, raw);
    } else {
        float amps;
        float volts = tv_dmm_diode(f, rail_mv, &amps);
        /* Under 0.1 mA through 2 kohm the node is within 0.2 V of the rail: nothing conducts. */
        uint8_t open = amps < 100e-6f;
        send_reading('D', 1, open ? 0x01 : 0, open ? 0.0f : volts, raw);
    }
}

static void avg_poll(uint32_t now) {
    switch (phase) {
        case AVG_RAIL:
            if (!rail_poll()) return;
            if (letter == 'R') drive_ref(range);
            if (letter == 'D') drive_ref(1);
            phase = AVG_SETTLE;
            skip = 3;
            sum = 0;
            count = 0;
            phase_ms = now;
            analog_convert(avg_pin(), TV_ADPS_SLOW);
            return;
        default:
            if (!analog_ready()) return;
            {
                uint16_t v = analog_result();
                if (skip) {
                    skip--;
                } else {
                    sum += v;
                    count++;
                }
            }
            if (now - phase_ms >= avg_ms() || count >= 60000u) {
                avg_finish();
                avg_begin(now);
                return;
            }
            analog_convert(avg_pin(), TV_ADPS_SLOW);
            return;
    }
}

/* ---- capacitance ---- */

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

static uint32_t c_t0, c_prev_t, c_on_ticks, c_slice_start, c_conv_t;
static float c_from, c_prev, c_threshold;
static uint16_t c_busy_level;
static uint32_t c_busy_ms;

static void cap_discharge(uint32_t now) {
    float_refs();
    TIP_PORT &= (uint8_t)~_BV(TIP_BIT);
    TIP_DDR |= _BV(TIP_BIT);
    phase = C_DISCHARGE;
    phase_ms = now;
}

static void cap_begin(uint32_t now) {
    cycle_ms = now;
    c_busy_level = 1024;
    c_busy_ms = now;
    /* The rail first, for the reading's vcc; then the discharge. */
    release_pins();
    rail_begin();
    phase = C_RAIL;
}

static void cap_report(uint8_t fast, float farads) {
    uint8_t flags = 0;
    if (farads > C_MAX_FARADS || farads < C_OPEN_FARADS)
        flags = 0x01;
    else if (farads < C_MIN_FARADS)
        flags = 0x02;
    uint32_t ms = (c_prev_t - c_t0) / 2000u;
    send_reading('C', fast ? 0 : 1, flags, flags ? 0.0f : farads, (uint16_t)(ms > 65535u ? 65535u : ms));
}

static void cap_poll(uint32_t now) {
    switch (phase) {
        case C_RAIL:
            if (rail_poll()) cap_discharge(now);
            return;
        case C_DISCHARGE:
            if (now - phase_ms < 20) return;
            TIP_DDR &= (uint8_t)~_BV(TIP_BIT); /* let go, so A2 reads the capacitor itself */
            analog_convert(TIP_PIN, TV_ADPS_SLOW);
            phase = C_CHECK;
            return;
        case C_CHECK: {
            if (!analog_ready()) return;
            uint16_t v = analog_result();
            if (v <= C_EMPTY_COUNTS && now - cycle_ms >= 200) {
                c_from = tv_dmm_fraction(v, 1);
                c_threshold = tv_dmm_node_level(C_TRY_LEVEL, 2);
                c_prev = tv_dmm_node_level(c_from, 2);
                drive_ref(2);
                c_t0 = ticks_now();
                c_prev_t = c_t0;
                c_conv_t = ticks_now();
                analog_convert(TIP_PIN, C_ADPS_TIMING);
                phase = C_TRY;
                return;
            }
            if (v > C_EMPTY_COUNTS) {
                /* Something holds the node up: a capacitor that does not lose 5 % in half a
                 * second is not being discharged through the 1 kohm. */
                if (now - c_busy_ms >= 500) {
                    if (v > (uint16_t)(c_busy_level - c_busy_level / 20u)) send_reading('C', 1, 0x04, 0.0f, v);
                    c_busy_level = v;
                    c_busy_ms = now;
                }
            }
            TIP_DDR |= _BV(TIP_BIT);
            phase = C_DISCHARGE;
            phase_ms = now;
            return;
        }
        case C_TRY: {
            if (!analog_ready()) return;
            uint32_t t = ticks_now();
            /* The converter holds the level 1.5 of its clocks (1.5 us) after the start. */
            uint32_t at = c_conv_t + 3;
            float node = tv_dmm_fraction(analog_result(), 1);
            if (node >= c_threshold) {
                float span = node - c_prev;
                float part = span > 0 ? (c_threshold - c_prev) / span : 1.0f;
                float ticks = (float)(c_prev_t - c_t0) + part * (float)(at - c_prev_t);
                c_prev_t = at;
                float farads =
                    tv_dmm_farads(ticks / (float)TICKS_PER_S, c_from, C_TRY_LEVEL, TV_DRIVE_OHMS(TV_REF2_OHMS) + TV_TIP_OHMS);
                cap_report(0, farads);
                phase = C_REST;
                float_refs();
                return;
            }
            c_prev = node;
            c_prev_t = at;
            if (t - c_t0 >= C_TRY_TICKS) {
                /* Too slow for 10 kohm: read the level with everything let go, then 220 ohm. */
                float_refs();
                analog_convert(TIP_PIN, C_ADPS_TIMING);
                phase = C_FAST_START;
                return;
            }
            c_conv_t = ticks_now();
            analog_convert(TIP_PIN, C_ADPS_TIMING);
            return;
        }
        case C_FAST_START:
            if (!analog_ready()) return;
            c_from = tv_dmm_fraction(analog_result(), 1);
            c_prev = c_from;
            c_on_ticks = 0;
            c_prev_t = 0;
            drive_ref(0);
            c_slice_start = ticks_now();
            phase = C_FAST;
            return;
        case C_FAST: {
            uint32_t t = ticks_now();
            if (t - c_slice_start < C_SLICE_TICKS) return;
            float_refs();
            c_on_ticks += ticks_now() - c_slice_start;
            analog_convert(TIP_PIN, C_ADPS_TIMING);
            phase = C_FAST_READ;
            return;
        }
        case C_FAST_READ: {
            if (!analog_ready()) return;
            float level = tv_dmm_fraction(analog_result(), 1);
            float ohms = TV_DRIVE_OHMS(TV_REF0_OHMS) + TV_TIP_OHMS;
            if (level >= C_FAST_LEVEL) {
                float span = level - c_prev;
                float part = span > 0 ? (C_FAST_LEVEL - c_prev) / span : 1.0f;
                float ticks = (float)c_prev_t + part * (float)(c_on_ticks - c_prev_t);
                c_t0 = 0;
                c_prev_t = c_on_ticks;
                cap_report(1, tv_dmm_farads(ticks / (float)TICKS_PER_S, c_from, C_FAST_LEVEL, ohms));
                phase = C_REST;
                return;
            }
            /* Beyond the time 4 mF would need: over range. Or no rise at all after 0.2 s, where
             * 4 mF would have gained 4 % of the rail: a resistor or a short, not a capacitor. */
            float longest = C_MAX_FARADS * ohms * 1.7f * (float)TICKS_PER_S;
            uint8_t flat = c_on_ticks > TICKS_PER_S / 5 && level < c_from + 5.0f / 1024.0f;
            if ((float)c_on_ticks > longest || flat) {
                c_t0 = 0;
                c_prev_t = c_on_ticks;
                cap_report(1, 1.0f);
                phase = C_REST;
                return;
            }
            c_prev = level;
            c_prev_t = c_on_ticks;
            drive_ref(0);
            c_slice_start = ticks_now();
            phase = C_FAST;
            return;
        }
        default: /* C_REST: a reading about every 0.25 s at most */
            if (now - cycle_ms < 250) return;
            cap_begin(now);
            return;
    }
}

/* ---- frequency counter ---- */

/* Timer5 counts rising edges on T5 (D47), free-running; its compare match, moved on by `every`
 * edges each time, interrupts every `every` edges and stamps the time (nothing touches the count,
 * so no edge is lost). The frequency is edges over the time between stamps -- from the last stamp
 * of the previous gate when there is one, so a 1 Hz signal gives a reading each second as exact as
 * a 1 MHz one -- or, for a signal too slow for two stamps, the edges counted over the gate. */
static volatile uint16_t f_stamps;
static volatile uint32_t f_first, f_last;
static uint16_t f_every;
static uint16_t f_count0;
static uint32_t f_gate_ticks;
static uint32_t f_gate_ticks_prev; /* where the gate being read began */
static uint32_t f_prev_last;
static uint8_t f_have_prev;

ISR(TIMER5_COMPA_vect) {
    uint32_t t = ticks_now();
    OCR5A += f_every;
    if (f_stamps == 0) f_first = t;
    f_last = t;
    f_stamps++;
}

/* A new gate; with `every` changed the stamps start again from here. */
static void counter_gate(uint32_t now, uint16_t every) {
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        f_count0 = TCNT5;
        if (every != f_every) {
            f_every = every;
            OCR5A = (uint16_t)(f_count0 + every);
            TIFR5 = _BV(OCF5A);
            f_have_prev = 0;
        }
        f_stamps = 0;
        f_gate_ticks = ticks_now();
        f_gate_ticks_prev = f_gate_ticks;
    }
    cycle_ms = now;
}

static void counter_start(uint32_t now) {
    /* An input with its pull-up: with nothing connected it rests high instead of counting hum. */
    COUNT_DDR &= (uint8_t)~_BV(COUNT_BIT);
    COUNT_PORT |= _BV(COUNT_BIT);
    TCCR5A = 0;
    TCCR5B = 0;
    TCNT5 = 0;
    /* Normal mode, clocked by rising edges on T5. */
    TCCR5B = _BV(CS52) | _BV(CS51) | _BV(CS50);
    f_every = 0;
    /* The first gate does not know the frequency yet, so its edges per stamp must suit the
     * fastest the input takes: T5 is synchronised to the clock and counts up to f_clk / 2.5 =
     * 6.4 MHz. Each stamp moves the compare on by that many edges; a stamp held off by other
     * interrupts for longer than they take to arrive finds the count past the compare, and the
     * next match only a whole turn (65536 edges) later. With 64 (10 us, 160 cycles at 6.4 MHz)
     * the receive and transmit handlers together could do that above ~5.7 MHz; 512 leave
     * 1280 cycles, three times the worst of them in a row. A slower signal is read again with
     * fewer edges a stamp after the first gate. */
    counter_gate(now, 512);
    TIMSK5 = _BV(OCIE5A);
    rail_begin();
}

static void counter_stop(void) {
    TCCR5B = 0;
    TIMSK5 = 0;
    COUNT_PORT &= (uint8_t)~_BV(COUNT_BIT);
}

static void counter_poll(uint32_t now) {
    /* The converter is free here: the rail for the readings' vcc, one measurement per gate. */
    if (rail_busy()) rail_poll();
    uint32_t elapsed = now - cycle_ms;
    if (elapsed < 1000) return;
    uint16_t stamps, counted;
    uint32_t first, last, end;
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        stamps = f_stamps;
        counted = (uint16_t)(TCNT5 - f_count0);
    }
    /* "No edges" only after 2.1 s: a 1 Hz signal always shows a rising edge in that time, even
     * when its first one came before the gate. A slow signal needs a second stamp. */
    if (!(stamps >= 1 && f_have_prev) && stamps < 2) {
        if (counted == 0 && stamps == 0 && elapsed < 2100) return;
        if ((counted || stamps) && f_every > 1) {
            /* Too slow for this many edges a stamp: stamp every edge from now on, then read. */
            counter_gate(now, 1);
            return;
        }
        if ((counted || stamps) && elapsed < 3000) return;
    }
    /* The gate closes and the next opens at one instant, so no stamp falls between them. */
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        stamps = f_stamps;
        first = f_first;
        last = f_last;
        uint16_t count_now = TCNT5;
        counted = (uint16_t)(count_now - f_count0);
        end = ticks_now();
        f_stamps = 0;
        f_count0 = count_now;
        f_gate_ticks = end;
    }
    uint32_t gate_ticks = end - f_gate_ticks_prev;
    f_gate_ticks_prev = end;
    float hz = 0;
    uint8_t none = 0;
    if (stamps >= 1 && f_have_prev)
        hz = (float)f_every * (float)stamps * (float)TICKS_PER_S / (float)(last - f_prev_last);
    else if (stamps >= 2)
        hz = (float)f_every * (float)(stamps - 1) * (float)TICKS_PER_S / (float)(last - first);
    else if (counted == 0 && stamps == 0)
        none = 1;
    else
        hz = (float)counted * (float)TICKS_PER_S / (float)gate_ticks;
    send_reading('F', 0, none ? 0x02 : 0, hz, stamps);
    if (stamps >= 1) {
        f_prev_last = last;
        f_have_prev = 1;
    } else {
        f_have_prev = 0;
    }
    /* About 250 stamps a second: precise, and light on the processor. Kept while the frequency
     * stays within a factor of two, so the stamps run on from gate to gate. */
    uint32_t want = (uint32_t)(hz / 250.0f);
    if (want < 1) want = 1;
    if (want > 60000ul) want = 60000ul;
    if (want > 2ul * f_every || 2ul * want < f_every) counter_gate(now, (uint16_t)want);
    cycle_ms = now;
    rail_begin();
}

/* ---- selection ---- */

static void stop_all(void) {
    counter_stop();
    release_pins();
}

void dmm_init(void) {
    release_pins();
    /* Timer3: normal mode, 16 MHz / 8. */
    TCCR3A = 0;
    TCCR3B = _BV(CS31);
    TIMSK3 = _BV(TOIE3);
}

void dmm_select(char mode, uint8_t pin) {
    stop_all();
    letter = mode;
    vpin = pin;
    on = 0;
    range = 1;
    last_ohms = -1.0f;
}

void dmm_run(uint8_t run, uint32_t now) {
    stop_all();
    on = run && letter != 'S';
    if (!on) return;
    if (letter == 'C')
        cap_begin(now);
    else if (letter == 'F')
        counter_start(now);
    else
        avg_begin(now);
}

void dmm_poll(uint32_t now) {
    if (!on) return;
    switch (letter) {
        case 'V':
        case 'R':
        case 'D':
            avg_poll(now);
            break;
        case 'C':
            cap_poll(now);
            break;
        case 'F':
            counter_poll(now);
            break;
        default:
            break;
    }
}
