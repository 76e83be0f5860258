/* The instrument firmware: oscilloscope, generator, square wave and multimeter functions behind
 * a line-based command set, answering on USART0 at 1 Mbaud with binary packets. */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/wdt.h>

#include "../core/tv_board.h"
#include "../core/tv_command.h"
#include "analog.h"
#include "board.h"
#include "calib.h"
#include "clock.h"
#include "dmm.h"
#include "outputs.h"
#include "scope.h"
#include "usart.h"

#ifdef TAVREL_SIM
#include <avr_mcu_section.h>
AVR_MCU(F_CPU, "atmega2560");
#endif

static tv_line_t line;
static uint8_t banners_due;
static char mode = 'S';
static uint8_t running;

/* Start or stop the current function. */
static void run(uint8_t on) {
    running = on;
    if (mode == 'S' || mode == 'L')
        scope_run(on);
    else
        dmm_run(on, clock_ms());
}

static void apply(const tv_cmd_t *cmd) {
    switch (cmd->kind) {
        case TV_CMD_ID:
            if (banners_due < 255) banners_due++;
            break;
        case TV_CMD_MODE:
            /* A stream asked for again goes on without a break. */
            if (mode == 'L' && cmd->u.mode.letter == 'L') break;
            /* The new function first lets go of every pin the others drive, then goes on running
             * or stopped as before: RUN and STOP hold across a change of function. */
            scope_run(0);
            mode = cmd->u.mode.letter;
            scope_stream(mode == 'L');
            dmm_select(mode, cmd->u.mode.pin);
            run(running);
            break;
        case TV_CMD_RUN:
            run(1);
            break;
        case TV_CMD_STOP:
            run(0);
            break;
        case TV_CMD_GEN:
        case TV_CMD_GEN_OFF:
        case TV_CMD_SQ:
        case TV_CMD_SQ_OFF:
            outputs_apply(cmd);
            break;
        case TV_CMD_VBG:
            calib_set(cmd->u.vbg_mv);
            outputs_rail_changed();
            break;
        default:
            scope_apply(cmd);
            break;
    }
}

/* A line that has been quiet this long is given up: the program writes each line whole, so only
 * a stream that lost the line feed ending its last line pauses in mid-line (after a flood that
 * overran the receive ring, say), and the next good line would be dropped with the damaged one. */
#define LINE_QUIET_MS 500

static void read_commands(uint32_t now) {
    static uint16_t last_byte_ms; /* the low bits are enough for a 0.5 s wait, and RAM is short */
    uint8_t b, lost;
    /* A bounded number per pass, so a flood of bytes cannot starve the packets. */
    for (uint8_t i = 0; i < 64; i++) {
        uint8_t got = usart_read(&b, &lost);
        if (lost) tv_line_spoil(&line);
        if (!got) {
            if ((line.len || line.spoiled) && (uint16_t)((uint16_t)now - last_byte_ms) >= LINE_QUIET_MS)
                tv_line_reset(&line);
            return;
        }
        last_byte_ms = (uint16_t)now;
        if (tv_line_feed(&line, b)) {
            tv_cmd_t cmd;
            if (tv_cmd_parse(line.text, &cmd) != TV_CMD_NONE) apply(&cmd);
        }
    }
}

static void send_banners(void) {
    /* Between packets only, never inside one. */
    while (banners_due && usart_idle()) {
        char banner[TV_BANNER_MAX];
        usart_write(banner, tv_banner(banner, rail_bandgap(), calib_done()));
        banners_due--;
    }
}

int main(void) {
    /* After a watchdog reset the watchdog still runs, at its shortest period: off before the
     * start-up, or it would reset the board again and again. */
    MCUSR = 0;
    wdt_disable();
    clock_init();
    usart_init();
    analog_init();
    calib_init();
    outputs_init();
    dmm_init();
    tv_line_reset(&line);
    sei();
    banners_due = 1;
    scope_init();
    /* A main loop that stops coming round (a hang) resets the board: it starts again with its
     * banner, as after power-up, and the program, seeing the banner, sends the whole set-up as
     * when it connects. No pass of the loop comes near a second: the longest waits are for a
     * conversion to end (well under a millisecond). */
    wdt_enable(WDTO_1S);
    for (;;) {
        wdt_reset();
        uint32_t now = clock_ms();
        read_commands(now);
        send_banners();
        calib_poll();
        if (mode == 'S' || mode == 'L')
            scope_poll(now);
        else
            dmm_poll(now);
    }
}
