#include "tv_dds.h"

#include "tv_command.h"

/* One period each, 0 ... 255: the sine rounded from 127.5 + 127.5 sin(2 pi i / 256), the triangle
 * rising from 0 to 255 at the middle and back, the saw rising by one count per entry. */
/* clang-format off: sixteen to a row */
const uint8_t tv_dds_sine[TV_DDS_SIZE] TV_FLASH = {
    128, 131, 134, 137, 140, 143, 146, 149, 152, 155, 158, 162, 165, 167, 170, 173, 176, 179, 182, 185, 188, 190,
    193, 196, 198, 201, 203, 206, 208, 211, 213, 215, 218, 220, 222, 224, 226, 228, 230, 232, 234, 235, 237, 238,
    240, 241, 243, 244, 245, 246, 248, 249, 250, 250, 251, 252, 253, 253, 254, 254, 254, 255, 255, 255, 255, 255,
    255, 255, 254, 254, 254, 253, 253, 252, 251, 250, 250, 249, 248, 246, 245, 244, 243, 241, 240, 238, 237, 235,
    234, 232, 230, 228, 226, 224, 222, 220, 218, 215, 213, 211, 208, 206, 203, 201, 198, 196, 193, 190, 188, 185,
    182, 179, 176, 173, 170, 167, 165, 162, 158, 155, 152, 149, 146, 143, 140, 137, 134, 131, 128, 124, 121, 118,
    115, 112, 109, 106, 103, 100, 97,  93,  90,  88,  85,  82,  79,  76,  73,  70,  67,  65,  62,  59,  57,  54,
    52,  49,  47,  44,  42,  40,  37,  35,  33,  31,  29,  27,  25,  23,  21,  20,  18,  17,  15,  14,  12,  11,
    10,  9,   7,   6,   5,   5,   4,   3,   2,   2,   1,   1,   1,   0,   0,   0,   0,   0,   0,   0,   1,   1,
    1,   2,   2,   3,   4,   5,   5,   6,   7,   9,   10,  11,  12,  14,  15,  17,  18,  20,  21,  23,  25,  27,
    29,  31,  33,  35,  37,  40,  42,  44,  47,  49,  52,  54,  57,  59,  62,  65,  67,  70,  73,  76,  79,  82,
    85,  88,  90,  93,  97,  100, 103, 106, 109, 112, 115, 118, 121, 124,
};
/* clang-format on */

/* clang-format off */
const uint8_t tv_dds_triangle[TV_DDS_SIZE] TV_FLASH = {
      0,   2,   4,   6,   8,  10,  12,  14,  16,  18,  20,  22,  24,  26,  28,  30,
     32,  34,  36,  38,  40,  42,  44,  46,  48,  50,  52,  54,  56,  58,  60,  62,
     64,  66,  68,  70,  72,  74,  76,  78,  80,  82,  84,  86,  88,  90,  92,  94,
     96,  98, 100, 102, 104, 106, 108, 110, 112, 114, 116, 118, 120, 122, 124, 126,
    128, 129, 131, 133, 135, 137, 139, 141, 143, 145, 147, 149, 151, 153, 155, 157,
    159, 161, 163, 165, 167, 169, 171, 173, 175, 177, 179, 181, 183, 185, 187, 189,
    191, 193, 195, 197, 199, 201, 203, 205, 207, 209, 211, 213, 215, 217, 219, 221,
    223, 225, 227, 229, 231, 233, 235, 237, 239, 241, 243, 245, 247, 249, 251, 253,
    255, 253, 251, 249, 247, 245, 243, 241, 239, 237, 235, 233, 231, 229, 227, 225,
    223, 221, 219, 217, 215, 213, 211, 209, 207, 205, 203, 201, 199, 197, 195, 193,
    191, 189, 187, 185, 183, 181, 179, 177, 175, 173, 171, 169, 167, 165, 163, 161,
    159, 157, 155, 153, 151, 149, 147, 145, 143, 141, 139, 137, 135, 133, 131, 129,
    128, 126, 124, 122, 120, 118, 116, 114, 112, 110, 108, 106, 104, 102, 100,  98,
     96,  94,  92,  90,  88,  86,  84,  82,  80,  78,  76,  74,  72,  70,  68,  66,
     64,  62,  60,  58,  56,  54,  52,  50,  48,  46,  44,  42,  40,  38,  36,  34,
     32,  30,  28,  26,  24,  22,  20,  18,  16,  14,  12,  10,   8,   6,   4,   2,
};
/* clang-format on */

/* clang-format off */
const uint8_t tv_dds_saw[TV_DDS_SIZE] TV_FLASH = {
      0,   1,   2,   3,   4,   5,   6,   7,   8,   9,  10,  11,  12,  13,  14,  15,
     16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,
     32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,
     48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,
     64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,
     80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,
     96,  97,  98,  99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127,
    128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143,
    144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159,
    160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175,
    176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191,
    192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207,
    208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223,
    224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239,
    240, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255,
};
/* clang-format on */

