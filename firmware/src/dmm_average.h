/* The averaging functions: DC volts, resistance (and continuity) and diode, each the mean of the
 * converter's readings of one pin over a quarter of a second. */
#ifndef DMM_AVERAGE_H
#define DMM_AVERAGE_H

#include <stdint.h>

struct dmm_average {
    char letter; /* V, R or D */
    uint8_t pin; /* the pin DC volts reads */
    uint8_t phase;
    uint32_t phase_ms; /* when the phase began */
    uint32_t sum;
    uint16_t count;
    uint8_t skip; /* conversions to throw away after a switch */
    /* Resistance: the reference driving and the last reading, kept from one reading to the next
     * so the range settles and continuity reads faster near a short. */
    uint8_t range;
    float last_ohms;
};

/* Chooses the function; the resistance range starts again from 2 kohm. */
void dmm_average_select(char letter, uint8_t pin);
void dmm_average_begin(uint32_t now);
void dmm_average_poll(uint32_t now);

#endif
