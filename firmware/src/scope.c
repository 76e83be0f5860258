#include "scope.h"

#include <avr/interrupt.h>

#include "../core/tv_capture.h"
#include "../core/tv_packet.h"
#include "../core/tv_rate.h"
#include "analog.h"
#include "clock.h"
#include "usart.h"

/* RAM: the ATmega2560 has 8 KB. Two blocks of 1600 readings (6400 bytes) let the next capture
 * fill while the last one is sent, which at 1 Mbaud takes 32 ms for a full block: the frame rate
 * is then set by the capture alone, not capture plus transfer. That fits only because frames are
 * sent straight from the block (no copy), the transmit ring is 64 bytes, and no handler keeps much
 * on the stack; the build fails if less than 1 KB is left for the stack. */
static uint16_t blocks[2][TV_N_MAX];

enum { BLOCK_FREE, BLOCK_CAPTURE, BLOCK_READY, BLOCK_SEND };

typedef struct {
    uint8_t state;
    uint16_t start; /* ring position of the block's first reading */
    tv_frame_info_t info;
} block_t;

static block_t block[2];
static tv_capture_t capture;
static int8_t capturing = -1; /* block being filled */
static int8_t prep = -1;      /* block being readied for the line */

/* Settings, as the command lines left them. */
static uint8_t nch = 1;
static uint8_t pins[4];
static uint16_t n = 200;
static uint32_t rate_milli = 10000000ul;
static uint8_t trig_ch;
static uint8_t trig_rising = 1;
static uint16_t trig_level = 512;
static uint8_t trig_hyst = 8;
static char trig_mode = 'A';
static uint8_t pre = 50;

/* What a capture needs from the settings, worked out when they change rather than before each
 * capture: the divisions take the processor over half a millisecond, which at the fast timebases
 * made the next capture start too late for the trigger period it could have caught. */
static struct {
    uint8_t valid;
    uint8_t adps;
    uint16_t tps, ttop, trigger;
    uint16_t count;      /* readings per channel */
    uint16_t auto_after; /* readings before auto gives up; 0 outside auto */
} plan;

static uint8_t running;
static uint8_t streaming;   /* MODE L: continuous capture rather than triggered blocks */
static uint8_t single_done; /* single mode took its capture; waits for the next RUN */
static uint16_t seq;
static uint32_t last_frame_ms;
static uint32_t rail_ms;
static uint8_t rail_fresh; /* a rail measurement is under way for the scope */
static uint32_t capture_ms; /* when the capture under way started */
static uint32_t search_ms;  /* when it began to wait for its trigger, once `searching` */
static uint8_t searching;

#define STATUS_EVERY_MS 400
/* The rail is measured between captures this often: each measurement keeps the converter from
 * the channels for some 1.5 ms, which at 1 ms/div costs a trigger period or two. Every 250 ms
 * that took the frame rate half a frame a second below what it is without; a USB rail moves
 * slowly, and the frames still carry one at most half a second old. */
#define RAIL_EVERY_MS 500
/* Waiting for a trigger, the rail is measured again once the wait has lasted this long and at
 * least as long as the pre-trigger part took to fill: the status frames meanwhile carry a rail
 * at most about a second old, and at the slow timebases the capture still spends most of its
 * time ready to trigger rather than refilling. */
#define RAIL_WAIT_MS 1000

void scope_init(void) {
    rail_begin();
    rail_fresh = 1;
}

static void stream_stop(void);

static void abandon(void) {
    if (capturing >= 0) {
        analog_capture_stop();
        block[capturing].state = BLOCK_FREE;
        capturing = -1;
    }
    /* A block captured with the old settings is not what was asked for any more. */
    for (uint8_t i = 0; i < 2; i++)
        if (block[i].state == BLOCK_READY) block[i].state = BLOCK_FREE;
    prep = -1;
}

