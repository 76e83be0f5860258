/*
 * Turns a line of text into commands, and converts values between text and numbers. parseLine cuts
 * the line at semicolons and yields, for each unit that is not blank, either a command or an
 * error. Its units are read from left to right because a header without a leading colon continues
 * the path of an earlier one; that path lasts for one call only. Keywords are stored in upper
 * case, which matches relies on when they are compared with a pattern.
 */
#include "remote/scpi.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace Scpi {

namespace {

// These helpers know ASCII only and ignore the locale; other bytes are neither blank, letter nor
// digit, and upper leaves them unchanged.
bool isSpace(char c) { return c == ' ' || c == '\t'; }
bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upperCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upper(c);
    return out;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

/// One keyword: letters, then an optional decimal suffix.
std::optional<Node> node(std::string_view k) {
    std::size_t letters = 0;
    while (letters < k.size() && isAlpha(k[letters])) ++letters;
    if (letters == 0) return std::nullopt;
    Node n{upperCase(k.substr(0, letters)), std::nullopt};
    const std::string_view digits = k.substr(letters);
    if (digits.empty()) return n;
    // Checked before the conversion, as from_chars would accept a minus sign: "CH-1" is refused
    // here, and so is "CH1A".
    for (char c : digits)
        if (!isDigit(c)) return std::nullopt;
    int v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // Digits too large for an int end here, so the keyword is refused and not cut down to some
    // other channel.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    n.suffix = v;
    return n;
}

/// Parameters split at commas; an empty one between commas is an error the caller reports.
std::optional<std::vector<std::string>> params(std::string_view text) {
    std::vector<std::string> out;
    text = trim(text);
    // Blank text means no parameters, which is valid and differs from an empty one.
    if (text.empty()) return out;
    while (true) {
        const auto comma = text.find(',');
        const std::string_view p = trim(text.substr(0, comma));
        // Catches "1,,2" and also "1,", where nothing follows the last comma.
        if (p.empty()) return std::nullopt;
        out.emplace_back(p);
        if (comma == std::string_view::npos) return out;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

std::vector<Parsed> parseLine(std::string_view line) {
    std::vector<Parsed> out;
    std::vector<Node> base;  // the path a relative header continues
    std::size_t at = 0;
    while (at <= line.size()) {
        const std::size_t semi = line.find(';', at);
        const std::string_view unit = trim(line.substr(at, semi == std::string_view::npos ? semi : semi - at));
        // One past the end stops the loop; a position equal to the size is still the blank unit
        // after a trailing semicolon.
        at = semi == std::string_view::npos ? line.size() + 1 : semi + 1;
        if (unit.empty()) continue;

        std::size_t h = 0;
        while (h < unit.size() && !isSpace(unit[h])) ++h;
        const std::string_view header = unit.substr(0, h);
        Parsed p;
        p.header = std::string(header);
        const auto ps = params(unit.substr(h));
        // Parameters are judged before the header, so an empty one is reported even if the header
        // is malformed too.
        if (!ps) {
            p.error = missingParameter;
            out.push_back(std::move(p));
            continue;
        }
        Command c;
        c.header = p.header;
        c.params = *ps;
        std::string_view body = header;
        if (!body.empty() && body.back() == '?') {
            c.query = true;
            body.remove_suffix(1);
        }
        if (!body.empty() && body.front() == '*') {
            body.remove_prefix(1);
            const auto n = node(body);
            // A common command takes no suffix, so "*IDN2?" is a syntax error.
            if (!n || n->suffix) {
                p.error = syntaxError;
            } else {
                c.common = true;
                c.path = {*n};
                p.command = std::move(c);
            }
            out.push_back(std::move(p));
            // base is left alone: in "MEAS:FREQ?;*OPC?;PER?" the last unit still means MEAS:PER?.
            continue;
        }
        const bool absolute = !body.empty() && body.front() == ':';
        if (absolute) body.remove_prefix(1);
        // The nodes carry their suffixes along: after ":CHAN2:SCAL 1", "OFFS 0" is read as
        // CHAN2:OFFS.
        std::vector<Node> path = absolute ? std::vector<Node>{} : base;
        bool ok = !body.empty();
        // The bound includes the size, so "MEAS:" yields an empty last keyword and fails.
        for (std::size_t from = 0; ok && from <= body.size();) {
            const std::size_t colon = body.find(':', from);
            const std::string_view k = body.substr(from, colon == std::string_view::npos ? colon : colon - from);
            const auto n = node(k);
            if (!n)
                ok = false;
            else
                path.push_back(*n);
            from = colon == std::string_view::npos ? body.size() + 1 : colon + 1;
        }
        if (!ok) {
            // Tells wrongly arranged characters, as in "CH1A", from ones that no header may hold,
            // as in "CH$". Either way base keeps its path for the next unit.
            bool printable = true;
            for (char ch : body)
                if (!isAlpha(ch) && !isDigit(ch) && ch != ':' && ch != '_') printable = false;
            p.error = printable ? syntaxError : invalidCharacter;
            out.push_back(std::move(p));
            continue;
        }
        // The next relative header lands beside this one's last keyword.
        base.assign(path.begin(), path.end() - 1);
        c.path = std::move(path);
        p.command = std::move(c);
        out.push_back(std::move(p));
    }
    return out;
}

// Patterns mark the short form by case: "MEASure" gives "MEAS".
std::string shortForm(std::string_view pattern) {
    std::string out;
    for (char c : pattern)
        if (!(c >= 'a' && c <= 'z')) out += c;
    return out;
}

// The typed keyword must already be in upper case. Just the two forms count: "MEAS" and "MEASURE"
// fit "MEASure", "MEASU" does not.
bool matches(std::string_view pattern, std::string_view typed) {
    return typed == shortForm(pattern) || typed == upperCase(pattern);
}

Number number(std::string_view text, std::string_view unit) {
    text = trim(text);
    double v = 0;
    const char* first = text.data();
    // from_chars does not accept a leading plus sign.
    if (!text.empty() && text.front() == '+') ++first;
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), v);
    // from_chars also reads "inf" and "nan", which are no usable settings.
    if (ec != std::errc() || !std::isfinite(v)) return {};
    const std::string suffix =
        upperCase(trim(std::string_view(end, static_cast<std::size_t>(text.data() + text.size() - end))));
    if (suffix.empty()) return {v, false};
    const std::string u = upperCase(unit);
    // A parameter without a unit takes no suffix, not even a bare prefix as in "5k".
    if (u.empty()) return {std::nullopt, true};
    if (suffix == u) return {v, false};
    // Has to come before the table, where "M" is milli: "10MHz" is 1e7, not 0.01. The same goes
    // for MOHM.
    if (u == "HZ" && suffix == "MHZ") return {v * 1e6, false};
    if (u == "OHM" && suffix == "MOHM") return {v * 1e6, false};
    static constexpr std::array<std::pair<std::string_view, double>, 7> prefixes{
        {{"G", 1e9}, {"MA", 1e6}, {"K", 1e3}, {"M", 1e-3}, {"U", 1e-6}, {"N", 1e-9}, {"P", 1e-12}}};
    for (const auto& [prefix, scale] : prefixes)
        if (suffix.size() == prefix.size() + u.size() && suffix.starts_with(prefix) && suffix.ends_with(u))
            return {v * scale, false};
    return {std::nullopt, true};
}

std::string format(std::optional<double> v) {
    if (!v || !std::isfinite(*v)) return std::string(notANumber);
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // which fits in 32 characters.
    std::array<char, 32> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), *v);
    if (ec != std::errc()) return std::string(notANumber);
    return std::string(buf.data(), end);
}

}  // namespace Scpi
