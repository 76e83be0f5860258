#include "outputs.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/atomic.h>

#include "../core/tv_dds.h"
#include "analog.h"
#include "board.h"

static tv_gen_t gen;
static uint32_t phase;

static void gen_off(void) {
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

/* Once per PWM period (31.37 kHz). Interruptible, so the sample clock's interrupts never wait on it;
 * the overflow flag is already cleared, so it cannot nest in itself within 510 clocks. */
ISR(TIMER2_OVF_vect, ISR_NOBLOCK) {
    phase += gen.step;
    OCR2A = tv_gen_sample(&gen, phase);
}

static void gen_on(const tv_cmd_t *cmd) {
    tv_gen_t g;
    tv_gen_plan(&g, cmd->u.gen.shape, cmd->u.gen.freq_centi, cmd->u.gen.amp_milli, cmd->u.gen.offset_milli, rail_mv);
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) { gen = g; }
    if (TCCR2B == 0) {
        phase = 0;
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
    if (!tv_square_plan(&s, cmd->u.sq.freq_centi, cmd->u.sq.duty_milli)) return;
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
        TCCR4A = _BV(COM4A0);                    /* toggle OC4A on compare match */
        TCCR4B = (uint8_t)(_BV(WGM42) | s.cs);   /* CTC, TOP = OCR4A */
    } else {
        ICR4 = s.top;
        OCR4A = s.high;
        TCCR4A = _BV(COM4A1) | _BV(WGM41);                 /* high from BOTTOM to the match */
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