void scope_apply(const tv_cmd_t *cmd) {
    /* A stream goes on through a line that leaves its channels and rate as they are (N and TRIG
     * do not apply to it): the program sends its whole set-up at a time, and a restart for each
     * line would break the stream, and a recording, for nothing. */
    uint8_t same = 1;
    switch (cmd->kind) {
        case TV_CMD_CH:
            if (cmd->u.ch.nch != nch) same = 0;
            for (uint8_t i = 0; i < cmd->u.ch.nch; i++)
                if (cmd->u.ch.pins[i] != pins[i]) same = 0;
            nch = cmd->u.ch.nch;
            for (uint8_t i = 0; i < 4; i++) pins[i] = cmd->u.ch.pins[i];
            break;
        case TV_CMD_N:
            n = cmd->u.n;
            break;
        case TV_CMD_RATE:
            if (cmd->u.rate_milli != rate_milli) same = 0;
            rate_milli = cmd->u.rate_milli;
            break;
        case TV_CMD_TRIG:
            trig_ch = cmd->u.trig.ch;
            trig_rising = cmd->u.trig.rising;
            trig_level = cmd->u.trig.level;
            trig_hyst = cmd->u.trig.hyst;
            trig_mode = cmd->u.trig.mode;
            pre = cmd->u.trig.pre;
            break;
        default:
            return;
    }
    plan.valid = 0;
    abandon();
    if (!streaming || !same) stream_stop();
}

void scope_run(uint8_t on) {
    /* RUN on a running stream changes nothing: it goes on without a break. */
    if (streaming && on && running) return;
    abandon();
    stream_stop();
    running = on;
    single_done = 0;
}

static void make_plan(void) {
    /* The block holds at most 1600 readings over all channels: a sample count that no longer
     * fits after a change of channels is lowered to what fits, rather than dropped. */
    uint16_t per = (uint16_t)(TV_N_MAX / nch);
    plan.count = n < per ? n : per;
    uint16_t total = tv_rate_total(rate_milli, nch);
    tv_rate_timer(total, &plan.tps, &plan.ttop);
    plan.adps = tv_adc_prescale(total);
    plan.trigger = tv_trigger_compare(plan.tps, plan.ttop, plan.adps);
    /* Auto mode gives up 100 ms into the search, whatever the timebase, as a bench scope's auto
     * does: anything repeating at 10 Hz or faster still triggers, and without a trigger the
     * trace comes one capture time after RUN (at 1 s/div 10 s, not three captures' 30 s). At
     * the fast timebases it keeps an untriggered screen moving at some 10 frames a second. */
    plan.auto_after = 0;
    if (trig_mode == 'A') {
        uint16_t tenth = (uint16_t)(total / 10u); /* readings in 100 ms, at most 3000 */
        plan.auto_after = tenth > nch ? tenth : nch;
    }
    plan.valid = 1;
}

static void start_capture(uint8_t b) {
    if (!plan.valid) make_plan();
    tv_frame_info_t *info = &block[b].info;
    info->tps = plan.tps;
    info->ttop = plan.ttop;
    info->nch = nch;
    for (uint8_t i = 0; i < 4; i++) info->pins[i] = pins[i];
    info->first = 0;
    info->n = plan.count;
    info->flags = plan.adps != TV_ADPS_SLOW ? TV_FLAG_FAST_ADC : 0;
    info->vcc_mv = rail_mv;
    tv_trig_t trig;
    tv_trig_init(&trig, trig_level, trig_hyst, trig_rising);
    /* The program lowers the trigger channel to the channel count; do the same. */
    uint8_t slot = trig_ch < nch ? trig_ch : (uint8_t)(nch - 1);
    tv_capture_init(&capture, blocks[b], nch, plan.count, slot, pre, &trig, plan.auto_after);
    info->trig_pos = capture.trig_pos;
    block[b].state = BLOCK_CAPTURE;
    capturing = (int8_t)b;
    capture_ms = clock_ms();
    searching = 0;
    analog_capture_start(&capture, pins, plan.tps, plan.ttop, plan.trigger, plan.adps);
}

/* A block captures again once the line has taken the last of it. Looked at again right before the
 * next frame goes out: once that one is on the line, a busy line no longer tells whose frame it
 * is, and the block would have sat idle until the next frame was out too, with the capture that
 * could use it waiting (at the fast timebases, one frame in two lost that way). */
static void release_sent(void) {
    if (usart_frame_busy()) return;
    for (uint8_t i = 0; i < 2; i++)
        if (block[i].state == BLOCK_SEND) block[i].state = BLOCK_FREE;
}

/* Sums `count` readings from `p` onto *sum, low byte first as they go out; returns TV_FLAG_CLIP
 * when one of them sits at either end of the range. The sums stay in registers: at 30 kS/s with
 * the generator on the main loop has a third of the processor, and every cycle a reading costs
 * here delays the frame (and the capture waiting for its block). */
