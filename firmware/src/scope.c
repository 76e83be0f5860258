#include "scope.h"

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
static uint8_t single_done; /* single mode took its capture; waits for the next RUN */
static uint16_t seq;
static uint32_t last_frame_ms;
static uint32_t rail_ms;
static uint8_t rail_fresh; /* a rail measurement is under way for the scope */
static uint32_t capture_ms; /* when the capture under way started */
static uint32_t search_ms;  /* when it began to wait for its trigger, once `searching` */
static uint8_t searching;

#define STATUS_EVERY_MS 400
#define RAIL_EVERY_MS 250
/* Waiting for a trigger, the rail is measured again once the wait has lasted this long and at
 * least as long as the pre-trigger part took to fill: the status frames meanwhile carry a rail
 * at most about a second old, and at the slow timebases the capture still spends most of its
 * time ready to trigger rather than refilling. */
#define RAIL_WAIT_MS 1000

void scope_init(void) {
    rail_begin();
    rail_fresh = 1;
}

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
    switch (cmd->kind) {
        case TV_CMD_CH:
            nch = cmd->u.ch.nch;
            for (uint8_t i = 0; i < 4; i++) pins[i] = cmd->u.ch.pins[i];
            break;
        case TV_CMD_N:
            n = cmd->u.n;
            break;
        case TV_CMD_RATE:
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
}

void scope_run(uint8_t on) {
    abandon();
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

/* Before a block goes out, a pass over it finds clipped readings (the header's flag) and sums
 * it; done a slice per pass of the main loop, so received lines never wait long. */
#define PREP_SLICE 200
static uint16_t prep_at;
static tv_fletcher_t prep_sum;

static void begin_prep(uint8_t b) {
    prep = (int8_t)b;
    prep_at = 0;
    prep_sum.sum1 = 0;
    prep_sum.sum2 = 0;
}

/* Returns 1 once the prepared block has been handed to the line. */
static uint8_t step_prep(uint32_t now) {
    block_t *blk = &block[prep];
    const uint16_t *data = blocks[prep];
    uint16_t total = (uint16_t)(blk->info.nch * blk->info.n);
    uint16_t end = (uint16_t)(prep_at + PREP_SLICE);
    if (end > total) end = total;
    for (; prep_at < end; prep_at++) {
        uint16_t at = (uint16_t)(blk->start + prep_at);
        if (at >= total) at = (uint16_t)(at - total);
        uint16_t v = data[at];
        if (v == 0 || v >= 1023) blk->info.flags |= TV_FLAG_CLIP;
        tv_fletcher_add(&prep_sum, (uint8_t)v);
        tv_fletcher_add(&prep_sum, (uint8_t)(v >> 8));
    }
    if (prep_at < total || !usart_idle()) return 0;
    blk->info.seq = seq++;
    uint8_t header[TV_FRAME_HEADER];
    tv_fletcher_t sum;
    tv_frame_header(header, &blk->info, &sum);
    sum = tv_fletcher_join(sum, prep_sum, (uint16_t)(2 * total));
    usart_frame(header, data + blk->start, (uint16_t)(total - blk->start), data, blk->start, sum);
    blk->state = BLOCK_SEND;
    prep = -1;
    last_frame_ms = now;
    return 1;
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

void scope_poll(uint32_t now) {
    if (capturing >= 0 && analog_capture_done()) {
        block_t *blk = &block[capturing];
        blk->start = tv_capture_start(&capture);
        if (capture.free_run) blk->info.flags |= TV_FLAG_FREE_RUN;
        blk->state = BLOCK_READY;
        capturing = -1;
        if (trig_mode == 'S') single_done = 1;
    }
    for (uint8_t i = 0; i < 2; i++)
        if (block[i].state == BLOCK_SEND && !usart_frame_busy()) block[i].state = BLOCK_FREE;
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
    }
    if (prep >= 0) step_prep(now);
    if (!rail_done) return;
    if (running && !single_done && prep < 0 && now - last_frame_ms >= STATUS_EVERY_MS && usart_idle()) send_status(now);
}
