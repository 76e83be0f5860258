/* The two test signals: the generator (filtered PWM on D10) and the square wave on D6. */
#ifndef OUTPUTS_H
#define OUTPUTS_H

#include "../core/tv_command.h"

void outputs_init(void);
/* GEN and SQ lines, on or off. */
void outputs_apply(const tv_cmd_t *cmd);
/* The rail's bandgap changed: a running generator's levels are worked out again, so its volts
 * stay what the program asked for. */
void outputs_rail_changed(void);

#endif
