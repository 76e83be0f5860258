#include "analog.h"

#include <avr/interrupt.h>
#include <avr/io.h>

#include "../core/tv_board.h"

#define ADMUX_AVCC _BV(REFS0)
#define ADTS_TIMER1_COMPB (_BV(ADTS2) | _BV(ADTS0))
#define BANDGAP_MUX 0x1E

uint16_t rail_mv = 5000;
static uint16_t rail_vbg_mv = TV_VBG_DEFAULT_MV;
static uint16_t rail_last_sum; /* of the last measurement, so a new bandgap applies at once */

static tv_capture_t *volatile cap;
/* Named in the sampling interrupt's assembly (below). */
static volatile uint8_t mux_slot __attribute__((used)); /* slot whose channel ADMUX holds */
static volatile uint8_t cap_done;
/* Timer interrupts still to come before a result is the capture's: one while the first
 * conversion runs, and one more when that first conversion is thrown away (below). */
static volatile uint8_t lead __attribute__((used));
/* ADMUX and ADCSRB of each slot, side by side. */
static uint8_t slot_mux[4][2] __attribute__((used));
static uint8_t slot_count __attribute__((used));
/* The converter sampled something else since the last capture: the bandgap, or a single
 * conversion of the multimeter. */
static uint8_t converter_elsewhere = 1;

static void select_pin(uint8_t pin, uint8_t adcsrb_extra) {
    ADMUX = (uint8_t)(ADMUX_AVCC | (pin & 7));
    ADCSRB = (uint8_t)(adcsrb_extra | (pin & 8 ? _BV(MUX5) : 0));
}

void analog_init(void) {
    /* The analog pins never need their digital input buffers (driving A2, A8-A10 as outputs
     * still works): off, for less noise and current. */
    DIDR0 = 0xFF;
    DIDR2 = 0xFF;
    select_pin(0, 0);
    /* Kept enabled: the first conversion after enabling takes 25 clocks instead of 13. */
    ADCSRA = _BV(ADEN) | _BV(ADIF) | 7;
}

/* Clears OCF1B each period; the converter starts on the flag's rising edge, so without this the
 * timer would trigger a single conversion. */
EMPTY_INTERRUPT(TIMER1_COMPB_vect);

static void timer1_stop(void) {
    TCCR1B = _BV(WGM12);
    TIMSK1 = 0;
}

void analog_capture_start(tv_capture_t *c, const uint8_t *pins, uint16_t tps, uint16_t ttop, uint16_t trigger,
                          uint8_t adps) {
    timer1_stop();
    /* The sample-and-hold capacitor keeps the charge of whatever it sampled last: after the
     * bandgap, a multimeter conversion or another set of channels, the first conversion starts
     * from that charge and, through a source of some kilohms, does not reach its input within
     * the sampling time at the fast converter clock (the datasheet's 14 pF behind up to 100 kohm
     * of its own). That conversion is taken and thrown away, at the cost of one sample period.
     * Inside a capture every sample follows a channel change too; nothing but a low source
     * impedance helps there (the README's note on sources). */
    uint8_t same = !converter_elsewhere && slot_count == c->nch;
    for (uint8_t i = 0; i < c->nch; i++) {
        uint8_t admux = (uint8_t)(ADMUX_AVCC | (pins[i] & 7));
        uint8_t adcsrb = (uint8_t)(ADTS_TIMER1_COMPB | (pins[i] & 8 ? _BV(MUX5) : 0));
        if (admux != slot_mux[i][0] || adcsrb != slot_mux[i][1]) same = 0;
        slot_mux[i][0] = admux;
        slot_mux[i][1] = adcsrb;
    }
    slot_count = c->nch;
    converter_elsewhere = 0;
    cap = c;
    cap_done = 0;
    lead = same ? 1 : 2;
    /* A conversion the last capture's timer started may still be running: let it end, or its
     * result would be taken for this capture's first. */
    ADCSRA = (uint8_t)(_BV(ADEN) | (ADCSRA & 7));
    while (ADCSRA & _BV(ADSC)) {
    }
    ADCSRA = (uint8_t)(_BV(ADEN) | _BV(ADIF) | adps);
    ADMUX = slot_mux[0][0];
    ADCSRB = slot_mux[0][1];
    mux_slot = 0;
    /* CTC with TOP = OCR1A; compare B triggers each conversion, compare A at TOP, two converter
     * clocks later, takes the last result and moves the channel on. */
    TCCR1A = 0;
    TCNT1 = 0;
    OCR1A = ttop;
    OCR1B = trigger;
    TIFR1 = _BV(OCF1B) | _BV(OCF1A);
    TIMSK1 = _BV(OCIE1B) | _BV(OCIE1A);
    ADCSRA = (uint8_t)(_BV(ADEN) | _BV(ADATE) | _BV(ADIF) | adps);
    uint8_t cs = tps == 1 ? 1 : tps == 8 ? 2 : tps == 64 ? 3 : tps == 256 ? 4 : 5;
    TCCR1B = (uint8_t)(_BV(WGM12) | cs);
}

