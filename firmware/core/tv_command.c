#include "tv_command.h"

#include "tv_board.h"

#include <string.h>

void tv_line_reset(tv_line_t *line) {
    line->len = 0;
    line->spoiled = 0;
    line->text[0] = 0;
}

void tv_line_spoil(tv_line_t *line) { line->spoiled = 1; }

uint8_t tv_line_feed(tv_line_t *line, uint8_t byte) {
    if (byte == '\n') {
        uint8_t ok = !line->spoiled;
        /* A terminal sends CR LF; the CR is no part of the command. */
        if (line->len > 0 && line->text[line->len - 1] == '\r') line->len--;
        line->text[line->len] = 0;
        line->len = 0;
        line->spoiled = 0;
        return ok;
    }
    if (line->spoiled) return 0;
    if (line->len >= TV_LINE_MAX || byte == 0) {
        line->spoiled = 1;
        return 0;
    }
    line->text[line->len++] = (char)byte;
    return 0;
}

/* A cursor over one line; every reader fails on anything but exactly what it expects. */
typedef struct {
    const char *p;
} cursor_t;

static uint8_t is_digit(char c) { return c >= '0' && c <= '9'; }

static uint8_t take_char(cursor_t *c, char want) {
    if (*c->p != want) return 0;
    c->p++;
    return 1;
}

static uint8_t take_word(cursor_t *c, const char *word) {
    size_t len = strlen(word);
    if (strncmp(c->p, word, len) != 0) return 0;
    c->p += len;
    return 1;
}

/* Plain decimal without sign; at most max_digits digits so the value cannot overflow. */
static uint8_t take_uint(cursor_t *c, uint8_t max_digits, uint32_t *out) {
    uint32_t v = 0;
    uint8_t digits = 0;
    while (is_digit(*c->p)) {
        if (++digits > max_digits) return 0;
        v = v * 10u + (uint32_t)(*c->p - '0');
        c->p++;
    }
    if (digits == 0) return 0;
    *out = v;
    return 1;
}

/* A non-negative real number as an integer count of 10^-decimals units. Digits past the kept
 * decimals are cut off (the program never sends more than it is read with). A leading minus sign
 * is accepted only for zero, which "-0.000" from a printf of a tiny negative number can be. */
static uint8_t take_fixed(cursor_t *c, uint8_t decimals, uint32_t *out) {
    uint8_t negative = take_char(c, '-');
    uint32_t whole = 0, frac = 0;
    uint8_t int_digits = 0, frac_digits = 0, seen = 0;
    while (is_digit(*c->p)) {
        if (++int_digits > 9) return 0;
        whole = whole * 10u + (uint32_t)(*c->p - '0');
        c->p++;
        seen = 1;
    }
    if (take_char(c, '.')) {
        while (is_digit(*c->p)) {
            if (frac_digits < decimals) {
                frac = frac * 10u + (uint32_t)(*c->p - '0');
                frac_digits++;
            }
            c->p++;
            seen = 1;
        }
    }
    if (!seen) return 0;
    for (; frac_digits < decimals; frac_digits++) frac *= 10u;
    uint32_t scale = 1;
    for (uint8_t i = 0; i < decimals; i++) scale *= 10u;
    if (whole > 0xFFFFFFFFul / scale - 1u) return 0;
    uint32_t v = whole * scale + frac;
    if (negative && v != 0) return 0;
    *out = v;
    return 1;
}

static uint8_t at_end(const cursor_t *c) { return *c->p == 0; }

static uint8_t parse_mode(cursor_t *c, tv_cmd_t *out) {
    char letter = *c->p;
    if (letter == 0) return TV_CMD_NONE;
    c->p++;
    out->u.mode.letter = letter;
    out->u.mode.pin = 0;
    if (letter == 'V') {
        uint32_t pin;
        if (!take_char(c, ' ') || !take_uint(c, 2, &pin) || pin > 15) return TV_CMD_NONE;
        out->u.mode.pin = (uint8_t)pin;
    } else if (letter != 'S' && letter != 'L' && letter != 'R' && letter != 'D' && letter != 'C' && letter != 'F') {
        return TV_CMD_NONE;
    }
    return at_end(c) ? TV_CMD_MODE : TV_CMD_NONE;
}

static uint8_t parse_ch(cursor_t *c, tv_cmd_t *out) {
    uint8_t nch = 0;
    do {
        uint32_t pin;
        if (nch == 4 || !take_uint(c, 2, &pin) || pin > 15) return TV_CMD_NONE;
        out->u.ch.pins[nch++] = (uint8_t)pin;
    } while (take_char(c, ','));
    out->u.ch.nch = nch;
    for (uint8_t i = nch; i < 4; i++) out->u.ch.pins[i] = 0;
    return at_end(c) ? TV_CMD_CH : TV_CMD_NONE;
}

static uint8_t parse_trig(cursor_t *c, tv_cmd_t *out) {
    uint32_t ch, level, hyst, pre;
    if (!take_uint(c, 1, &ch) || ch > 3 || !take_char(c, ' ')) return TV_CMD_NONE;
    char edge = *c->p++;
    if ((edge != 'R' && edge != 'F') || !take_char(c, ' ')) return TV_CMD_NONE;
    if (!take_uint(c, 4, &level) || level > 1023 || !take_char(c, ' ')) return TV_CMD_NONE;
    /* The fixed field is the trigger hysteresis in counts; the program always sends 8. */
    if (!take_uint(c, 3, &hyst) || hyst > 255 || !take_char(c, ' ')) return TV_CMD_NONE;
    char mode = *c->p++;
    if ((mode != 'A' && mode != 'N' && mode != 'S') || !take_char(c, ' ')) return TV_CMD_NONE;
    if (!take_uint(c, 3, &pre) || pre > 100 || !at_end(c)) return TV_CMD_NONE;
    out->u.trig.ch = (uint8_t)ch;
    out->u.trig.rising = edge == 'R';
    out->u.trig.level = (uint16_t)level;
    out->u.trig.hyst = (uint8_t)hyst;
    out->u.trig.mode = mode;
    out->u.trig.pre = (uint8_t)pre;
    return TV_CMD_TRIG;
}

