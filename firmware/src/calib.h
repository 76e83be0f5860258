/* The rail's calibration: this board's bandgap, read from its EEPROM record at start and written
 * back a byte at a time from the main loop, so a "VBG" line never stalls the receive path for the
 * 13.6 ms the chip takes to write four bytes. */
#ifndef CALIB_H
#define CALIB_H

#include <stdint.h>

/* Reads the record and hands its bandgap (or the default) to the rail, which keeps it. */
void calib_init(void);
/* A "VBG" line: the rail uses mv at once; the record follows. */
void calib_set(uint16_t mv);
/* Writes the next changed byte of the record once the last write has finished. */
void calib_poll(void);
/* The bandgap came from a record rather than the default. */
uint8_t calib_done(void);

#endif
