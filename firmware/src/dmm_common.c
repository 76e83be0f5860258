#include "dmm_common.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/atomic.h>

#include "../core/tv_packet.h"
#include "analog.h"
#include "board.h"
#include "usart.h"

union dmm_state dmm_state;

static volatile uint16_t ticks_high;

/* Not interruptible: a stamp taken between the overflow flag's clearing and this increment
 * would be a whole turn early. */
ISR(TIMER3_OVF_vect) { ticks_high++; }

void dmm_ticks_init(void) {
    /* Normal mode, 16 MHz / 8. */
    TCCR3A = 0;
    TCCR3B = _BV(CS31);
    TIMSK3 = _BV(TOIE3);
}

uint32_t dmm_ticks(void) {
    uint16_t lo, hi;
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        lo = TCNT3;
        hi = ticks_high;
        if ((TIFR3 & _BV(TOV3)) && lo < 0x8000u) hi++; /* wrapped, overflow not yet counted */
    }
    return ((uint32_t)hi << 16) | lo;
}

void dmm_release_pins(void) {
    REF_DDR &= (uint8_t)~REF_MASK;
    REF_PORT &= (uint8_t)~REF_MASK;
    TIP_DDR &= (uint8_t)~_BV(TIP_BIT);
    TIP_PORT &= (uint8_t)~_BV(TIP_BIT);
}

void dmm_drive_ref(uint8_t range) {
    uint8_t bit = (uint8_t)_BV(range);
    REF_PORT = (uint8_t)((REF_PORT & (uint8_t)~REF_MASK) | bit);
    REF_DDR = (uint8_t)((REF_DDR & (uint8_t)~REF_MASK) | bit);
}

void dmm_float_refs(void) {
    REF_DDR &= (uint8_t)~REF_MASK;
    REF_PORT &= (uint8_t)~REF_MASK;
}

void dmm_send(char mode, uint8_t rng, uint8_t flags, float value, uint16_t raw) {
    uint8_t packet[TV_DMM_SIZE];
    tv_dmm_encode(packet, mode, rng, flags, value, raw, rail_mv);
    /* The ring has room for three readings; one that finds no room waits for the next cycle. */
    if (usart_idle() || usart_room() >= TV_DMM_SIZE) usart_write(packet, TV_DMM_SIZE);
}
