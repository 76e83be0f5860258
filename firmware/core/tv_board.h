/* The board's identity and its rail: the banner it answers "ID?" with, the bandgap it measures the
 * rail against, and that bandgap's record in EEPROM. The datasheet gives the bandgap as 1.0 to
 * 1.2 V, so a rail worked out from the nominal 1.1 V can be 9 % off on a given chip; the record
 * holds the value a trusted meter found for this board ("VBG <mV>"), kept across power cycles and
 * across flashing (the bootloader leaves the EEPROM alone). */
#ifndef TV_BOARD_H
#define TV_BOARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The firmware's version, the third word of its banner. */
#define TV_FIRMWARE_VERSION "2.1"

#define TV_VBG_DEFAULT_MV 1100u
#define TV_VBG_MIN_MV 1000u
#define TV_VBG_MAX_MV 1200u

/* The record: the bandgap in millivolts, then its complement, both little-endian words, at this
 * EEPROM address. A blank EEPROM (0xFF) or a write cut short by a power loss fails the check. */
#define TV_VBG_RECORD_ADDR 0u
#define TV_VBG_RECORD_SIZE 4u

void tv_vbg_record(uint8_t *out, uint16_t mv);
/* The bandgap a record holds, or TV_VBG_DEFAULT_MV with *calibrated = 0 when it holds none. */
uint16_t tv_vbg_from_record(const uint8_t *record, uint8_t *calibrated);

/* The rail in millivolts from `count` bandgap readings summing to `sum`: vcc = vbg * 1024 /
 * reading, rounded; 0 when the sum is 0. */
uint16_t tv_rail_mv(uint16_t vbg_mv, uint16_t sum, uint8_t count);

/* "ID Tavrel 2.1 VBG 1093 CAL\r\n", or "... UNCAL" while the default bandgap is in use; a program
 * made for 2.0 reads the version and ignores the rest. Returns the length, at most
 * TV_BANNER_MAX; no terminating NUL. */
#define TV_BANNER_MAX 40u
uint8_t tv_banner(char *out, uint16_t vbg_mv, uint8_t calibrated);

#ifdef __cplusplus
}
#endif

#endif