static uint8_t sum_readings(tv_fletcher_t *sum, const uint16_t *p, uint16_t count) {
    tv_fletcher_t s = *sum;
    uint8_t clip = 0;
    while (count--) {
        uint16_t v = *p++;
        if ((uint16_t)(v - 1u) >= 1022u) clip = TV_FLAG_CLIP; /* 0 or 1023 */
        tv_fletcher_add(&s, (uint8_t)v);
        tv_fletcher_add(&s, (uint8_t)(v >> 8));
    }
    *sum = s;
    return clip;
}

/* The same over `count` readings of a ring of `size`, from `at`. */
static uint8_t sum_ring(tv_fletcher_t *sum, const uint16_t *ring, uint16_t size, uint16_t at, uint16_t count) {
    uint16_t run = (uint16_t)(size - at);
    if (run > count) run = count;
    uint8_t clip = sum_readings(sum, ring + at, run);
    return (uint8_t)(clip | sum_readings(sum, ring, (uint16_t)(count - run)));
}

/* Before a block goes out, a pass over it finds clipped readings (the header's flag) and sums
 * it; done a slice per pass of the main loop, so received lines never wait long and a finished
 * capture is followed by the next one soon. The pass starts while the block is still captured,
 * once its trigger has come (below), so the frame is ready to go out as the capture ends: summed
 * only then, a block of 300 readings took some 4 ms at 30 kS/s with the generator on, and the
 * next capture waited for the line that long. */
#define PREP_SLICE 64
static uint16_t prep_at;
static tv_fletcher_t prep_sum;

/* How many readings of the block under capture are final, in the order they go out, and where
 * the first of them lies: none before the trigger; from then on the pre-trigger part and what
 * has come since, starting where the capture's last reading will be written. */
static uint16_t capture_final(uint16_t *start) {
    /* Once past the search the phase only moves on to done, where the same sums hold; the two
     * counts are read with interrupts off, no longer than a received byte may wait for it. */
    uint8_t phase = *(volatile uint8_t *)&capture.phase;
    if (phase != TV_CAP_POST && phase != TV_CAP_DONE) return 0;
    cli();
    uint16_t idx = capture.idx, left = capture.count;
    sei();
    uint16_t at = (uint16_t)(idx + left);
    if (at >= capture.total) at = (uint16_t)(at - capture.total);
    *start = at;
    return (uint16_t)(capture.total - left);
}

static void begin_prep(uint8_t b) {
    prep = (int8_t)b;
    prep_at = 0;
    prep_sum.sum1 = 0;
    prep_sum.sum2 = 0;
}

static void step_prep(uint32_t now) {
    block_t *blk = &block[prep];
    const uint16_t *data = blocks[prep];
    uint16_t total = (uint16_t)(blk->info.nch * blk->info.n);
    uint16_t final = prep == capturing ? capture_final(&blk->start) : total;
    uint16_t count = (uint16_t)(final - prep_at);
    if (count > PREP_SLICE) count = PREP_SLICE;
    uint16_t at = (uint16_t)(blk->start + prep_at);
    if (at >= total) at = (uint16_t)(at - total);
    blk->info.flags |= sum_ring(&prep_sum, data, total, at, count);
    prep_at = (uint16_t)(prep_at + count);
    if (prep_at < total || blk->state != BLOCK_READY || !usart_idle()) return;
    release_sent();
    blk->info.seq = seq++;
    uint8_t header[TV_FRAME_HEADER];
    tv_fletcher_t sum;
    tv_frame_header(header, &blk->info, &sum);
    sum = tv_fletcher_join(sum, prep_sum, (uint16_t)(2 * total));
    usart_frame(header, data + blk->start, (uint16_t)(total - blk->start), data, blk->start, sum);
    blk->state = BLOCK_SEND;
    prep = -1;
    last_frame_ms = now;
}

static void send_status(uint32_t now) {
    tv_frame_info_t info;
    info.seq = seq++;
    info.flags = TV_FLAG_STATUS;
    info.nch = nch;
    for (uint8_t i = 0; i < 4; i++) info.pins[i] = pins[i];
    info.first = 0;
    tv_rate_timer(tv_rate_total(rate_milli, nch), &info.tps, &info.ttop);
    info.n = 0;
    info.trig_pos = 0;
    info.vcc_mv = rail_mv;
    uint8_t header[TV_FRAME_HEADER];
    tv_fletcher_t sum;
    tv_frame_header(header, &info, &sum);
    usart_frame(header, 0, 0, 0, 0, sum);
    last_frame_ms = now;
}

static void stream_release(void);
static void stream_poll(uint32_t now);
static uint16_t stream_len; /* readings of the streamed block on the line */

