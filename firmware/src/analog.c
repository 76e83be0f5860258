#include "analog.h"

#include <avr/interrupt.h>
#include <avr/io.h>

#include "clock.h"

#define ADMUX_AVCC _BV(REFS0)
#define ADTS_TIMER1_COMPB (_BV(ADTS2) | _BV(ADTS0))
#define BANDGAP_MUX 0x1E

uint16_t rail_mv = 5000;

/* Shared with the converter's interrupt stub, which names them in assembly. */
uint16_t adc_value __attribute__((used));
uint8_t adc_next_admux __attribute__((used));
uint8_t adc_next_adcsrb __attribute__((used));
void adc_sample(void) __attribute__((used));

static tv_capture_t *volatile cap;
static volatile uint8_t cap_done;
static uint8_t slot_admux[4];
static uint8_t slot_adcsrb[4];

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

void analog_capture_start(tv_capture_t *c, const uint8_t *pins, uint16_t tps, uint16_t ttop, uint8_t adps) {
    timer1_stop();
    for (uint8_t i = 0; i < c->nch; i++) {
        slot_admux[i] = (uint8_t)(ADMUX_AVCC | (pins[i] & 7));
        slot_adcsrb[i] = (uint8_t)(ADTS_TIMER1_COMPB | (pins[i] & 8 ? _BV(MUX5) : 0));
    }
    cap = c;
    cap_done = 0;
    ADCSRA = (uint8_t)(_BV(ADEN) | _BV(ADIF) | adps); /* no conversion running from here on */
    ADMUX = slot_admux[0];
    ADCSRB = slot_adcsrb[0];
    uint8_t second = c->nch > 1 ? 1 : 0;
    adc_next_admux = slot_admux[second];
    adc_next_adcsrb = slot_adcsrb[second];
    /* CTC with TOP = OCR1A; compare B at count 0 triggers each conversion. */
    TCCR1A = 0;
    TCNT1 = 0;
    OCR1A = ttop;
    OCR1B = 0;
    TIFR1 = _BV(OCF1B) | _BV(OCF1A);
    TIMSK1 = _BV(OCIE1B);
    ADCSRA = (uint8_t)(_BV(ADEN) | _BV(ADATE) | _BV(ADIE) | _BV(ADIF) | adps);
    uint8_t cs = tps == 1 ? 1 : tps == 8 ? 2 : tps == 64 ? 3 : tps == 256 ? 4 : 5;
    TCCR1B = (uint8_t)(_BV(WGM12) | cs);
}

/* The converter's interrupt comes last in the chip's priority order, yet the channel of the next
 * conversion must be in ADMUX before the timer triggers it: at 30 kS/s a conversion (13.5 clocks
 * of 500 kHz, 27 us) leaves 6 us, about 100 cycles. A C handler would first save a dozen registers;
 * this stub reads the result and writes the prepared channel in its first 20 cycles, then calls
 * adc_sample() like any handler. The result is read before the channel changes: a simulator may
 * sample the pin at the moment ADCL is read. */

ISR(ADC_vect, ISR_NAKED) {
    __asm__ __volatile__(
        "push r24\n\t"
        "lds r24, %[adcl]\n\t"
        "sts adc_value, r24\n\t"
        "lds r24, %[adch]\n\t"
        "sts adc_value+1, r24\n\t"
        "lds r24, adc_next_admux\n\t"
        "sts %[admux], r24\n\t"
        "lds r24, adc_next_adcsrb\n\t"
        "sts %[adcsrb], r24\n\t"
        "push r0\n\t"
        "in r0, __SREG__\n\t"
        "push r0\n\t"
        "push r1\n\t"
        "clr r1\n\t"
        "push r18\n\tpush r19\n\tpush r20\n\tpush r21\n\tpush r22\n\tpush r23\n\t"
        "push r25\n\tpush r26\n\tpush r27\n\tpush r30\n\tpush r31\n\t"
        "call adc_sample\n\t"
        "pop r31\n\tpop r30\n\tpop r27\n\tpop r26\n\tpop r25\n\t"
        "pop r23\n\tpop r22\n\tpop r21\n\tpop r20\n\tpop r19\n\tpop r18\n\t"
        "pop r1\n\t"
        "pop r0\n\t"
        "out __SREG__, r0\n\t"
        "pop r0\n\t"
        "pop r24\n\t"
        "reti\n\t" ::[adcl] "n"(_SFR_MEM_ADDR(ADCL)),
        [adch] "n"(_SFR_MEM_ADDR(ADCH)), [admux] "n"(_SFR_MEM_ADDR(ADMUX)), [adcsrb] "n"(_SFR_MEM_ADDR(ADCSRB)));
}

void adc_sample(void) {
    tv_capture_t *c = cap;
    /* The stub has set the next sample's channel; prepare the one after it. */
    if (c->nch > 2) {
        uint8_t after = (uint8_t)(c->slot + 2);
        if (after >= c->nch) after = (uint8_t)(after - c->nch);
        adc_next_admux = slot_admux[after];
        adc_next_adcsrb = slot_adcsrb[after];
    } else if (c->nch == 2) {
        adc_next_admux = slot_admux[c->slot];
        adc_next_adcsrb = slot_adcsrb[c->slot];
    }
    if (tv_capture_push(c, adc_value)) {
        timer1_stop();
        ADCSRA = (uint8_t)(_BV(ADEN) | (ADCSRA & 7));
        cap_done = 1;
    }
}

uint8_t analog_capture_done(void) { return cap_done; }

uint8_t analog_capturing(void) { return (TCCR1B & 7) != 0; }

void analog_capture_stop(void) {
    cli();
    timer1_stop();
    ADCSRA = (uint8_t)(_BV(ADEN) | _BV(ADIF) | (ADCSRA & 7));
    cap_done = 0;
    sei();
}

void analog_convert(uint8_t pin, uint8_t adps) {
    select_pin(pin, 0);
    ADCSRA = (uint8_t)(_BV(ADEN) | _BV(ADSC) | _BV(ADIF) | adps);
}

uint8_t analog_ready(void) { return !(ADCSRA & _BV(ADSC)); }

uint16_t analog_result(void) { return ADC; }

/* The bandgap needs about a millisecond to settle once selected; then four conversions. Any
 * function may start a measurement; whichever polls it to the end leaves the value for all. */
enum { RAIL_IDLE, RAIL_SETTLE, RAIL_CONVERT };
static uint8_t rail_state;
static uint8_t rail_count;
static uint16_t rail_sum;
static uint32_t rail_since;

void rail_begin(void) {
    ADMUX = (uint8_t)(ADMUX_AVCC | (BANDGAP_MUX & 0x1F));
    ADCSRB = 0;
    ADCSRA = _BV(ADEN) | _BV(ADIF) | 7;
    rail_since = clock_ms();
    rail_state = RAIL_SETTLE;
}

uint8_t rail_busy(void) { return rail_state != RAIL_IDLE; }

uint8_t rail_poll(void) {
    switch (rail_state) {
        case RAIL_SETTLE:
            if (clock_ms() - rail_since < 2) return 0;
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
            /* vcc = 1.1 V * 1024 / reading; the sum holds four readings. */
            if (rail_sum) {
                uint32_t mv = (1100ul * 1024ul * 4ul + rail_sum / 2) / rail_sum;
                rail_mv = (uint16_t)(mv > 65535ul ? 65535ul : mv);
            }
            return 1;
        default:
            return 1; /* nothing under way: the last value stands */
    }
}
