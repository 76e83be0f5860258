#include "tv_packet.h"

#include <string.h>

void tv_fletcher_run(tv_fletcher_t *f, const uint8_t *bytes, uint16_t len) {
    for (uint16_t i = 0; i < len; i++) tv_fletcher_add(f, bytes[i]);
}

/* x mod 255 by folding (256 is 1 mod 255): no division, which on the chip took some 1 000 cycles
 * for a join, between a capture's end and its frame going out. */
static uint8_t mod255(uint16_t x) {
    x = (uint16_t)((x >> 8) + (x & 0xFFu));
    x = (uint16_t)((x >> 8) + (x & 0xFFu));
    return (uint8_t)(x >= 255u ? x - 255u : x);
}

tv_fletcher_t tv_fletcher_join(tv_fletcher_t a, tv_fletcher_t b, uint16_t len_b) {
    tv_fletcher_t r;
    r.sum1 = mod255((uint16_t)(a.sum1 + b.sum1));
    /* At most 254 + 254 + 254 * 254: within 16 bits. */
    r.sum2 = mod255((uint16_t)(a.sum2 + b.sum2 + (uint16_t)mod255(len_b) * a.sum1));
    return r;
}

static uint8_t *put16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    return p + 2;
}

void tv_frame_header(uint8_t out[TV_FRAME_HEADER], const tv_frame_info_t *info, tv_fletcher_t *sum) {
    uint8_t *p = out;
    *p++ = 'T';
    *p++ = 'V';
    *p++ = '3';
    *p++ = '7';
    p = put16(p, info->seq);
    *p++ = info->flags;
    *p++ = info->nch;
    for (uint8_t i = 0; i < 4; i++) *p++ = i < info->nch ? info->pins[i] : 0;
    *p++ = info->first;
    *p++ = 5; /* reserved; always 5 */
    p = put16(p, info->tps);
    p = put16(p, info->ttop);
    p = put16(p, info->n);
    p = put16(p, info->trig_pos);
    put16(p, info->vcc_mv);
    sum->sum1 = 0;
    sum->sum2 = 0;
    tv_fletcher_run(sum, out + 4, TV_FRAME_HEADER - 4);
}

void tv_dmm_encode(uint8_t out[TV_DMM_SIZE], char mode, uint8_t range, uint8_t flags, float value, uint16_t raw,
                   uint16_t vcc_mv) {
    uint8_t *p = out;
    *p++ = 'T';
    *p++ = 'V';
    *p++ = 'D';
    *p++ = 'M';
    *p++ = (uint8_t)mode;
    *p++ = range;
    *p++ = flags;
    *p++ = 0;
    /* Both the AVR and the host keep floats as IEEE-754 single precision, little-endian. */
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    p = put16(p, (uint16_t)bits);
    p = put16(p, (uint16_t)(bits >> 16));
    p = put16(p, raw);
    p = put16(p, vcc_mv);
    tv_fletcher_t sum = {0, 0};
    tv_fletcher_run(&sum, out + 4, 12);
    p[0] = sum.sum1;
    p[1] = sum.sum2;
}