void scope_poll(uint32_t now) {
    if (stream_len && !usart_frame_busy()) stream_release();
    if (streaming) {
        stream_poll(now);
        return;
    }
    /* The last streamed block still goes out of the blocks' memory. */
    if (stream_len) return;
    if (capturing >= 0 && analog_capture_done()) {
        block_t *blk = &block[capturing];
        blk->start = tv_capture_start(&capture);
        if (capture.free_run) blk->info.flags |= TV_FLAG_FREE_RUN;
        blk->state = BLOCK_READY;
        capturing = -1;
        if (trig_mode == 'S') single_done = 1;
    }
    release_sent();
    if (capturing >= 0 && *(volatile uint8_t *)&capture.phase == TV_CAP_SEARCH && !capture.auto_on) {
        if (!searching) {
            searching = 1;
            search_ms = now;
        }
        uint32_t waited = now - search_ms, filled = search_ms - capture_ms;
        if (waited >= RAIL_WAIT_MS && waited >= filled && now - rail_ms >= RAIL_EVERY_MS) {
            /* The capture starts again after the rail; a trigger in those few ms is missed, as
             * one during any pre-trigger fill is. */
            analog_capture_stop();
            block[capturing].state = BLOCK_FREE;
            capturing = -1;
            rail_begin();
            rail_fresh = 1;
        }
    }
    uint8_t rail_done = 1;
    if (rail_fresh) {
        rail_done = rail_poll();
        if (rail_done) {
            rail_fresh = 0;
            rail_ms = now;
        }
    }
    /* The next capture before the last one is checked and sent: its pre-trigger part fills
     * meanwhile, and at the fast timebases the trigger it waits for is a fraction of a period
     * away. */
    if (rail_done && running && !single_done && capturing < 0) {
        int8_t free_block = block[0].state == BLOCK_FREE ? 0 : block[1].state == BLOCK_FREE ? 1 : -1;
        if (free_block >= 0) {
            /* The bandgap needs the converter for a few milliseconds: only between captures. */
            if (now - rail_ms >= RAIL_EVERY_MS) {
                rail_begin();
                rail_fresh = 1;
                rail_done = 0;
            } else {
                start_capture((uint8_t)free_block);
            }
        }
    }
    if (prep < 0) {
        for (uint8_t i = 0; i < 2; i++)
            if (block[i].state == BLOCK_READY) {
                begin_prep(i);
                break;
            }
        uint16_t start;
        if (prep < 0 && capturing >= 0 && capture_final(&start)) begin_prep((uint8_t)capturing);
    }
    if (prep >= 0) step_prep(now);
    if (!rail_done) return;
    if (running && !single_done && (prep < 0 || prep == capturing) && now - last_frame_ms >= STATUS_EVERY_MS && usart_idle()) send_status(now);
}

/* Streaming: the two blocks' memory is one ring of 3200 readings (107 ms at 30 kS/s), which the
 * sampling interrupt fills in whole rounds and the main loop sends from in blocks of at most 120
 * readings (whole rounds: 40 of three channels, 30 of four). A block waits at most 20 ms for
 * more readings, so at the slow rates the screen still moves some 50 times a second. Frames are
 * sent straight from the ring; their readings leave it only once the line has taken them. */
#define STREAM_RING (2u * TV_N_MAX)
#define STREAM_BLOCK 120u
#define STREAM_WAIT_MS 20u

static uint8_t stream_on;      /* the stream's capture runs */
static uint8_t stream_flags;   /* TV_FLAG_CONTINUES or TV_FLAG_DROPPED for the next block */
static uint32_t stream_since;  /* when readings began to wait for a block */
static uint8_t stream_waiting; /* readings wait for a block */

/* The next block, summed while the last one is still on the line: at 30 kS/s the interrupts leave
 * the main loop a fifth of the processor, and a sum taken only once the line is free left the
 * line idle long enough between blocks to fall behind. */
static uint16_t next_len; /* readings of the next block summed so far, whole rounds */
static tv_fletcher_t next_sum;
static uint8_t next_clip;

static void stream_stop(void) {
    if (!stream_on) return;
    analog_capture_stop();
    stream_on = 0;
}

void scope_stream(uint8_t on) {
    abandon();
    stream_stop();
    streaming = on;
}

static void stream_release(void) {
    if (stream_on) {
        uint16_t t = (uint16_t)(capture.tail + stream_len);
        if (t >= capture.total) t = (uint16_t)(t - capture.total);
        cli();
        capture.tail = t;
        sei();
    }
    stream_len = 0;
}

