/* One capture: a ring of nch * n samples taken over the channels in turn, a trigger search on one
 * channel slot with hysteresis, and the trigger sample placed at trig_pos of the finished block.
 * Pure: the converter interrupt pushes each reading; the block is read out from `start`. */
#ifndef TV_CAPTURE_H
#define TV_CAPTURE_H

#include <stdint.h>

/* Inlined even at -Os: a call from the converter's interrupt makes it save every register. */
#define TV_HOT static inline __attribute__((always_inline))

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
TV_HOT uint8_t tv_trig_step(tv_trig_t *t, uint16_t v) {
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

enum { TV_CAP_FILL, TV_CAP_SEARCH, TV_CAP_POST, TV_CAP_DONE, TV_CAP_STREAM };

/* Laid out for the converter's interrupt, which runs up to 30 000 times a second: every reading
 * but those of the trigger slot while searching costs a store and a countdown. */
typedef struct {
    uint16_t *buf;
    uint16_t total;     /* nch * n */
    uint16_t idx;       /* next write position in the ring */
    uint16_t trig_pos;  /* block index of the trigger sample */
    uint16_t count;     /* FILL: readings until a trigger may come; POST: readings still to take */
    uint16_t auto_left; /* SEARCH: readings until auto gives up (when auto_on) */
    uint8_t auto_on;
    uint8_t nch;
    uint8_t slot; /* channel slot of the next sample */
    uint8_t trig_slot;
    uint8_t phase;
    uint8_t free_run; /* the capture ended without a trigger */
    tv_trig_t trig;
    /* Streaming (phase TV_CAP_STREAM): buf is a ring of `total` readings that the interrupt fills
     * at idx and the main loop empties from tail, in whole rounds of nch readings. A round that
     * does not fit is dropped whole; from the first dropped round until the main loop has taken
     * everything before it (tail reaches drop_at) every round is dropped, so the one break sits
     * at drop_at and the main loop can mark the block after it. */
    uint16_t tail;
    uint16_t drop_at;
    uint8_t dropping;     /* the round under way is being dropped */
    uint8_t drop_pending; /* rounds were dropped at drop_at; the main loop has not taken it up */
} tv_capture_t;

/* Prepares a capture into buf (nch * n readings). The trigger sample lands at pre percent of the
 * block, on the trigger slot, so the block always starts with slot 0. auto_after: readings to
 * search before giving up (at most 65535), 0 to wait for ever. */
void tv_capture_init(tv_capture_t *c, uint16_t *buf, uint8_t nch, uint16_t n, uint8_t trig_slot, uint8_t pre,
                     const tv_trig_t *trig, uint16_t auto_after);

/* Ends the search at the reading just stored: the trigger sample, or the free-running one. */
TV_HOT uint8_t tv_capture_triggered(tv_capture_t *c, uint8_t free_run) {
    c->free_run = free_run;
    c->count = (uint16_t)(c->total - c->trig_pos - 1);
    c->phase = c->count ? TV_CAP_POST : TV_CAP_DONE;
    return c->phase == TV_CAP_DONE;
}

/* Prepares a stream into the ring buf of `size` readings. */
void tv_stream_init(tv_capture_t *c, uint16_t *buf, uint8_t nch, uint16_t size);

/* Readings waiting in a stream's ring, given a copy of idx taken with interrupts off. */
static inline uint16_t tv_stream_used(const tv_capture_t *c, uint16_t idx) {
    return idx >= c->tail ? (uint16_t)(idx - c->tail) : (uint16_t)(idx + c->total - c->tail);
}

TV_HOT void tv_stream_push(tv_capture_t *c, uint16_t v) {
    uint8_t slot = c->slot;
    if (slot == 0) {
        /* One slot stays free, so idx == tail always means empty. */
        uint8_t full = (uint16_t)(c->total - 1u - tv_stream_used(c, c->idx)) < c->nch;
        if (full && !c->drop_pending) {
            c->drop_pending = 1;
            c->drop_at = c->idx;
        }
        c->dropping = c->drop_pending;
    }
    uint8_t next = (uint8_t)(slot + 1);
    c->slot = next == c->nch ? 0 : next;
    if (c->dropping) return;
    uint16_t i = c->idx;
    c->buf[i] = v;
    if (++i == c->total) i = 0;
    c->idx = i;
}

/* Takes the next reading (of slot c->slot); returns 1 when the block is complete. */
TV_HOT uint8_t tv_capture_push(tv_capture_t *c, uint16_t v) {
    if (c->phase == TV_CAP_STREAM) {
        tv_stream_push(c, v);
        return 0;
    }
    /* A conversion the timer started before it was stopped may still report: it must not move
     * the finished block. */
    if (c->phase == TV_CAP_DONE) return 1;
    uint16_t i = c->idx;
    c->buf[i] = v;
    if (++i == c->total) i = 0;
    c->idx = i;
    uint8_t slot = c->slot;
    uint8_t next = (uint8_t)(slot + 1);
    c->slot = next == c->nch ? 0 : next;
    uint8_t phase = c->phase;
    if (phase == TV_CAP_SEARCH) {
        if (c->auto_left) c->auto_left--;
        if (slot != c->trig_slot) return 0;
        if (tv_trig_step(&c->trig, v)) return tv_capture_triggered(c, 0);
        if (c->auto_on && c->auto_left == 0) return tv_capture_triggered(c, 1);
        return 0;
    }
    if (phase == TV_CAP_FILL && slot == c->trig_slot) tv_trig_step(&c->trig, v); /* arming only */
    if (--c->count) return 0;
    if (phase == TV_CAP_POST) {
        c->phase = TV_CAP_DONE;
        return 1;
    }
    c->phase = TV_CAP_SEARCH;
    return 0;
}

/* Ring position of the block's first sample once the capture is done. */
static inline uint16_t tv_capture_start(const tv_capture_t *c) { return c->idx; }

#ifdef __cplusplus
}
#endif

#endif
