/* The oscilloscope: settings from the command lines, captures into two blocks (one fills while
 * the other is sent), frames, status-only frames while waiting, the rail between captures. */
#ifndef SCOPE_H
#define SCOPE_H

#include <stdint.h>

#include "../core/tv_command.h"

void scope_init(void);
/* Applies a CH, N, RATE or TRIG line; the capture in progress starts again with it. */
void scope_apply(const tv_cmd_t *cmd);
/* Acquisition on or off (RUN, STOP, or another mode than MODE S). */
void scope_run(uint8_t on);
/* Continuous capture ("MODE L") instead of triggered blocks: short frames, one after another,
 * of every reading at the RATE, with no gap that the frames do not report. */
void scope_stream(uint8_t on);
/* One step of the main loop. */
void scope_poll(uint32_t now);

#endif
