/* Command lines from the program: assembled from bytes in any pieces, then parsed into a record.
 * A line that is too long, unknown, malformed or out of range yields TV_CMD_NONE and is to be
 * dropped whole -- except a well-formed GEN or SQ line asking for what its output cannot make,
 * which switches that output off; parsing never changes any state but the assembler's own. */
#ifndef TV_COMMAND_H
#define TV_COMMAND_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TV_LINE_MAX 64

typedef struct {
    char text[TV_LINE_MAX + 1];
    uint8_t len;
    uint8_t spoiled; /* the line outgrew the limit or lost bytes: drop it at its line feed */
} tv_line_t;

void tv_line_reset(tv_line_t *line);
/* Marks the line in progress as damaged (bytes were lost before they reached it). */
void tv_line_spoil(tv_line_t *line);
/* Takes one received byte; returns 1 when a whole, undamaged line is ready in line->text
 * (NUL-terminated, without its line end). The next call starts a new line. */
uint8_t tv_line_feed(tv_line_t *line, uint8_t byte);

enum {
    TV_CMD_NONE = 0,
    TV_CMD_ID,
    TV_CMD_MODE,
    TV_CMD_CH,
    TV_CMD_N,
    TV_CMD_RATE,
    TV_CMD_TRIG,
    TV_CMD_RUN,
    TV_CMD_STOP,
    TV_CMD_GEN,
    TV_CMD_GEN_OFF,
    TV_CMD_SQ,
    TV_CMD_SQ_OFF,
    TV_CMD_VBG
};

typedef struct {
    uint8_t kind;
    union {
        struct {
            char letter; /* S L V R D C F */
            uint8_t pin; /* for V */
        } mode;
        struct {
            uint8_t nch;
            uint8_t pins[4];
        } ch;
        uint16_t n;
        uint32_t rate_milli; /* per-channel samples per second, in thousandths */
        struct {
            uint8_t ch;
            uint8_t rising;
            uint16_t level;
            uint8_t hyst;
            char mode; /* A N S */
            uint8_t pre;
        } trig;
        struct {
            uint32_t freq_centi; /* hertz in hundredths */
            uint16_t amp_milli;  /* peak to peak, thousandths of 5 V */
            char shape;          /* S T W */
            uint16_t offset_milli;
        } gen;
        struct {
            uint32_t freq_centi;
            uint16_t duty_milli;
        } sq;
        uint16_t vbg_mv; /* this board's bandgap, TV_VBG_MIN_MV ... TV_VBG_MAX_MV */
    } u;
} tv_cmd_t;

/* Largest accepted values; beyond them a line is out of range. */
#define TV_N_MAX 1600u
#define TV_RATE_MAX_MILLI 30000000ul
#define TV_GEN_FREQ_MAX_CENTI 1500000ul  /* 15 kHz: under half the 31.37 kHz PWM rate */
#define TV_SQ_FREQ_MAX_CENTI 800000000ul /* 8 MHz: the timer toggling at every clock */

/* 16 MHz in hundredths of a hertz. */
#define TV_CLOCK_CENTI 1600000000ull

/* Whether the outputs can make what a line asks for (frequencies in hundredths of a hertz,
 * amplitude, offset and duty in thousandths). The generator: 0.01 Hz to 15 kHz, amplitude and
 * offset up to the whole 5 V. The square wave: up to 8 MHz, and down to the timer's slowest
 * period, 0.12 Hz at 50 % duty (the pin toggles) and 0.24 Hz at any other (PWM). */
uint8_t tv_gen_possible(uint32_t freq_centi, uint32_t amp_milli, uint32_t offset_milli);
uint8_t tv_sq_possible(uint32_t freq_centi, uint32_t duty_milli);

/* Parses one line (without its line end); returns the kind, TV_CMD_NONE when it is to be dropped. */
uint8_t tv_cmd_parse(const char *line, tv_cmd_t *out);

#ifdef __cplusplus
}
#endif

#endif
