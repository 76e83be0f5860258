// The simulated board's model (tools/boardsim) on a clock of its own: no pseudo-terminal, no
// waiting. It reads lines with the firmware's parser, so what the firmware drops must leave it as
// it was; its banner is the firmware's, naming the version the board was told to claim.
#include "board.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/frame_parser.hpp"

namespace {

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

/// The next packet of kind T (a frame or a reading) the board sends after `now`, looking up to
/// `seconds` ahead.
template <class T>
std::optional<T> next(boardsim::Board& board, double& now, double seconds = 1) {
    FrameParser parser;
    for (const double end = now + seconds; now < end; now = board.nextWake(now)) {
        if (const auto bytes = board.due(now)) {
            for (auto& p : parser.feed(*bytes))
                if (auto* f = std::get_if<T>(&p)) return *f;
        }
    }
    return std::nullopt;
}

}  // namespace

TEST(BoardModel, BannerIsTheFirmwaresNamingTheClaimedVersion) {
    struct Case {
        std::string version;
        std::vector<std::string> before;
        std::string banner;
    };
    const std::vector<Case> cases{
        {"2.1", {}, "ID Tavrel 2.1 VBG 1100 UNCAL\r\n"},
        {"2.1", {"VBG 1050"}, "ID Tavrel 2.1 VBG 1050 CAL\r\n"},
        {"2.10", {"VBG 999", "VBG 1201"}, "ID Tavrel 2.10 VBG 1100 UNCAL\r\n"},  // out of range: dropped
        {"3.0", {"VBG 1200"}, "ID Tavrel 3.0 VBG 1200 CAL\r\n"},
        {"2.0", {"VBG 1050"}, "ID Tavrel 2.0\n"},  // before 2.1 no bandgap, a bare banner
        {"", {}, "ID Tavrel\n"},
    };
    for (const Case& c : cases) {
        boardsim::BoardConfig cfg;
        cfg.version = c.version;
        boardsim::Board board(cfg);
        board.reset(0);
        for (const auto& line : c.before) EXPECT_TRUE(board.command(line, 0).empty()) << line;
        EXPECT_EQ(text(board.command("ID?", 0)), c.banner) << c.version;
        EXPECT_EQ(text(board.bannerBytes()), c.banner) << c.version;
    }
}

TEST(BoardModel, LinesTheFirmwareDropsChangeNothing) {
    boardsim::Board board({});
    double now = 0;
    board.reset(now);
    for (const char* line : {"MODE S", "CH 0,1", "N 75", "RATE 15000.000", "TRIG 0 R 512 8 A 50", "RUN"})
        board.command(line, now);
    const auto before = next<Frame>(board, now);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->pins, (std::vector<int>{0, 1}));
    EXPECT_EQ(before->n, 75);

    // Each is malformed or out of range for the firmware, which drops it whole.
    for (const char* line :
         {"N 1601", "N 0", "CH 0,,1", "CH 0,1,2,3,4", "CH 16", "RATE 30000.001", "RATE -5", "TRIG 0 R 512 256 A 50",
          "TRIG 4 R 512 8 A 50", "MODE X", "MODE V 16", "MODE S ", "RUN 1", "STOP now", "GEN 1000.00 0.500 Q 0.500"})
        EXPECT_TRUE(board.command(line, now).empty()) << line;
    const auto after = next<Frame>(board, now);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->pins, before->pins);
    EXPECT_EQ(after->n, before->n);
    EXPECT_EQ(after->tps, before->tps);
    EXPECT_EQ(after->ttop, before->ttop);
    EXPECT_EQ(after->seq, static_cast<std::uint16_t>(before->seq + 1));
}

TEST(BoardModel, ReadingsNameTheRangeTheFirmwareMeasuredOn) {
    // A voltage names its pin; a diode is driven through the 2 kΩ reference, range 1.
    struct Case {
        const char* line;
        char mode;
        int range;
    };
    for (const Case& c : {Case{"MODE V 3", 'V', 3}, Case{"MODE D", 'D', 1}}) {
        boardsim::Board board({});
        double now = 0;
        board.reset(now);
        board.command(c.line, now);
        board.command("RUN", now);
        const auto r = next<DmmReading>(board, now, 3);
        ASSERT_TRUE(r) << c.line;
        EXPECT_EQ(r->mode, static_cast<char32_t>(c.mode)) << c.line;
        EXPECT_EQ(r->range, c.range) << c.line;
    }
}
