/*
 * Prepares the trigger and the state for a block capture or a continuous stream, which
 * tv_capture_push then advances one reading at a time in the caller's buffer.
 */
#include "tv_capture.h"

void tv_trig_init(tv_trig_t *t, uint16_t level, uint8_t hyst, uint8_t rising) {
    t->level = level;
    t->rising = rising;
    t->armed = 0;
    if (rising) {
        /* Level 5 with hyst 8 arms at 0; a wrapped difference would let every reading arm it. */
        t->arm_at = level > hyst ? (uint16_t)(level - hyst) : 0;
    } else {
        uint16_t up = (uint16_t)(level + hyst);
        t->arm_at = up < 1023u ? up : 1023u;
    }
}

uint16_t tv_trig_find(tv_trig_t *t, const uint16_t *v, uint16_t count) {
    for (uint16_t i = 0; i < count; i++)
        if (tv_trig_step(t, v[i])) return i;
    return count;
}

void tv_capture_init(tv_capture_t *c, uint16_t *buf, uint8_t nch, uint16_t n, uint8_t trig_slot, uint8_t pre,
                     const tv_trig_t *trig, uint16_t auto_after) {
    c->buf = buf;
    c->nch = nch;
    c->total = (uint16_t)(nch * n);
    c->idx = 0;
    c->slot = 0;
    c->trig_slot = trig_slot < nch ? trig_slot : (uint8_t)(nch - 1);
    /* Whole samples per channel before the trigger; at least one comes after it. */
    uint16_t m = (uint16_t)((uint32_t)n * pre / 100u);
    if (m > n - 1) m = (uint16_t)(n - 1);
    /* With 2 channels, n 800, pre 50 and slot 1, m is 400 and this is 801. */
    c->trig_pos = (uint16_t)(m * nch + c->trig_slot);
    c->count = c->trig_pos;
    c->auto_on = auto_after != 0;
    c->auto_left = auto_after;
    /* Zero must skip FILL: the push decrements count before testing it, so it would wrap to 65535
       and delay the search. */
    c->phase = c->trig_pos ? TV_CAP_FILL : TV_CAP_SEARCH;
    c->free_run = 0;
    c->trig = *trig;
    c->trig.armed = 0;
}

void tv_stream_init(tv_capture_t *c, uint16_t *buf, uint8_t nch, uint16_t size) {
    c->buf = buf;
    c->nch = nch;
    c->total = size;
    c->idx = 0;
    c->tail = 0;
    c->slot = 0;
    c->phase = TV_CAP_STREAM;
    c->drop_at = 0;
    c->dropping = 0;
    c->drop_pending = 0;
    c->free_run = 0;
}
