// The command language without an instrument: headers, chains, parameters, numbers, and the cutting
// of a client's bytes into lines.
#include "remote/scpi.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "remote/line_reader.hpp"

namespace {

// Puts a keyword's number back behind its name, so CHAN with suffix 2 reads ":CHAN2" and one
// string comparison covers both. The suffix is tested for presence, not for its value, and a
// suffix of 0 would still be written.
std::string pathOf(const Scpi::Command& c) {
    std::string s;
    for (const auto& n : c.path) s += ":" + n.name + (n.suffix ? std::to_string(*n.suffix) : "");
    return s;
}

TEST(ScpiParse, ChainsFollowThePathRule) {
    // The second unit drops SCAL and puts OFFS under CHAN2. The colon before MEAS starts again
    // from the root, and VPP? then stays under MEAS. TIM:SCAL? has no leading colon, so it is read
    // under MEAS too, not as a root command.
    const auto p = Scpi::parseLine(":chan2:scal 0.5;OFFS -1.5 ; :MEAS:FREQ? CH1;VPP? ch2;*OPC?;TIM:SCAL?");
    ASSERT_EQ(p.size(), 6u);
    // The dereferences below need a command in every unit, so an error entry stops the test here
    // and prints its header.
    for (const auto& x : p) ASSERT_TRUE(x.command) << x.header;
    EXPECT_EQ(pathOf(*p[0].command), ":CHAN2:SCAL");
    EXPECT_EQ(p[0].command->params, std::vector<std::string>{"0.5"});
    EXPECT_EQ(pathOf(*p[1].command), ":CHAN2:OFFS") << "a relative header lands beside the last keyword";
    EXPECT_EQ(pathOf(*p[2].command), ":MEAS:FREQ");
    EXPECT_TRUE(p[2].command->query);
    EXPECT_EQ(pathOf(*p[3].command), ":MEAS:VPP");
    EXPECT_TRUE(p[4].command->common);
    EXPECT_EQ(p[4].command->path[0].name, "OPC");
    EXPECT_EQ(pathOf(*p[5].command), ":MEAS:TIM:SCAL") << "a common command leaves the path alone";
}

TEST(ScpiParse, MalformedUnitsAreErrorsAndTheRestStillParses) {
    struct Case {
        const char* line;
        int code;
    };
    // An empty keyword, a lone colon and a dash inside a common command give -102, the dollar sign
    // gives -101, and the empty place between two commas gives -109.
    for (const Case& c : {Case{":MEAS::FREQ?", -102}, Case{":ME$S:FREQ?", -101}, Case{":SOUR:FREQ 1,,2", -109},
                          Case{"*ID-N?", -102}, Case{":", -102}}) {
        // The good unit behind the bad one must come out as a second entry, so an error may not
        // swallow the rest of the line.
        const auto p = Scpi::parseLine(std::string(c.line) + ";*CLS");
        ASSERT_EQ(p.size(), 2u) << c.line;
        ASSERT_TRUE(p[0].error) << c.line;
        EXPECT_EQ(p[0].error->code, c.code) << c.line;
        EXPECT_TRUE(p[1].command) << c.line;
    }
    EXPECT_TRUE(Scpi::parseLine("").empty());
    // Blank units between semicolons produce no entry, not even an error.
    EXPECT_TRUE(Scpi::parseLine(" ; ;").empty());
}

TEST(ScpiParse, LongAndShortFormsInAnyCase) {
    // The capitals in the pattern mark the short form. Only that form and the full word match.
    EXPECT_TRUE(Scpi::matches("FREQuency", "FREQ"));
    EXPECT_TRUE(Scpi::matches("FREQuency", "FREQUENCY"));
    EXPECT_FALSE(Scpi::matches("FREQuency", "FRE"));
    EXPECT_FALSE(Scpi::matches("FREQuency", "FREQU")) << "neither the short nor the long form";
    EXPECT_TRUE(Scpi::matches("VPP", "VPP"));
    // The parser turns keywords to upper case but leaves the long form long, so treating MEASURE
    // as MEAS is the job of matches.
    const auto p = Scpi::parseLine(":measure:frequency? ch1");
    ASSERT_TRUE(p[0].command);
    EXPECT_EQ(pathOf(*p[0].command), ":MEASURE:FREQUENCY");
}

TEST(ScpiNumber, UnitsAndPrefixes) {
    struct Case {
        const char* text;
        const char* unit;
        std::optional<double> value;
        // Tells two failures apart: "abc" is no number and leaves this false, while "5Hz" for
        // volts is a number with the wrong unit and sets it. Neither yields a value.
        bool badSuffix;
    };
    const Case cases[] = {
        {"0.5", "V", 0.5, false},          {"+1e3", "HZ", 1000, false},       {"500us", "S", 500e-6, false},
        {"1 ms", "S", 1e-3, false},        {"2kHz", "HZ", 2000, false},       {"1MHZ", "HZ", 1e6, false},
        {"10mV", "V", 0.01, false},        {"-.25", "V", -0.25, false},       {"3 volts", "V", std::nullopt, true},
        {"5Hz", "V", std::nullopt, true},  {"abc", "V", std::nullopt, false}, {"inf", "V", std::nullopt, false},
        {"nan", "V", std::nullopt, false}, {"1k", "", std::nullopt, true},
    };
    for (const Case& c : cases) {
        const auto n = Scpi::number(c.text, c.unit);
        // Presence is compared first because the value is dereferenced below.
        ASSERT_EQ(n.value.has_value(), c.value.has_value()) << c.text;
        if (c.value) {
            EXPECT_DOUBLE_EQ(*n.value, *c.value) << c.text;
        }
        EXPECT_EQ(n.badSuffix, c.badSuffix) << c.text;
    }
}

TEST(ScpiFormat, ShortestRoundTripAndTheStandardNotANumber) {
    EXPECT_EQ(Scpi::format(0.0005), "5e-04");
    EXPECT_EQ(Scpi::format(1000), "1000");
    // This sum is not the double nearest to 0.3, so a format that cut the digits short would fail
    // the exact comparison.
    EXPECT_EQ(std::stod(Scpi::format(0.1 + 0.2)), 0.1 + 0.2);
    EXPECT_EQ(Scpi::format(std::nullopt), "9.91E37");
    EXPECT_EQ(Scpi::format(std::nan("")), "9.91E37");
    EXPECT_EQ(Scpi::format(INFINITY), "9.91E37");
}

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(LineReaderTest, LinesSplitAnywhereAndEitherTerminator) {
    LineReader r;
    const std::string stream = "*IDN?\r\n:MEAS:FREQ? CH1\n\n:STOP\n";
    // One byte per call puts a break at every position, including between the carriage return and
    // the line feed.
    for (char c : stream) ASSERT_EQ(r.feed(bytes(std::string(1, c))), LineReader::Fault::none);
    std::vector<std::string> got;
    while (auto l = r.next()) got.push_back(*l);
    // The blank line arrives as an empty string, which the loop above must not mistake for the end
    // of the queue.
    EXPECT_EQ(got, (std::vector<std::string>{"*IDN?", ":MEAS:FREQ? CH1", "", ":STOP"}));
    EXPECT_EQ(r.queuedBytes(), 0u);
}

TEST(LineReaderTest, TheLimitIsALineOfMaxLineBytes) {
    LineReader ok;
    // The two terminator bytes do not count towards the limit.
    EXPECT_EQ(ok.feed(bytes(std::string(LineReader::maxLine, 'A') + "\r\n")), LineReader::Fault::none);
    EXPECT_EQ(ok.next()->size(), LineReader::maxLine);
    LineReader over;
    // The fault comes as soon as the line is too long, without waiting for a terminator.
    EXPECT_EQ(over.feed(bytes(std::string(LineReader::maxLine + 1, 'A'))), LineReader::Fault::lineTooLong);
    EXPECT_EQ(over.feed(bytes("\n*IDN?\n")), LineReader::Fault::lineTooLong) << "nothing is taken after a fault";
    EXPECT_FALSE(over.next());
}

TEST(LineReaderTest, BinaryAndFloodsEndTheClient) {
    // Control bytes, delete and bytes with the top bit set each fault, even inside a short line
    // that is properly ended.
    for (std::uint8_t b : {0x00, 0x07, 0x1b, 0x7f, 0x80, 0xff}) {
        LineReader r;
        EXPECT_EQ(r.feed(std::vector<std::uint8_t>{'*', 'I', b, '\n'}), LineReader::Fault::binary) << int(b);
    }
    LineReader r;
    const std::string line = ":MEAS:FREQ? CH1\n";
    LineReader::Fault f = LineReader::Fault::none;
    std::size_t sent = 0;
    // Nothing calls next(), so the lines pile up. The bound on sent ends the loop if no flood is
    // reported, and the check below then fails instead of the test hanging.
    while (f == LineReader::Fault::none && sent < 2 * LineReader::maxQueued) {
        f = r.feed(bytes(line));
        sent += line.size();
    }
    EXPECT_EQ(f, LineReader::Fault::flood);
    EXPECT_GT(sent, LineReader::maxQueued);
}

}  // namespace
