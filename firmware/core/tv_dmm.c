#include "tv_dmm.h"

#include <math.h>

static float ref_ohms(uint8_t range) { return range == 0 ? TV_REF0_OHMS : range == 1 ? TV_REF1_OHMS : TV_REF2_OHMS; }

float tv_dmm_fraction(uint32_t sum, uint16_t count) {
    if (count == 0) return 0.0f;
    return ((float)sum / (float)count + 0.5f) / 1024.0f;
}

float tv_dmm_volts(float fraction, uint16_t vcc_mv) { return fraction * (float)vcc_mv / 1000.0f; }

float tv_dmm_ohms(float fraction, uint8_t range) {
    /* Node = rail * R / (Rdrive + R), so R = Rdrive * node / (rail - node). The top step (1023)
     * covers the rail itself: from there on nothing can be told apart. */
    if (fraction >= 1023.5f / 1024.0f) return -1.0f;
    return TV_DRIVE_OHMS(ref_ohms(range)) * fraction / (1.0f - fraction);
}

uint8_t tv_dmm_ohm_range(uint8_t range, float ohms) {
    const float hyst = 1.15f;
    if (ohms < 0) return 2;
    if (range > 2) range = 2;
    /* Move down while below the lower boundary, up while above the upper one. */
    while (range > 0) {
        float middle = sqrtf(ref_ohms(range) * ref_ohms((uint8_t)(range - 1)));
        if (ohms >= middle / hyst) break;
        range--;
    }
    while (range < 2) {
        float middle = sqrtf(ref_ohms(range) * ref_ohms((uint8_t)(range + 1)));
        if (ohms <= middle * hyst) break;
        range++;
    }
    return range;
}

float tv_dmm_diode(float fraction, uint16_t vcc_mv, float *amps) {
    float node = fraction * (float)vcc_mv / 1000.0f;
    float rail = (float)vcc_mv / 1000.0f;
    float i = (rail - node) / TV_DRIVE_OHMS(TV_REF1_OHMS);
    if (i < 0) i = 0;
    *amps = i;
    return node - i * TV_TIP_OHMS;
}

float tv_dmm_farads(float seconds, float from, float to, float ohms) {
    /* v(t) = 1 - (1 - from) e^(-t / RC): t = RC ln((1 - from) / (1 - to)). */
    if (to >= 1.0f || from >= to || ohms <= 0) return 0.0f;
    float span = logf((1.0f - from) / (1.0f - to));
    if (span <= 0) return 0.0f;
    return seconds / (ohms * span);
}

static float tip_share(uint8_t range) {
    /* The rail's share of the node when the capacitor sits at 0: tip / (reference + tip). */
    return TV_TIP_OHMS / (TV_DRIVE_OHMS(ref_ohms(range)) + TV_TIP_OHMS);
}

float tv_dmm_cap_level(float node, uint8_t range) {
    float k = tip_share(range);
    return (node - k) / (1.0f - k);
}

float tv_dmm_node_level(float level, uint8_t range) {
    float k = tip_share(range);
    return k + level * (1.0f - k);
}
