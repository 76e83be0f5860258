#include "outputs.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/atomic.h>

#include "../core/tv_dds.h"
#include "analog.h"
#include "board.h"

static tv_gen_t gen;

/* What the overflow handler reads, kept as plain bytes so its assembly can reach them. */
uint32_t dds_phase __attribute__((used));
uint32_t dds_step __attribute__((used));
const uint8_t *dds_table __attribute__((used));
uint8_t dds_low __attribute__((used));
uint8_t dds_span __attribute__((used)); /* gain - 1 */

static uint8_t gen_running;

static void gen_off(void) {
    gen_running = 0;
    TIMSK2 = 0;
    TCCR2B = 0;
    TCCR2A = 0; /* OC2A disconnected: the port drives the pin */
    GEN_PORT &= (uint8_t)~_BV(GEN_BIT);
    GEN_DDR |= _BV(GEN_BIT);
}

static void square_off(uint8_t high) {
    TCCR4B = 0;
    TCCR4A = 0;
    if (high)
        SQ_PORT |= _BV(SQ_BIT);
    else
        SQ_PORT &= (uint8_t)~_BV(SQ_BIT);
    SQ_DDR |= _BV(SQ_BIT);
}

void outputs_init(void) {
    gen_off();
    square_off(0);
}

/* Once per PWM period, 31 372 times a second: as tv_gen_sample, in assembly, about 45 cycles
 * with interrupts closed. In C it saved and restored sixteen registers each time and, with the
 * converter running at its fastest and a frame going out, left the processor no time at all. */
ISR(TIMER2_OVF_vect, ISR_NAKED) {
    __asm__ __volatile__(
        "push r24\n\t"
        "in r24, __SREG__\n\t"
        "push r24\n\t"
        "push r25\n\t"
        "push r30\n\t"
        "push r31\n\t"
        "push r0\n\t"
        "push r1\n\t"
        /* phase += step, byte by byte; lds and sts leave the carry alone */
        "lds r24, dds_phase\n\t"
        "lds r25, dds_step\n\t"
        "add r24, r25\n\t"
        "sts dds_phase, r24\n\t"
        "lds r24, dds_phase+1\n\t"
        "lds r25, dds_step+1\n\t"
        "adc r24, r25\n\t"
        "sts dds_phase+1, r24\n\t"
        "lds r24, dds_phase+2\n\t"
        "lds r25, dds_step+2\n\t"
        "adc r24, r25\n\t"
        "sts dds_phase+2, r24\n\t"
        "lds r24, dds_phase+3\n\t"
        "lds r25, dds_step+3\n\t"
        "adc r24, r25\n\t"
        "sts dds_phase+3, r24\n\t"
        /* t = table[phase >> 24] */
        "lds r30, dds_table\n\t"
        "lds r31, dds_table+1\n\t"
        "add r30, r24\n\t"
        "clr r24\n\t"
        "adc r31, r24\n\t"
        "lpm r24, Z\n\t"
        /* low + (t * (span + 1)) >> 8 = low + high byte of (t * span + t) */
        "lds r25, dds_span\n\t"
        "mul r24, r25\n\t"
        "add r0, r24\n\t"
        "clr r24\n\t"
        "adc r1, r24\n\t"
        "lds r25, dds_low\n\t"
        "add r1, r25\n\t"
        "sts %[ocr], r1\n\t"
        "pop r1\n\t"
        "pop r0\n\t"
        "pop r31\n\t"
        "pop r30\n\t"
        "pop r25\n\t"
        "pop r24\n\t"
        "out __SREG__, r24\n\t"
        "pop r24\n\t"
        "reti\n\t" ::[ocr] "n"(_SFR_MEM_ADDR(OCR2A)));
}

/* Hands a plan to the handler; atomically, since it reads the bytes one by one. */
static void gen_use(const tv_gen_t *g) {
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        gen = *g;
        dds_step = g->step;
        dds_table = g->table;
        dds_low = g->low;
        dds_span = (uint8_t)(g->gain - 1);
    }
}

/* The generator's levels as asked, so they can be worked out again against a new rail. */
static uint16_t gen_amp_milli, gen_offset_milli;

static void gen_on(const tv_cmd_t *cmd) {
    tv_gen_t g;
    gen_amp_milli = cmd->u.gen.amp_milli;
    gen_offset_milli = cmd->u.gen.offset_milli;
    gen_running = 1;
    tv_gen_plan(&g, cmd->u.gen.shape, cmd->u.gen.freq_centi, cmd->u.gen.amp_milli, cmd->u.gen.offset_milli, rail_mv);
    gen_use(&g);
    if (TCCR2B == 0) {
        dds_phase = 0;
        OCR2A = tv_gen_sample(&gen, 0);
        TCNT2 = 0;
        /* Phase-correct 8-bit PWM, non-inverting on OC2A, no prescaler: 16 MHz / 510. */
        TCCR2A = _BV(COM2A1) | _BV(WGM20);
        TIFR2 = _BV(TOV2);
        TIMSK2 = _BV(TOIE2);
        TCCR2B = _BV(CS20);
    }
}

static void square_on(const tv_cmd_t *cmd) {
    tv_square_t s;
    if (!tv_square_plan(&s, cmd->u.sq.freq_centi, cmd->u.sq.duty_milli)) {
        square_off(0); /* never the old wave under a new setting */
        return;
    }
    if (s.kind == TV_SQ_LOW || s.kind == TV_SQ_HIGH) {
        square_off(s.kind == TV_SQ_HIGH);
        return;
    }
    /* Stopped and in normal mode while the compare registers are written, so they take their
     * values at once instead of at the next period's end. */
    TCCR4B = 0;
    TCCR4A = 0;
    TCNT4 = 0;
    SQ_PORT &= (uint8_t)~_BV(SQ_BIT);
    SQ_DDR |= _BV(SQ_BIT);
    if (s.kind == TV_SQ_TOGGLE) {
        OCR4A = s.top;
        TCCR4A = _BV(COM4A0);                  /* toggle OC4A on compare match */
        TCCR4B = (uint8_t)(_BV(WGM42) | s.cs); /* CTC, TOP = OCR4A */
    } else {
        ICR4 = s.top;
        OCR4A = s.high;
        TCCR4A = _BV(COM4A1) | _BV(WGM41);                  /* high from BOTTOM to the match */
        TCCR4B = (uint8_t)(_BV(WGM43) | _BV(WGM42) | s.cs); /* fast PWM, TOP = ICR4 */
    }
}

void outputs_apply(const tv_cmd_t *cmd) {
    switch (cmd->kind) {
        case TV_CMD_GEN:
            gen_on(cmd);
            break;
        case TV_CMD_GEN_OFF:
            gen_off();
            break;
        case TV_CMD_SQ:
            square_on(cmd);
            break;
        case TV_CMD_SQ_OFF:
            square_off(0);
            break;
        default:
            break;
    }
}

void outputs_rail_changed(void) {
    if (!gen_running) return;
    tv_gen_t g = gen;
    tv_gen_levels(&g, gen_amp_milli, gen_offset_milli, rail_mv);
    gen_use(&g);
}