/* A frequency as the program writes it; a well-formed negative one is read as 0, which no output
 * can make: the line switches its output off rather than being dropped. */
static uint8_t take_freq(cursor_t *c, uint32_t *centi) {
    uint8_t negative = take_char(c, '-');
    if (!take_fixed(c, 2, centi)) return 0;
    if (negative) *centi = 0;
    return 1;
}

/* A well-formed line whose values the output cannot make switches it off: the pin must never go on
 * with its old signal while the program shows the new one. Malformed lines are dropped whole. */
static uint8_t parse_gen(cursor_t *c, tv_cmd_t *out) {
    if (strcmp(c->p, "0") == 0) return TV_CMD_GEN_OFF;
    uint32_t freq, amp, offset;
    if (!take_freq(c, &freq) || !take_char(c, ' ')) return TV_CMD_NONE;
    if (!take_fixed(c, 3, &amp) || !take_char(c, ' ')) return TV_CMD_NONE;
    char shape = *c->p++;
    if ((shape != 'S' && shape != 'T' && shape != 'W') || !take_char(c, ' ')) return TV_CMD_NONE;
    if (!take_fixed(c, 3, &offset) || !at_end(c)) return TV_CMD_NONE;
    if (!tv_gen_possible(freq, amp, offset)) return TV_CMD_GEN_OFF;
    out->u.gen.freq_centi = freq;
    out->u.gen.amp_milli = (uint16_t)amp;
    out->u.gen.shape = shape;
    out->u.gen.offset_milli = (uint16_t)offset;
    return TV_CMD_GEN;
}

static uint8_t parse_sq(cursor_t *c, tv_cmd_t *out) {
    if (strcmp(c->p, "0") == 0) return TV_CMD_SQ_OFF;
    uint32_t freq, duty;
    if (!take_freq(c, &freq) || !take_char(c, ' ')) return TV_CMD_NONE;
    if (!take_fixed(c, 3, &duty) || !at_end(c)) return TV_CMD_NONE;
    if (!tv_sq_possible(freq, duty)) return TV_CMD_SQ_OFF;
    out->u.sq.freq_centi = freq;
    out->u.sq.duty_milli = (uint16_t)duty;
    return TV_CMD_SQ;
}

uint8_t tv_gen_possible(uint32_t freq_centi, uint32_t amp_milli, uint32_t offset_milli) {
    return freq_centi >= 1 && freq_centi <= TV_GEN_FREQ_MAX_CENTI && amp_milli <= 1000 && offset_milli <= 1000;
}

uint8_t tv_sq_possible(uint32_t freq_centi, uint32_t duty_milli) {
    if (freq_centi == 0 || freq_centi > TV_SQ_FREQ_MAX_CENTI || duty_milli > 1000) return 0;
    /* The slowest period: 65536 counts of the /1024 prescaler, each count a half period when the
     * timer toggles the pin (50 %), a whole one in PWM. A constant level (0 or 100 %) has none. */
    if (duty_milli == 0 || duty_milli == 1000) return 1;
    uint64_t slowest = 65536ull * 1024ull * (duty_milli == 500 ? 2u : 1u);
    return (uint64_t)freq_centi * slowest >= TV_CLOCK_CENTI;
}

uint8_t tv_cmd_parse(const char *line, tv_cmd_t *out) {
    cursor_t c = {line};
    uint8_t kind = TV_CMD_NONE;
    uint32_t v;
    if (take_word(&c, "ID?")) {
        kind = at_end(&c) ? TV_CMD_ID : TV_CMD_NONE;
    } else if (take_word(&c, "MODE ")) {
        kind = parse_mode(&c, out);
    } else if (take_word(&c, "CH ")) {
        kind = parse_ch(&c, out);
    } else if (take_word(&c, "N ")) {
        if (take_uint(&c, 4, &v) && v >= 1 && v <= TV_N_MAX && at_end(&c)) {
            out->u.n = (uint16_t)v;
            kind = TV_CMD_N;
        }
    } else if (take_word(&c, "RATE ")) {
        if (take_fixed(&c, 3, &v) && v > 0 && v <= TV_RATE_MAX_MILLI && at_end(&c)) {
            out->u.rate_milli = v;
            kind = TV_CMD_RATE;
        }
    } else if (take_word(&c, "TRIG ")) {
        kind = parse_trig(&c, out);
    } else if (take_word(&c, "RUN")) {
        kind = at_end(&c) ? TV_CMD_RUN : TV_CMD_NONE;
    } else if (take_word(&c, "STOP")) {
        kind = at_end(&c) ? TV_CMD_STOP : TV_CMD_NONE;
    } else if (take_word(&c, "GEN ")) {
        kind = parse_gen(&c, out);
    } else if (take_word(&c, "SQ ")) {
        kind = parse_sq(&c, out);
    } else if (take_word(&c, "VBG ")) {
        if (take_uint(&c, 4, &v) && v >= TV_VBG_MIN_MV && v <= TV_VBG_MAX_MV && at_end(&c)) {
            out->u.vbg_mv = (uint16_t)v;
            kind = TV_CMD_VBG;
        }
    }
    out->kind = kind;
    return kind;
}
