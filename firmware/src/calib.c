#include "calib.h"

#include <avr/eeprom.h>
#include <avr/interrupt.h>
#include <avr/io.h>

#include "../core/tv_board.h"
#include "analog.h"

static uint8_t calibrated;
static uint8_t writing; /* bytes of the record still to compare and write, the last ones */

void calib_init(void) {
    uint8_t record[TV_VBG_RECORD_SIZE];
    for (uint8_t i = 0; i < TV_VBG_RECORD_SIZE; i++)
        record[i] = eeprom_read_byte((const uint8_t *)(uintptr_t)(TV_VBG_RECORD_ADDR + i));
    rail_use_bandgap(tv_vbg_from_record(record, &calibrated));
}

void calib_set(uint16_t mv) {
    calibrated = 1;
    rail_use_bandgap(mv);
    writing = TV_VBG_RECORD_SIZE;
}

void calib_poll(void) {
    /* EEPE stays set for the 3.4 ms of a write; the next may start only after it. */
    while (writing && !(EECR & _BV(EEPE))) {
        uint8_t record[TV_VBG_RECORD_SIZE];
        tv_vbg_record(record, rail_bandgap());
        uint8_t i = (uint8_t)(TV_VBG_RECORD_SIZE - writing);
        writing--;
        EEAR = (uint16_t)(TV_VBG_RECORD_ADDR + i);
        EECR |= _BV(EERE);
        if (EEDR == record[i]) continue; /* unchanged: spare the cell a write */
        EEDR = record[i];
        /* EEPE must follow EEMPE within four cycles: no interrupt between them. */
        uint8_t sreg = SREG;
        cli();
        EECR |= _BV(EEMPE);
        EECR |= _BV(EEPE);
        SREG = sreg;
        return;
    }
}

uint8_t calib_done(void) { return calibrated; }
