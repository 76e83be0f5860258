/* The multimeter's arithmetic. Readings are averaged converter counts against the rail; a count c
 * means a voltage in [c, c + 1) steps, so an average is taken at its step's middle (+0.5) -- with
 * a little noise the mean of such floors sits half a step low. Resistance and diode readings are
 * ratios to the rail, so the rail cancels out of resistance. */
#ifndef TV_DMM_H
#define TV_DMM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The references from A8, A9, A10 to the tip node and the resistor from the node to the tip. */
#define TV_REF0_OHMS 220.0f
#define TV_REF1_OHMS 2000.0f
#define TV_REF2_OHMS 10000.0f
#define TV_TIP_OHMS 1000.0f
/* An output pin's own resistance at 5 V (the datasheet's V_OH and V_OL curves give about 25 ohm
 * at the few milliamps the references draw), in series with whichever reference drives. Its
 * spread from chip to chip and with temperature only silicon can tell; as a fixed value it takes
 * 1.2 % off the error through 2 kohm, 10 % of it through 220 ohm. */
#define TV_PIN_OHMS 25.0f
/* A reference as it drives the node: the resistor and the pin behind it. */
#define TV_DRIVE_OHMS(ref) ((ref) + TV_PIN_OHMS)

/* The node's level as a fraction of the rail, from `count` conversions summing to `sum`. */
float tv_dmm_fraction(uint32_t sum, uint16_t count);

/* DC volts from a fraction of the rail. */
float tv_dmm_volts(float fraction, uint16_t vcc_mv);

/* Resistance from the node to COM (tip resistor included) with reference `range` driven high;
 * negative when the node is at the rail (nothing there, or far beyond any range). */
float tv_dmm_ohms(float fraction, uint8_t range);

/* Readings above this are reported as open or over range. */
#define TV_OHMS_MAX 2.0e6f

/* The reference for the next reading: the one nearest the resistance (the best resolution, where
 * the node sits mid-rail), moving to a neighbour only when the resistance is 15 % past the
 * geometric middle between them, so a value on the boundary does not flap. */
uint8_t tv_dmm_ohm_range(uint8_t range, float ohms);

/* Diode forward voltage with the 2 kohm reference driving: the node minus the tip resistor's
 * drop; *amps gets the current. */
float tv_dmm_diode(float fraction, uint16_t vcc_mv, float *amps);

/* Capacitance charged through `ohms` (driving pin, reference and tip): from the capacitor's start and end
 * levels as fractions of the rail and the time between them. */
float tv_dmm_farads(float seconds, float from, float to, float ohms);

/* The capacitor's level while a reference charges it through the tip resistor: the node is a
 * divider between the rail and the capacitor. */
float tv_dmm_cap_level(float node, uint8_t range);
/* The node level at which the capacitor has reached `level`. */
float tv_dmm_node_level(float level, uint8_t range);

#ifdef __cplusplus
}
#endif

#endif
