/*
 * Packs the bandgap voltage into a self-checking record and reads it back, works out the rail from
 * summed bandgap readings, and builds the banner in a buffer the caller supplies.
 */
#include "tv_board.h"

#include "tv_flash.h"

void tv_vbg_record(uint8_t *out, uint16_t mv) {
    uint16_t check = (uint16_t)~mv;
    out[0] = (uint8_t)mv;
    out[1] = (uint8_t)(mv >> 8);
    out[2] = (uint8_t)check;
    out[3] = (uint8_t)(check >> 8);
}

uint16_t tv_vbg_from_record(const uint8_t *record, uint8_t *calibrated) {
    uint16_t mv = (uint16_t)(record[0] | (record[1] << 8));
    uint16_t check = (uint16_t)(record[2] | (record[3] << 8));
    /* Where int is wider than 16 bits, ~ also sets the upper bits; without the cast no record
       would match. */
    uint16_t inverse = (uint16_t)~mv;
    *calibrated = check == inverse && mv >= TV_VBG_MIN_MV && mv <= TV_VBG_MAX_MV;
    return *calibrated ? mv : TV_VBG_DEFAULT_MV;
}

uint16_t tv_rail_mv(uint16_t vbg_mv, uint16_t sum, uint8_t count) {
    if (sum == 0) return 0;
    /* Half the divisor is added to round to nearest: 1100 mV with 4 readings summing to 900 gives
       5006. */
    uint32_t mv = ((uint32_t)vbg_mv * 1024ul * count + sum / 2u) / sum;
    return (uint16_t)(mv > 65535ul ? 65535ul : mv);
}

/* In flash on the board: RAM has no room to spare for text. */
static const char banner_head[] TV_FLASH = "ID Tavrel " TV_FIRMWARE_VERSION " VBG ";
static const char banner_cal[] TV_FLASH = " CAL\r\n";
static const char banner_uncal[] TV_FLASH = " UNCAL\r\n";

static uint8_t put(char *out, uint8_t at, const char *text) {
    for (char ch; (ch = (char)tv_flash_byte(text)) != 0; text++) out[at++] = ch;
    return at;
}

uint8_t tv_banner(char *out, uint16_t vbg_mv, uint8_t calibrated) {
    uint8_t at = put(out, 0, banner_head);
    char digits[5];
    uint8_t n = 0;
    /* Digits come out lowest first, so they are copied back in reverse; a value of 0 still prints
       one digit. */
    do {
        digits[n++] = (char)('0' + vbg_mv % 10u);
        vbg_mv /= 10u;
    } while (vbg_mv && n < sizeof digits);
    while (n) out[at++] = digits[--n];
    return put(out, at, calibrated ? banner_cal : banner_uncal);
}
