/* One capture: a ring of nch * n samples taken over the channels in turn, a trigger search on one
 * channel slot with hysteresis, and the trigger sample placed at trig_pos of the finished block.
 * Pure: the converter interrupt pushes each reading; the block is read out from `start`. */
#ifndef TV_CAPTURE_H
#define TV_CAPTURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A crossing counts only after the signal has been at least `hyst` counts on the other side of
 * the level, so noise riding on a slow edge cannot trigger twice or on the wrong slope. */
typedef struct {
    uint16_t arm_at; /* rising: at or below; falling: at or above */
    uint16_t level;
    uint8_t rising;
    uint8_t armed;
} tv_trig_t;

void tv_trig_init(tv_trig_t *t, uint16_t level, uint8_t hyst, uint8_t rising);

/* Returns 1 on a crossing; the crossing uses the arming up, so one seen while the pre-trigger part
 * fills is not taken later for one that happens after it. */
static inline uint8_t tv_trig_step(tv_trig_t *t, uint16_t v) {
    /* Past the arming band too, which matters only where the band is cut off by the range: a
     * rising level of 0 needs a reading above 0. */
    uint8_t crossed = t->rising ? v >= t->level && v > t->arm_at : v <= t->level && v < t->arm_at;
    if (t->armed && crossed) {
        t->armed = 0;
        return 1;
    }
    if (t->rising ? v <= t->arm_at : v >= t->arm_at) t->armed = 1;
    return 0;
}

/* Index of the first sample in `v` (one channel, `count` readings) at which the trigger fires,
 * or count when it does not. */
uint16_t tv_trig_find(tv_trig_t *t, const uint16_t *v, uint16_t count);

enum { TV_CAP_FILL, TV_CAP_SEARCH, TV_CAP_POST, TV_CAP_DONE };

typedef struct {
    uint16_t *buf;
    uint16_t total;    /* nch * n */
    uint16_t idx;      /* next write position in the ring */
    uint16_t trig_pos; /* block index of the trigger sample */
    uint16_t count;    /* FILL: samples so far; POST: samples still to take */
    uint32_t waited;   /* samples pushed while searching */
    uint32_t auto_after; /* force a free-running capture after this many; 0: wait for ever */
    uint8_t nch;
    uint8_t slot; /* channel slot of the next sample */
    uint8_t trig_slot;
    uint8_t phase;
    uint8_t free_run; /* the capture ended without a trigger */
    tv_trig_t trig;
} tv_capture_t;

/* Prepares a capture into buf (nch * n readings). The trigger sample lands at pre percent of the
 * block, on the trigger slot, so the block always starts with slot 0. */
void tv_capture_init(tv_capture_t *c, uint16_t *buf, uint8_t nch, uint16_t n, uint8_t trig_slot,
                     uint8_t pre, const tv_trig_t *trig, uint32_t auto_after);

/* Takes the next reading (of slot c->slot); returns 1 when the block is complete. */
static inline uint8_t tv_capture_push(tv_capture_t *c, uint16_t v) {
    uint8_t slot = c->slot;
    c->buf[c->idx] = v;
    if (++c->idx == c->total) c->idx = 0;
    if (++c->slot == c->nch) c->slot = 0;
    switch (c->phase) {
        case TV_CAP_FILL:
            if (slot == c->trig_slot) tv_trig_step(&c->trig, v);
            if (++c->count >= c->trig_pos) c->phase = TV_CAP_SEARCH;
            return 0;
        case TV_CAP_SEARCH:
            c->waited++;
            if (slot != c->trig_slot) return 0;
            if (tv_trig_step(&c->trig, v)) {
                c->free_run = 0;
            } else if (c->auto_after && c->waited >= c->auto_after) {
                c->free_run = 1;
            } else {
                return 0;
            }
            c->count = (uint16_t)(c->total - c->trig_pos - 1);
            c->phase = c->count ? TV_CAP_POST : TV_CAP_DONE;
            return c->phase == TV_CAP_DONE;
        case TV_CAP_POST:
            if (--c->count == 0) {
                c->phase = TV_CAP_DONE;
                return 1;
            }
            return 0;
        default:
            return 1;
    }
}

/* Ring position of the block's first sample once the capture is done. */
static inline uint16_t tv_capture_start(const tv_capture_t *c) { return c->idx; }

#ifdef __cplusplus
}
#endif

#endif
