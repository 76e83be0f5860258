#include "dmm_counter.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/atomic.h>

#include "analog.h"
#include "board.h"
#include "dmm_common.h"

static struct dmm_counter *const s = &dmm_state.counter;

/* Timer5 counts rising edges on T5 (D47), free-running; its compare match, moved on by `every`
 * edges each time, interrupts every `every` edges and stamps the time (nothing touches the count,
 * so no edge is lost). The frequency is edges over the time between stamps -- from the last stamp
 * of the previous gate when there is one, so a 1 Hz signal gives a reading each second as exact as
 * a 1 MHz one -- or, for a signal too slow for two stamps, the edges counted over the gate. */
ISR(TIMER5_COMPA_vect) {
    uint32_t t = dmm_ticks();
    OCR5A += s->every;
    if (s->stamps == 0) s->first = t;
    s->last = t;
    s->stamps++;
}

/* A new gate; with `every` changed the stamps start again from here. */
static void counter_gate(uint32_t now, uint16_t every) {
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        s->count0 = TCNT5;
        if (every != s->every) {
            s->every = every;
            OCR5A = (uint16_t)(s->count0 + every);
            TIFR5 = _BV(OCF5A);
            s->have_prev = 0;
        }
        s->stamps = 0;
        s->gate_ticks = dmm_ticks();
        s->gate_ticks_prev = s->gate_ticks;
    }
    s->cycle_ms = now;
}

void dmm_counter_start(uint32_t now) {
    /* An input with its pull-up: with nothing connected it rests high instead of counting hum. */
    COUNT_DDR &= (uint8_t)~_BV(COUNT_BIT);
    COUNT_PORT |= _BV(COUNT_BIT);
    TCCR5A = 0;
    TCCR5B = 0;
    TCNT5 = 0;
    /* Normal mode, clocked by rising edges on T5. */
    TCCR5B = _BV(CS52) | _BV(CS51) | _BV(CS50);
    s->every = 0;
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

void dmm_counter_stop(void) {
    TCCR5B = 0;
    TIMSK5 = 0;
    COUNT_PORT &= (uint8_t)~_BV(COUNT_BIT);
}

void dmm_counter_poll(uint32_t now) {
    /* The converter is free here: the rail for the readings' vcc, one measurement per gate. */
    if (rail_busy()) rail_poll();
    uint32_t elapsed = now - s->cycle_ms;
    if (elapsed < 1000) return;
    uint16_t stamps, counted;
    uint32_t first, last, end;
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        stamps = s->stamps;
        counted = (uint16_t)(TCNT5 - s->count0);
    }
    /* "No edges" only after 2.1 s: a 1 Hz signal always shows a rising edge in that time, even
     * when its first one came before the gate. A slow signal needs a second stamp. */
    if (!(stamps >= 1 && s->have_prev) && stamps < 2) {
        if (counted == 0 && stamps == 0 && elapsed < 2100) return;
        if ((counted || stamps) && s->every > 1) {
            /* Too slow for this many edges a stamp: stamp every edge from now on, then read. */
            counter_gate(now, 1);
            return;
        }
        if ((counted || stamps) && elapsed < 3000) return;
    }
    /* The gate closes and the next opens at one instant, so no stamp falls between them. */
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        stamps = s->stamps;
        first = s->first;
        last = s->last;
        uint16_t count_now = TCNT5;
        counted = (uint16_t)(count_now - s->count0);
        end = dmm_ticks();
        s->stamps = 0;
        s->count0 = count_now;
        s->gate_ticks = end;
    }
    uint32_t gate_ticks = end - s->gate_ticks_prev;
    s->gate_ticks_prev = end;
    float hz = 0;
    uint8_t none = 0;
    if (stamps >= 1 && s->have_prev)
        hz = (float)s->every * (float)stamps * (float)DMM_TICKS_PER_S / (float)(last - s->prev_last);
    else if (stamps >= 2)
        hz = (float)s->every * (float)(stamps - 1) * (float)DMM_TICKS_PER_S / (float)(last - first);
    else if (counted == 0 && stamps == 0)
        none = 1;
    else
        hz = (float)counted * (float)DMM_TICKS_PER_S / (float)gate_ticks;
    dmm_send('F', 0, none ? 0x02 : 0, hz, stamps);
    if (stamps >= 1) {
        s->prev_last = last;
        s->have_prev = 1;
    } else {
        s->have_prev = 0;
    }
    /* About 250 stamps a second: precise, and light on the processor. Kept while the frequency
     * stays within a factor of two, so the stamps run on from gate to gate. */
    uint32_t want = (uint32_t)(hz / 250.0f);
    if (want < 1) want = 1;
    if (want > 60000ul) want = 60000ul;
    if (want > 2ul * s->every || 2ul * want < s->every) counter_gate(now, (uint16_t)want);
    s->cycle_ms = now;
    rail_begin();
}
