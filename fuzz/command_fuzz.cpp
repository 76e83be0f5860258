// The firmware's line assembler and command parser (firmware/core/tv_command.c), fed what a
// serial line can bring: any bytes, cut anywhere, with receive losses marked between them. The
// byte 0xFE in the input stands for "bytes were lost here" (tv_line_spoil); every other byte is a
// received byte. Checks, besides the sanitizers:
// - the assembler agrees with a plain model of it: a line is handed over exactly when its line
//   feed arrives, nothing was lost inside it, it held no NUL and at most 64 characters; the text
//   handed over is the line without its line feed and without one trailing CR;
// - the parser reads nothing past the line's end (each line is parsed from a copy of its exact
//   size, so an over-read is a heap overflow), gives the same answer twice, and every record it
//   accepts holds values inside the ranges the firmware relies on.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/tv_command.h"

namespace {

constexpr std::uint8_t lossMark = 0xFE;

void check(bool ok) {
    if (!ok) std::abort();
}

bool sameRecord(const tv_cmd_t& a, const tv_cmd_t& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case TV_CMD_MODE:
            return a.u.mode.letter == b.u.mode.letter && a.u.mode.pin == b.u.mode.pin;
        case TV_CMD_CH:
            return a.u.ch.nch == b.u.ch.nch && std::memcmp(a.u.ch.pins, b.u.ch.pins, sizeof a.u.ch.pins) == 0;
        case TV_CMD_N:
            return a.u.n == b.u.n;
        case TV_CMD_RATE:
            return a.u.rate_milli == b.u.rate_milli;
        case TV_CMD_TRIG:
            return a.u.trig.ch == b.u.trig.ch && a.u.trig.rising == b.u.trig.rising &&
                   a.u.trig.level == b.u.trig.level && a.u.trig.hyst == b.u.trig.hyst &&
                   a.u.trig.mode == b.u.trig.mode && a.u.trig.pre == b.u.trig.pre;
        case TV_CMD_GEN:
            return a.u.gen.freq_centi == b.u.gen.freq_centi && a.u.gen.amp_milli == b.u.gen.amp_milli &&
                   a.u.gen.shape == b.u.gen.shape && a.u.gen.offset_milli == b.u.gen.offset_milli;
        case TV_CMD_SQ:
            return a.u.sq.freq_centi == b.u.sq.freq_centi && a.u.sq.duty_milli == b.u.sq.duty_milli;
        default:
            return true;
    }
}

void checkRanges(const tv_cmd_t& c) {
    switch (c.kind) {
        case TV_CMD_MODE:
            check(std::strchr("SVRDCF", c.u.mode.letter) != nullptr && c.u.mode.letter != 0);
            check(c.u.mode.pin <= 15);
            check(c.u.mode.letter == 'V' || c.u.mode.pin == 0);
            break;
        case TV_CMD_CH:
            check(c.u.ch.nch >= 1 && c.u.ch.nch <= 4);
            for (int i = 0; i < 4; ++i) check(c.u.ch.pins[i] <= 15);
            break;
        case TV_CMD_N:
            check(c.u.n >= 1 && c.u.n <= TV_N_MAX);
            break;
        case TV_CMD_RATE:
            check(c.u.rate_milli > 0 && c.u.rate_milli <= TV_RATE_MAX_MILLI);
            break;
        case TV_CMD_TRIG:
            check(c.u.trig.ch <= 3 && c.u.trig.rising <= 1 && c.u.trig.level <= 1023 && c.u.trig.pre <= 100);
            check(c.u.trig.mode == 'A' || c.u.trig.mode == 'N' || c.u.trig.mode == 'S');
            break;
        case TV_CMD_GEN:
            check(c.u.gen.freq_centi > 0 && c.u.gen.freq_centi <= TV_GEN_FREQ_MAX_CENTI);
            check(c.u.gen.amp_milli <= 1000 && c.u.gen.offset_milli <= 1000);
            check(c.u.gen.shape == 'S' || c.u.gen.shape == 'T' || c.u.gen.shape == 'W');
            break;
        case TV_CMD_SQ:
            check(c.u.sq.freq_centi > 0 && c.u.sq.freq_centi <= TV_SQ_FREQ_MAX_CENTI);
            check(c.u.sq.duty_milli <= 1000);
            break;
        default:
            break;
    }
}

void parseLine(const char* text, std::size_t len) {
    // An exact-size copy: a parser that looks past the terminator reads outside the allocation.
    const auto copy = std::make_unique<char[]>(len + 1);
    std::memcpy(copy.get(), text, len + 1);
    tv_cmd_t first{}, second{};
    const std::uint8_t kind = tv_cmd_parse(copy.get(), &first);
    check(kind == first.kind);
    check(tv_cmd_parse(copy.get(), &second) == kind);
    check(sameRecord(first, second));
    if (kind != TV_CMD_NONE) checkRanges(first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tv_line_t line;
    tv_line_reset(&line);
    // The model: the bytes of the line so far, and whether it is to be dropped.
    std::string model;
    bool spoiled = false;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = data[i];
        if (b == lossMark) {
            tv_line_spoil(&line);
            spoiled = true;
            continue;
        }
        const std::uint8_t ready = tv_line_feed(&line, b);
        if (b != '\n') {
            check(!ready);
            if (b == 0 || model.size() >= TV_LINE_MAX) spoiled = true;
            if (!spoiled) model.push_back(static_cast<char>(b));
            continue;
        }
        check(ready == (spoiled ? 0 : 1));
        if (ready) {
            if (!model.empty() && model.back() == '\r') model.pop_back();
            const std::size_t len = std::strlen(line.text);
            check(len <= TV_LINE_MAX);
            check(std::string(line.text, len) == model);
            parseLine(line.text, len);
        }
        model.clear();
        spoiled = false;
    }
    // The parser also on the raw input as one line, whatever the assembler would have made of it.
    if (size <= TV_LINE_MAX) {
        std::string raw(reinterpret_cast<const char*>(data), size);
        raw.resize(std::strlen(raw.c_str()));
        parseLine(raw.c_str(), raw.size());
    }
    return 0;
}