/* The reading taken, with interrupts open: the trigger search and the ring; returns 1 when the
 * capture is complete, its timer stopped. */
uint8_t analog_sample_rest(uint16_t v) __attribute__((used));
uint8_t analog_sample_rest(uint16_t v) {
    if (!tv_capture_push(cap, v)) return 0;
    timer1_stop();
    ADCSRA = (uint8_t)(_BV(ADEN) | (ADCSRA & 7));
    cap_done = 1;
    return 1;
}

/* One interrupt per sample, at TOP, two converter clocks after the trigger (compare B) of the
 * conversion now running. The converter has locked that conversion's channel, so the next one's
 * can be set; and the previous conversion's result stays in the data register until this one
 * ends, 13.5 converter clocks after its trigger (at 30 kS/s some 350 cycles from here). The
 * converter's own interrupt, last in the chip's priority order, could wait behind the line and
 * the generator for more than a period while all of them ran, and a result it missed put every
 * later reading in the wrong slot; a timer interrupt, ahead of both line interrupts, waits at
 * most for one handler and the generator's.
 *
 * Once the reading is safe and the channel moved on, the rest (the trigger search) may wait for
 * received bytes. The chip's receiver holds two, so a received byte must be taken within about
 * 320 cycles; behind this whole handler and the generator's it waited up to 490. Only the
 * receiver (and the generator, always first) may come in: with the transmitter's interrupt as
 * well, the line at full rate both ways left this rest too little time to end before the next
 * sample's channel was due. This handler masks itself meanwhile so it cannot run twice at once.
 *
 * In assembly, so that what runs with interrupts shut is short: compiled, the handler saved every
 * register the rest needs before it began (some 100 cycles to the point where interrupts open)
 * and restored them with interrupts shut again (some 60), and a received byte that just missed
 * the receiver's handler waited for both, the generator's handler and its own entry: up to 322
 * cycles. Here the registers the rest needs are saved and restored with interrupts open. */
ISR(TIMER1_COMPA_vect, ISR_NAKED) {
    __asm__ __volatile__(
        "push r24\n\t"
        "in r24, __SREG__\n\t"
        "push r24\n\t"
        "push r25\n\t"
        "push r22\n\t"
        "push r23\n\t"
        "push r30\n\t"
        "push r31\n\t"
        /* The result first: ADCL locks the data register until ADCH is read. */
        "lds r22, %[adcl]\n\t"
        "lds r23, %[adch]\n\t"
        "lds r24, lead\n\t"
        /* Throwing the first conversion away: the one after it samples slot 0 again. */
        "cpi r24, 2\n\t"
        "brne 1f\n\t"
        "ldi r24, 1\n\t"
        "sts lead, r24\n\t"
        "rjmp 9f\n\t"
        "1:\n\t"
        "lds r25, mux_slot\n\t"
        "inc r25\n\t"
        "lds r30, slot_count\n\t"
        "cp r25, r30\n\t"
        "brlo 2f\n\t"
        "ldi r25, 0\n\t"
        "2:\n\t"
        "sts mux_slot, r25\n\t"
        "ldi r30, lo8(slot_mux)\n\t"
        "ldi r31, hi8(slot_mux)\n\t"
        "lsl r25\n\t"
        "add r30, r25\n\t"
        "ldi r25, 0\n\t"
        "adc r31, r25\n\t"
        "ld r25, Z+\n\t"
        "sts %[admux], r25\n\t"
        "ld r25, Z\n\t"
        "sts %[adcsrb], r25\n\t"
        /* The first conversion kept is still running. */
        "tst r24\n\t"
        "breq 3f\n\t"
        "ldi r24, 0\n\t"
        "sts lead, r24\n\t"
        "rjmp 9f\n\t"
        "3:\n\t"
        "lds r25, %[ucsrb]\n\t"
        "push r25\n\t"
        "andi r25, %[no_udrie]\n\t"
        "sts %[ucsrb], r25\n\t"
        "ldi r25, %[only_b]\n\t"
        "sts %[timsk], r25\n\t"
        "sei\n\t"
        "push r0\n\t"
        "push r1\n\t"
        "clr r1\n\t"
        "push r18\n\tpush r19\n\tpush r20\n\tpush r21\n\tpush r26\n\tpush r27\n\t"
        "movw r24, r22\n\t"
        "call analog_sample_rest\n\t"
        "pop r27\n\tpop r26\n\tpop r21\n\tpop r20\n\tpop r19\n\tpop r18\n\t"
        "pop r1\n\t"
        "pop r0\n\t"
        "cli\n\t"
        "pop r25\n\t"
        "sts %[ucsrb], r25\n\t"
        /* A complete capture's timer stays masked. */
        "tst r24\n\t"
        "brne 9f\n\t"
        "ldi r25, %[both]\n\t"
        "sts %[timsk], r25\n\t"
        "9:\n\t"
        "pop r31\n\t"
        "pop r30\n\t"
        "pop r23\n\t"
        "pop r22\n\t"
        "pop r25\n\t"
        "pop r24\n\t"
        "out __SREG__, r24\n\t"
        "pop r24\n\t"
        "reti\n\t" ::[adcl] "n"(_SFR_MEM_ADDR(ADCL)),
        [adch] "n"(_SFR_MEM_ADDR(ADCH)), [admux] "n"(_SFR_MEM_ADDR(ADMUX)), [adcsrb] "n"(_SFR_MEM_ADDR(ADCSRB)),
        [ucsrb] "n"(_SFR_MEM_ADDR(UCSR0B)), [timsk] "n"(_SFR_MEM_ADDR(TIMSK1)), [no_udrie] "n"((uint8_t)~_BV(UDRIE0)),
        [only_b] "n"(_BV(OCIE1B)), [both] "n"(_BV(OCIE1B) | _BV(OCIE1A)));
}

