/* The frequency counter on D47: edges counted by Timer5, stamped on the 2 MHz time base. */
#ifndef DMM_COUNTER_H
#define DMM_COUNTER_H

#include <stdint.h>

struct dmm_counter {
    /* Written by the compare match's interrupt: stamps in this gate, the first and the last. */
    volatile uint16_t stamps;
    volatile uint32_t first, last;
    uint16_t every;  /* edges per stamp */
    uint16_t count0; /* the edge count where the gate began */
    uint32_t gate_ticks;
    uint32_t gate_ticks_prev; /* where the gate being read began */
    uint32_t prev_last;       /* the previous gate's last stamp, when have_prev */
    uint8_t have_prev;
    uint32_t cycle_ms; /* when the gate began */
};

void dmm_counter_start(uint32_t now);
/* Stops Timer5 and takes the input's pull-up off; harmless when the counter is not running. */
void dmm_counter_stop(void);
void dmm_counter_poll(uint32_t now);

#endif
