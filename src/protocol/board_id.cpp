#include "protocol/board_id.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "protocol/utf8.hpp"

BoardId BoardId::parse(std::span<const std::uint8_t> bytes) {
    const std::string text = Utf8::sanitize(bytes.first(std::min<std::size_t>(bytes.size(), 64)));
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ' || text[i] == '\r' || text[i] == '\n') {
            if (i > start) pieces.emplace_back(text.data() + start, i - start);
            start = i + 1;
        }
    }
    BoardId id;
    if (pieces.size() < 3 || pieces[1] != "Tavrel") return id;
    id.version = std::string(pieces[2]);
    // "VBG <mV>" then "CAL" or "UNCAL"; the words of the next line are no part of the banner, so
    // only words before the first line end count: a 2.0 banner followed by other text says nothing.
    const std::size_t lineEnd = text.find_first_of("\r\n");
    const std::string_view line = std::string_view(text).substr(0, lineEnd);
    const auto inLine = [&](std::string_view w) { return w.data() + w.size() <= line.data() + line.size(); };
    if (pieces.size() >= 5 && pieces[3] == "VBG" && inLine(pieces[4])) {
        int mv = 0;
        const auto [p, ec] = std::from_chars(pieces[4].data(), pieces[4].data() + pieces[4].size(), mv);
        if (ec == std::errc() && p == pieces[4].data() + pieces[4].size()) {
            id.bandgapMv = mv;
            id.railCalibrated = pieces.size() >= 6 && pieces[5] == "CAL" && inLine(pieces[5]);
        }
    }
    return id;
}