static void stream_start(uint32_t now) {
    /* The rail is measured before the stream takes the converter; its frames carry that value. */
    if (rail_fresh) {
        if (!rail_poll()) return;
        rail_fresh = 0;
        rail_ms = now;
    } else if (now - rail_ms >= RAIL_EVERY_MS) {
        rail_begin();
        rail_fresh = 1;
        return;
    }
    if (!plan.valid) make_plan();
    tv_stream_init(&capture, blocks[0], nch, STREAM_RING);
    stream_flags = 0;
    stream_waiting = 0;
    next_len = 0;
    next_sum.sum1 = 0;
    next_sum.sum2 = 0;
    next_clip = 0;
    stream_on = 1;
    analog_capture_start(&capture, pins, plan.tps, plan.ttop, plan.trigger, plan.adps);
}

static uint16_t ring_at(uint16_t at, uint16_t k) {
    uint16_t r = (uint16_t)(at + k);
    return r >= capture.total ? (uint16_t)(r - capture.total) : r;
}

static void stream_send(uint32_t now) {
    const uint16_t *ring = capture.buf;
    uint16_t tail = capture.tail;
    uint16_t len = next_len;
    tv_frame_info_t info;
    info.seq = seq++;
    info.flags =
        (uint8_t)(TV_FLAG_STREAM | stream_flags | next_clip | (plan.adps != TV_ADPS_SLOW ? TV_FLAG_FAST_ADC : 0));
    info.nch = nch;
    for (uint8_t i = 0; i < 4; i++) info.pins[i] = pins[i];
    info.first = 0;
    info.tps = plan.tps;
    info.ttop = plan.ttop;
    info.n = (uint16_t)(len / nch);
    info.trig_pos = 0;
    info.vcc_mv = rail_mv;
    uint8_t header[TV_FRAME_HEADER];
    tv_fletcher_t sum;
    tv_frame_header(header, &info, &sum);
    sum = tv_fletcher_join(sum, next_sum, (uint16_t)(2 * len));
    uint16_t run1 = (uint16_t)(capture.total - tail);
    if (run1 > len) run1 = len;
    usart_frame(header, ring + tail, run1, ring, (uint16_t)(len - run1), sum);
    stream_len = len;
    stream_flags = TV_FLAG_CONTINUES;
    next_len = 0;
    next_sum.sum1 = 0;
    next_sum.sum2 = 0;
    next_clip = 0;
    stream_waiting = 0;
    last_frame_ms = now;
}

static void stream_poll(uint32_t now) {
    if (!running) return;
    if (!stream_on) {
        /* Not over a block still on the line: the ring is the blocks' memory. */
        if (!stream_len && !usart_frame_busy()) stream_start(now);
        return;
    }
    uint16_t idx, drop_at;
    uint8_t pending;
    cli();
    idx = capture.idx;
    drop_at = capture.drop_at;
    pending = capture.drop_pending;
    sei();
    /* Readings after the block on the line, up to the break when rounds were dropped. */
    uint16_t start = ring_at(capture.tail, stream_len);
    uint16_t end = pending ? drop_at : idx;
    uint16_t avail = end >= start ? (uint16_t)(end - start) : (uint16_t)(end + capture.total - start);
    uint16_t most = (uint16_t)(STREAM_BLOCK - STREAM_BLOCK % nch);
    uint16_t add = (uint16_t)(avail - next_len);
    add = (uint16_t)(add - add % nch);
    if (add > most - next_len) add = (uint16_t)(most - next_len);
    if (add) {
        next_clip |= sum_ring(&next_sum, capture.buf, capture.total, ring_at(start, next_len), add);
        if (!next_len) {
            stream_waiting = 1;
            stream_since = now;
        }
        next_len = (uint16_t)(next_len + add);
    }
    if (stream_len || !usart_idle()) return;
    if (!next_len) {
        if (pending && capture.tail == drop_at) {
            /* Everything before the break has gone out: rounds are kept again, and the next
             * block says that some were lost before it. */
            cli();
            capture.drop_pending = 0;
            sei();
            stream_flags = TV_FLAG_DROPPED;
        }
        return;
    }
    /* A short block waits up to 20 ms for more, unless nothing more can join it before a break. */
    if (next_len < most && !(pending && next_len == avail) && now - stream_since < STREAM_WAIT_MS) return;
    stream_send(now);
}