uint8_t analog_capture_done(void) { return cap_done; }

void analog_capture_stop(void) {
    cli();
    timer1_stop();
    ADCSRA = (uint8_t)(_BV(ADEN) | _BV(ADIF) | (ADCSRA & 7));
    cap_done = 0;
    sei();
}

void analog_convert(uint8_t pin, uint8_t adps) {
    converter_elsewhere = 1;
    select_pin(pin, 0);
    ADCSRA = (uint8_t)(_BV(ADEN) | _BV(ADSC) | _BV(ADIF) | adps);
}

uint8_t analog_ready(void) { return !(ADCSRA & _BV(ADSC)); }

uint16_t analog_result(void) { return ADC; }

/* The bandgap needs about a millisecond to settle once selected: ten conversions of it at the
 * slow clock (104 us each) are thrown away, so the converter times the wait (two ticks of the
 * millisecond clock made it anything from 1 to 2 ms, and the scope's next capture waits for the
 * rail); then four conversions are kept. Any function may start a measurement; whichever polls
 * it to the end leaves the value for all. */
#define RAIL_SETTLE_CONVERSIONS 10
enum { RAIL_IDLE, RAIL_SETTLE, RAIL_CONVERT };
static uint8_t rail_state;
static uint8_t rail_count;
static uint16_t rail_sum;

void rail_begin(void) {
    converter_elsewhere = 1;
    ADMUX = (uint8_t)(ADMUX_AVCC | (BANDGAP_MUX & 0x1F));
    ADCSRB = 0;
    ADCSRA = _BV(ADEN) | _BV(ADSC) | _BV(ADIF) | 7;
    rail_count = 0;
    rail_state = RAIL_SETTLE;
}

uint8_t rail_busy(void) { return rail_state != RAIL_IDLE; }

uint8_t rail_poll(void) {
    switch (rail_state) {
        case RAIL_SETTLE:
            if (ADCSRA & _BV(ADSC)) return 0;
            if (++rail_count < RAIL_SETTLE_CONVERSIONS) {
                ADCSRA = _BV(ADEN) | _BV(ADSC) | _BV(ADIF) | 7;
                return 0;
            }
            rail_state = RAIL_CONVERT;
            rail_count = 0;
            rail_sum = 0;
            ADCSRA = _BV(ADEN) | _BV(ADSC) | _BV(ADIF) | 7;
            return 0;
        case RAIL_CONVERT:
            if (ADCSRA & _BV(ADSC)) return 0;
            rail_sum += ADC;
            if (++rail_count < 4) {
                ADCSRA = _BV(ADEN) | _BV(ADSC) | _BV(ADIF) | 7;
                return 0;
            }
            rail_state = RAIL_IDLE;
            if (rail_sum) {
                rail_last_sum = rail_sum;
                rail_mv = tv_rail_mv(rail_vbg_mv, rail_sum, 4);
            }
            return 1;
        default:
            return 1; /* nothing under way: the last value stands */
    }
}

void rail_use_bandgap(uint16_t mv) {
    rail_vbg_mv = mv;
    if (rail_last_sum) rail_mv = tv_rail_mv(mv, rail_last_sum, 4);
}

uint16_t rail_bandgap(void) { return rail_vbg_mv; }
