/*
 * Checks the text command language from both ends: lines built by the program's Commands helpers
 * are handed to the firmware's tv_cmd_parse, and the resulting kind and values are compared with
 * what was asked for. Other tests feed the parser hand-written lines, both malformed ones and ones
 * at the limits of what the outputs can make. The last tests cover the step before parsing, where
 * tv_line_feed assembles single bytes into lines and keeps its state in a tv_line_t between calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tv_command.h"
#include "protocol/commands.hpp"

namespace {

tv_cmd_t parse(const std::string& line) {
    // Zeroed first, so a field the parser leaves alone reads as 0 instead of an indeterminate
    // value.
    tv_cmd_t cmd{};
    tv_cmd_parse(line.c_str(), &cmd);
    return cmd;
}

// The lines exactly as the program builds them parse to the values it meant.
TEST(FirmwareCommands, ProgramLinesParse) {
    auto c = parse(Commands::channels({0, 1}));
    // ASSERT, not EXPECT: kind tells which part of u was filled, so a wrong kind must end the test
    // before those fields are read.
    ASSERT_EQ(c.kind, TV_CMD_CH);
    EXPECT_EQ(c.u.ch.nch, 2);
    EXPECT_EQ(c.u.ch.pins[1], 1);
    // Deliberately unsorted: the pins must come out in the order they were sent, since that order
    // decides the slots.
    c = parse(Commands::channels({15, 3, 8, 2}));
    ASSERT_EQ(c.kind, TV_CMD_CH);
    EXPECT_EQ(std::vector<int>(c.u.ch.pins, c.u.ch.pins + 4), (std::vector<int>{15, 3, 8, 2}));

    c = parse(Commands::samples(1600));
    ASSERT_EQ(c.kind, TV_CMD_N);
    EXPECT_EQ(c.u.n, 1600);

    // Rates arrive in thousandths: 5330 becomes 5330000, and 160/3 is cut to three decimals on the
    // line, hence 53333 below.
    c = parse(Commands::rate(5330));
    ASSERT_EQ(c.kind, TV_CMD_RATE);
    EXPECT_EQ(c.u.rate_milli, 5330000u);
    c = parse(Commands::rate(160.0 / 3));  // "RATE 53.333"
    ASSERT_EQ(c.kind, TV_CMD_RATE);
    EXPECT_EQ(c.u.rate_milli, 53333u);

    // The call passes no hysteresis, yet 8 is expected below: the program's side puts it on the
    // line.
    c = parse(Commands::trigger(3, false, 1023, "N", 50));
    ASSERT_EQ(c.kind, TV_CMD_TRIG);
    EXPECT_EQ(c.u.trig.ch, 3);
    EXPECT_EQ(c.u.trig.rising, 0);
    EXPECT_EQ(c.u.trig.level, 1023);
    EXPECT_EQ(c.u.trig.hyst, 8);
    EXPECT_EQ(c.u.trig.mode, 'N');
    EXPECT_EQ(c.u.trig.pre, 50);

    // Frequency is held in hundredths and the two fractions in thousandths, so 250 gives 25000,
    // 0.3 gives 300 and 0.45 gives 450.
    c = parse(Commands::generator(true, 250, 0.3, "T", 0.45));
    ASSERT_EQ(c.kind, TV_CMD_GEN);
    EXPECT_EQ(c.u.gen.freq_centi, 25000u);
    EXPECT_EQ(c.u.gen.amp_milli, 300);
    EXPECT_EQ(c.u.gen.shape, 'T');
    EXPECT_EQ(c.u.gen.offset_milli, 450);
    EXPECT_EQ(parse(Commands::generator(false, 1, 1, "S", 1)).kind, TV_CMD_GEN_OFF);

    c = parse(Commands::square(true, 31.25, 0.1));
    ASSERT_EQ(c.kind, TV_CMD_SQ);
    EXPECT_EQ(c.u.sq.freq_centi, 3125u);
    EXPECT_EQ(c.u.sq.duty_milli, 100);
    EXPECT_EQ(parse(Commands::square(false, 1, 1)).kind, TV_CMD_SQ_OFF);

    c = parse("MODE V 15");
    ASSERT_EQ(c.kind, TV_CMD_MODE);
    EXPECT_EQ(c.u.mode.letter, 'V');
    EXPECT_EQ(c.u.mode.pin, 15);
    for (const char* m : {"MODE S", "MODE R", "MODE D", "MODE C", "MODE F"}) {
        c = parse(m);
        EXPECT_EQ(c.kind, TV_CMD_MODE) << m;
        // Index 5 is the letter just after "MODE ".
        EXPECT_EQ(c.u.mode.letter, m[5]) << m;
    }
    EXPECT_EQ(parse("ID?").kind, TV_CMD_ID);
    EXPECT_EQ(parse("RUN").kind, TV_CMD_RUN);
    EXPECT_EQ(parse("STOP").kind, TV_CMD_STOP);
}

// Unknown, malformed and out-of-range lines are dropped whole.
TEST(FirmwareCommands, BadLinesAreDropped) {
    // Many entries sit one step past a limit, such as CH 16, N 1601, level 1024 or VBG 1201;
    // others differ from a good line by a single space or a missing field. A negative amplitude or
    // duty belongs here and gives no command, whereas a negative frequency in an otherwise good
    // line switches the output off, as the next test shows.
    const char* bad[] = {
        "",          "RUN ",      " RUN",           "run",        "RUNX",       "ID",         "ID? ",
        "MODE",      "MODE ",     "MODE X",         "MODE SS",    "MODE V",     "MODE V 16",  "MODE V -1",
        "MODE R 2",  "CH",        "CH ",            "CH 16",      "CH 0,",      "CH ,0",      "CH 0, 1",
        "CH 0,1,2,3,4",           "CH 0 1",         "N 0",        "N 1601",     "N -5",       "N 12a",
        "N 100000",  "N",         "RATE 0",         "RATE 0.000", "RATE -1",    "RATE 30000.001",
        "RATE abc",  "RATE 1e3",  "RATE .",         "RATE 99999999999",           "TRIG 4 R 512 8 A 50",
        "TRIG 0 X 512 8 A 50",    "TRIG 0 R 1024 8 A 50",       "TRIG 0 R 512 8 Q 50",
        "TRIG 0 R 512 8 A 101",   "TRIG 0 R 512 8 A",           "TRIG 0 R 512 8 A 50 ",
        "TRIG 0  R 512 8 A 50",   "TRIG 0 R 512 256 A 50",      "GEN",        "GEN 0 ",     "GEN 00",
        "GEN 1000.00 0.500 X 0.500", "GEN 1000.00 0.500 S",     "GEN -- 0.500 S 0.500",     "GEN 1000.00 -0.5 S 0",
        "SQ",                     "SQ 1000.00",     "SQ 1000.00 -0.5",          "SQ x 0.5",   "VBG",
        "VBG ",                   "VBG 999",        "VBG 1201",   "VBG 1100 ",  "VBG 11000",  "VBG 1100.5",
        "VBG -1100",
    };
    for (const char* line : bad) EXPECT_EQ(parse(line).kind, TV_CMD_NONE) << '"' << line << '"';
}

// A well-formed GEN or SQ line asking for what its output cannot make switches that output off,
// never leaving the old signal on the pin; the program decides the same from its own settings.
TEST(FirmwareCommands, OutOfReachOutputsSwitchOff) {
    // For SQ rows, level is the duty and offset is unused.
    struct Case {
        const char* line;
        std::uint8_t kind;
        double freq, level, offset;  // as the program holds them: hertz and fractions
    };
    // Rows come in pairs around a limit, for example 15000.00 against 15000.01. Lines expected to
    // stay on must be spelled exactly as the program prints them, with two decimals for the
    // frequency and three for the fractions, because they are compared as text below.
    const std::vector<Case> cases{
        {"GEN 0.01 0.500 S 0.500", TV_CMD_GEN, 0.01, 0.5, 0.5},
        {"GEN 15000.00 1.000 S 1.000", TV_CMD_GEN, 15000, 1, 1},
        {"GEN 15000.01 0.500 S 0.500", TV_CMD_GEN_OFF, 15000.01, 0.5, 0.5},
        {"GEN 20000.00 0.550 S 0.500", TV_CMD_GEN_OFF, 20000, 0.55, 0.5},
        {"GEN 0.00 0.500 S 0.500", TV_CMD_GEN_OFF, 0, 0.5, 0.5},
        {"GEN -1.00 0.500 S 0.500", TV_CMD_GEN_OFF, -1, 0.5, 0.5},
        {"GEN 1000.00 1.100 S 0.500", TV_CMD_GEN_OFF, 1000, 1.1, 0.5},
        {"GEN 1000.00 0.500 S 1.001", TV_CMD_GEN_OFF, 1000, 0.5, 1.001},
        // The square wave: 0.12 Hz toggling at 50 %, 0.24 Hz in PWM, up to 8 MHz; a constant level
        // at 0 % and 100 % has no period to make.
        {"SQ 0.12 0.500", TV_CMD_SQ, 0.12, 0.5, 0},
        {"SQ 0.11 0.500", TV_CMD_SQ_OFF, 0.11, 0.5, 0},
        {"SQ 0.24 0.250", TV_CMD_SQ, 0.24, 0.25, 0},
        {"SQ 0.23 0.250", TV_CMD_SQ_OFF, 0.23, 0.25, 0},
        {"SQ 0.05 1.000", TV_CMD_SQ, 0.05, 1, 0},
        {"SQ 8000000.00 0.500", TV_CMD_SQ, 8e6, 0.5, 0},
        {"SQ 8000000.01 0.500", TV_CMD_SQ_OFF, 8000000.01, 0.5, 0},
        {"SQ 0.00 0.500", TV_CMD_SQ_OFF, 0, 0.5, 0},
        {"SQ -5.00 0.500", TV_CMD_SQ_OFF, -5, 0.5, 0},
        {"SQ 1000.00 1.500", TV_CMD_SQ_OFF, 1000, 1.5, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.line).kind, c.kind) << c.line;
        const bool on = c.kind == TV_CMD_GEN || c.kind == TV_CMD_SQ;
        const bool gen = std::string(c.line).starts_with("GEN");
        // Decided from the doubles, not from the text, so a limit changed on only one side shows
        // up as a disagreement.
        const bool programSays = gen ? Commands::generatorPossible(c.freq, c.level, c.offset)
                                     : Commands::squarePossible(c.freq, c.level);
        EXPECT_EQ(programSays, on) << "the program and the board disagree on " << c.line;
        if (on) {
            // Shape is fixed to "S", so each GEN row that stays on has to use it.
            const std::string sent = gen ? Commands::generator(true, c.freq, c.level, "S", c.offset)
                                         : Commands::square(true, c.freq, c.level);
            EXPECT_EQ(sent, c.line);
        }
    }
}

// Both ends of the range, 1000 and 1200, are accepted; 999 and 1201 are among the bad lines above.
TEST(FirmwareCommands, BandgapLine) {
    for (int mv : {1000, 1093, 1200}) {
        const auto c = parse(Commands::bandgap(mv));
        ASSERT_EQ(c.kind, TV_CMD_VBG) << mv;
        EXPECT_EQ(c.u.vbg_mv, mv);
    }
}

// Does not reset the line, so an unfinished piece carries over into the next call. Each text is
// copied out as soon as its line completes, before later bytes reuse the buffer.
std::vector<std::string> feedAll(tv_line_t& line, const std::string& bytes) {
    std::vector<std::string> out;
    for (unsigned char b : bytes)
        if (tv_line_feed(&line, b)) out.emplace_back(line.text);
    return out;
}

TEST(FirmwareCommands, LinesAssembleFromAnyPieces) {
    const std::string stream = "CH 0,1\nN 75\r\nRUN\n";
    // Runs from 0 through the full size, so either piece may be empty; a cut at 12 falls between
    // the carriage return and the line feed.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        tv_line_t line;
        tv_line_reset(&line);
        auto got = feedAll(line, stream.substr(0, cut));
        const auto rest = feedAll(line, stream.substr(cut));
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, (std::vector<std::string>{"CH 0,1", "N 75", "RUN"})) << "cut at " << cut;
    }
}

// One tv_line_t serves all the checks without a reset, so each also proves that the line recovered
// from the damage before it.
TEST(FirmwareCommands, OverlongAndDamagedLinesDropWhole) {
    tv_line_t line;
    tv_line_reset(&line);
    // The limit counts characters without the line feed: exactly TV_LINE_MAX of them still pass.
    const std::string exact(TV_LINE_MAX, 'x');
    EXPECT_EQ(feedAll(line, exact + "\n"), std::vector<std::string>{exact});
    // One character too many: nothing of it comes out, and the next line is whole again.
    EXPECT_EQ(feedAll(line, exact + "y\nRUN\n"), std::vector<std::string>{"RUN"});
    // A long run of noise without a line feed costs only the line it is in.
    EXPECT_EQ(feedAll(line, std::string(1000, 'z') + "\nSTOP\n"), std::vector<std::string>{"STOP"});
    // Bytes lost on the way spoil the line they fell out of.
    feedAll(line, "CH 0");
    // Without this mark the pieces would join into "CH 0,1", a valid command that was never sent
    // as such.
    tv_line_spoil(&line);
    EXPECT_EQ(feedAll(line, ",1\nRUN\n"), std::vector<std::string>{"RUN"});
    // A NUL byte cannot hide the rest of a line from the parser.
    EXPECT_EQ(feedAll(line, std::string("RUN\0X\n", 6)), std::vector<std::string>{});
}

}  // namespace