#define PWM_RATE_CENTI_DEN 1600000000ull /* 16 MHz in hundredths of a hertz, */
#define PWM_PERIOD 510u                  /* over 510 clocks per phase-correct period */

void tv_gen_plan(tv_gen_t *g, char shape, uint32_t freq_centi, uint16_t amp_milli, uint16_t offset_milli,
                 uint16_t vcc_mv) {
    g->table = shape == 'T' ? tv_dds_triangle : shape == 'W' ? tv_dds_saw : tv_dds_sine;
    /* step = f / (16 MHz / 510) * 2^32, rounded. */
    uint64_t num = ((uint64_t)freq_centi * PWM_PERIOD) << 32;
    g->step = (uint32_t)((num + PWM_RATE_CENTI_DEN / 2) / PWM_RATE_CENTI_DEN);
    tv_gen_levels(g, amp_milli, offset_milli, vcc_mv);
}

void tv_gen_levels(tv_gen_t *g, uint16_t amp_milli, uint16_t offset_milli, uint16_t vcc_mv) {
    if (vcc_mv < 1000) vcc_mv = 5000; /* no sane rail yet: take the nominal one */
    /* Thousandths of 5 V to PWM counts of the rail: x * 5000 / vcc * 255 / 1000, rounded. */
    uint32_t centre = ((uint32_t)offset_milli * 1275u + vcc_mv / 2) / vcc_mv;
    uint32_t span = ((uint32_t)amp_milli * 1275u + vcc_mv / 2) / vcc_mv;
    if (centre > 255) centre = 255;
    uint32_t room = centre < 255 - centre ? centre : 255 - centre;
    if (span > 2 * room) span = 2 * room;
    g->low = (uint8_t)(centre - span / 2);
    g->gain = (uint16_t)(span + 1);
}


uint8_t tv_square_plan(tv_square_t *s, uint32_t freq_centi, uint16_t duty_milli) {
    static const uint16_t prescalers[5] = {1, 8, 64, 256, 1024};
    s->cs = 0;
    s->top = 0;
    s->high = 0;
    if (freq_centi == 0) return 0;
    if (duty_milli == 0 || duty_milli >= 1000) {
        s->kind = duty_milli == 0 ? TV_SQ_LOW : TV_SQ_HIGH;
        return 1;
    }
    /* 50 % toggles the pin at each compare match: two matches per period, exact duty and half the
     * frequency step. Any other duty needs a PWM period of top + 1 ticks. */
    uint8_t toggle = duty_milli == 500;
    uint8_t ticks_per_unit = toggle ? 2 : 1;
    uint64_t best_err = UINT64_MAX;
    for (uint8_t i = 0; i < 5; i++) {
        uint64_t unit = (uint64_t)prescalers[i] * ticks_per_unit; /* clocks per timer count */
        uint64_t den = (uint64_t)freq_centi * unit;
        uint64_t counts = (TV_CLOCK_CENTI + den / 2) / den;
        uint64_t lo = toggle ? 1 : 2; /* PWM needs top >= 1 to have both levels */
        if (counts < lo) counts = lo;
        if (counts > 65536ull) counts = 65536ull;
        /* Period error in clocks, scaled by the frequency so both sides stay integers. */
        uint64_t period = counts * unit * freq_centi;
        uint64_t err = period > TV_CLOCK_CENTI ? period - TV_CLOCK_CENTI : TV_CLOCK_CENTI - period;
        if (err < best_err) { /* ties keep the smaller prescaler: the finer duty */
            best_err = err;
            s->cs = (uint8_t)(i + 1);
            s->top = (uint16_t)(counts - 1);
        }
    }
    /* Nearest is not near when the best period is off by half or more. */
    if (best_err * 2 >= TV_CLOCK_CENTI) return 0;
    s->kind = toggle ? TV_SQ_TOGGLE : TV_SQ_PWM;
    if (!toggle) {
        uint32_t period = (uint32_t)s->top + 1;
        uint32_t high = (uint32_t)(((uint64_t)duty_milli * period + 500) / 1000);
        if (high < 1) high = 1;
        if (high > s->top) high = s->top;
        s->high = (uint16_t)(high - 1);
    }
    return 1;
}

uint32_t tv_square_period(const tv_square_t *s) {
    static const uint16_t prescalers[6] = {0, 1, 8, 64, 256, 1024};
    if (s->kind == TV_SQ_LOW || s->kind == TV_SQ_HIGH) return 0;
    uint32_t counts = (uint32_t)s->top + 1;
    return counts * prescalers[s->cs] * (s->kind == TV_SQ_TOGGLE ? 2u : 1u);
}
