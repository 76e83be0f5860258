/* The two packets the board sends: "TV37" scope frames and "TVDM" multimeter readings, both closed
 * by a Fletcher-16 over everything after the magic. Multi-byte fields are little-endian. */
#ifndef TV_PACKET_H
#define TV_PACKET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TV_FRAME_HEADER 24 /* magic to vcc; the samples follow, then the two checksum bytes */
#define TV_DMM_SIZE 18

#define TV_FLAG_FREE_RUN 0x01
#define TV_FLAG_FAST_ADC 0x02
#define TV_FLAG_CLIP 0x04
#define TV_FLAG_STATUS 0x08
/* Streaming ("MODE L"): a block of the continuous capture; its first reading follows the last
 * frame's by one sample period; readings were dropped before it. */
#define TV_FLAG_STREAM 0x10
#define TV_FLAG_CONTINUES 0x20
#define TV_FLAG_DROPPED 0x40

typedef struct {
    uint8_t sum1;
    uint8_t sum2;
} tv_fletcher_t;

/* Inlined even at -Os, where the compiler stops inlining it once it has a few callers: a call per
 * byte made summing a block before it goes out take milliseconds while the sampling interrupt
 * runs at 30 kS/s, and the next capture waited for it. */
static inline __attribute__((always_inline)) void tv_fletcher_add(tv_fletcher_t *f, uint8_t b) {
    /* Both sums stay below 255, so one subtraction brings each back into range. */
    uint16_t s1 = (uint16_t)(f->sum1 + b);
    if (s1 >= 255) s1 -= 255;
    uint16_t s2 = (uint16_t)(f->sum2 + s1);
    if (s2 >= 255) s2 -= 255;
    f->sum1 = (uint8_t)s1;
    f->sum2 = (uint8_t)s2;
}

void tv_fletcher_run(tv_fletcher_t *f, const uint8_t *bytes, uint16_t len);

/* The checksum of `a`'s bytes followed by `b`'s (len_b of them), from the two separate checksums:
 * every byte of b adds a's sum1 once more to sum2. Lets a frame's samples be summed before its
 * header is known. */
tv_fletcher_t tv_fletcher_join(tv_fletcher_t a, tv_fletcher_t b, uint16_t len_b);

typedef struct {
    uint16_t seq;
    uint8_t flags;
    uint8_t nch;
    uint8_t pins[4];
    uint8_t first;
    uint16_t tps;
    uint16_t ttop;
    uint16_t n;
    uint16_t trig_pos;
    uint16_t vcc_mv;
} tv_frame_info_t;

/* Writes the 24 header bytes and starts the checksum over them (from seq on); the caller adds
 * the sample bytes and then appends sum1, sum2. */
void tv_frame_header(uint8_t out[TV_FRAME_HEADER], const tv_frame_info_t *info, tv_fletcher_t *sum);

/* A complete multimeter reading packet. */
void tv_dmm_encode(uint8_t out[TV_DMM_SIZE], char mode, uint8_t range, uint8_t flags, float value, uint16_t raw,
                   uint16_t vcc_mv);

#ifdef __cplusplus
}
#endif

#endif
