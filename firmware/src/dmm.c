/* Which function runs: the selection from the program's MODE line, and the start, the stop and
 * the main loop's turn handed to the function's own file. */
#include "dmm.h"

#include "dmm_common.h"

static char letter = 'S';
static uint8_t on;

static void stop_all(void) {
    dmm_counter_stop();
    dmm_release_pins();
}

void dmm_init(void) {
    dmm_release_pins();
    dmm_ticks_init();
}

void dmm_select(char mode, uint8_t pin) {
    stop_all();
    letter = mode;
    on = 0;
    if (mode == 'V' || mode == 'R' || mode == 'D') dmm_average_select(mode, pin);
}

void dmm_run(uint8_t run, uint32_t now) {
    stop_all();
    on = run && letter != 'S';
    if (!on) return;
    if (letter == 'C')
        dmm_cap_begin(now);
    else if (letter == 'F')
        dmm_counter_start(now);
    else
        dmm_average_begin(now);
}

void dmm_poll(uint32_t now) {
    if (!on) return;
    switch (letter) {
        case 'V':
        case 'R':
        case 'D':
            dmm_average_poll(now);
            break;
        case 'C':
            dmm_cap_poll(now);
            break;
        case 'F':
            dmm_counter_poll(now);
            break;
        default:
            break;
    }
}
