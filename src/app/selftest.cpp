// Replaying a vectors file: every line is read and acted on in turn (a case name, a recorded byte
// stream, a rate to plan, an expectation), then a few fixed checks; failures are reported as text.
#include "app/selftest.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "analysis/rate.hpp"
#include "analysis/units.hpp"
#include "app/vectors_file.hpp"

namespace SelfTest {
namespace {

// The whole word must be a number: trailing characters or a value out of range give nullopt.
// from_chars refuses a leading plus, so one is stripped first, but not before a minus, so "+-5"
// still fails instead of reading as -5. The words "inf" and "nan" do parse.
std::optional<double> parseDouble(std::string_view w) {
    if (w.size() > 1 && w[0] == '+' && w[1] != '-') w.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    if (ec != std::errc() || end != w.data() + w.size()) return std::nullopt;
    return v;
}

std::optional<int> parseInt(std::string_view w) {
    if (w.size() > 1 && w[0] == '+' && w[1] != '-') w.remove_prefix(1);
    int v = 0;
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    if (ec != std::errc() || end != w.data() + w.size()) return std::nullopt;
    return v;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits at spaces only; a run of spaces yields no empty words. The results are views into `line`,
// so they may not outlive the text being replayed.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t end = std::min(line.find(' ', i), line.size());
        if (end > i) out.push_back(line.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

/// One run over a vectors file: the counters, the current case and its metrics.
struct Run {
    explicit Run(std::string& sink) : out(sink) {}

    std::string& out;
    int pass = 0;
    int fail = 0;
    std::string name;
    // What the latest "hex" or "rate" line produced, looked up by the "expect" lines after it.
    // Each new case, stream or rate empties it first, so an expectation cannot pass on values of
    // an earlier one.
    std::map<std::string, double> metrics;

    // A line that cannot be used counts as a failure like a missed expectation, and the replay
    // goes on with the next line.
    void malformed(int lineNo, std::string_view why) {
        ++fail;
        out += fmt::format("FAIL  line {}: {}\n", lineNo, why);
    }

    void line(int lineNo, std::string_view text) {
        if (text.starts_with('#')) return;
        const auto w = words(text);
        if (w.empty()) return;
        const std::string_view kind = w[0];
        // The counts include the first word itself: "expect" takes a key, a wanted value and a
        // tolerance, so 4. Words beyond the count are ignored.
        const std::size_t needed = kind == "name" || kind == "hex" ? 2 : kind == "rate" ? 3 : kind == "expect" ? 4 : 0;
        if (needed == 0) return;  // any other first word is not ours to read
        if (w.size() < needed) {
            // What the line would have set must not be left over from the line before it.
            if (kind != "expect") metrics.clear();
            return malformed(lineNo, fmt::format("too few words for \"{}\"", kind));
        }
        if (kind == "name") {
            name = std::string(w[1]);
            metrics.clear();
        } else if (kind == "hex") {
            hex(lineNo, w[1]);
        } else if (kind == "rate") {
            rate(lineNo, w[1], w[2]);
        } else {
            expect(lineNo, w[1], w[2], w[3]);
        }
    }

    void hex(int lineNo, std::string_view word) {
        metrics.clear();
        std::vector<std::uint8_t> bytes;
        bytes.reserve(word.size() / 2);
        for (std::size_t i = 0; i + 1 < word.size(); i += 2) {
            const int hi = hexDigit(word[i]);
            const int lo = hexDigit(word[i + 1]);
            if (hi < 0 || lo < 0)
                return malformed(lineNo, fmt::format("\"{}\" at byte {} is not hexadecimal", word.substr(i, 2), i / 2));
            // The first digit is the high half: "a5" gives 10 << 4 | 5 = 165.
            bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
        }
        // Qualified because the member `metrics` hides the function of that name here. A bad digit
        // returned earlier, so the map then stays empty.
        metrics = SelfTest::metrics(bytes);
    }

    void rate(int lineNo, std::string_view perChannel, std::string_view nch) {
        metrics.clear();
        const auto r = parseDouble(perChannel);
        const auto n = parseInt(nch);
        if (!r || !n)
            return malformed(lineNo, fmt::format("rate \"{}\" on \"{}\" channels is not a number", perChannel, nch));
        const auto timer = Rate::timer(*r, *n);
        if (!timer)
            return malformed(lineNo, fmt::format("no sample timer for rate {} on {} channels", perChannel, nch));
        metrics["tps"] = timer->tps;
        metrics["ttop"] = timer->ttop;
    }

    void expect(int lineNo, std::string_view key, std::string_view wantWord, std::string_view tolWord) {
        // A wanted word that does not parse becomes infinity, which no finite metric meets within
        // a finite tolerance.
        const double want = parseDouble(wantWord).value_or(INFINITY);
        const auto tol = parseDouble(tolWord);
        // Every comparison with a NaN tolerance is false, so it is reported as a malformed line
        // rather than as a wrong value.
        if (!tol || std::isnan(*tol))
            return malformed(lineNo, fmt::format("tolerance \"{}\" is not a number", tolWord));
        const auto it = metrics.find(std::string(key));
        const std::optional<double> got = it == metrics.end() ? std::nullopt : std::optional(it->second);

        bool ok = false;
        if (key == "rejected_min") {
            // A lower bound, not a match: the tolerance must parse but is not used, and a missing
            // metric counts as 0.
            ok = got.value_or(0) >= want;
        } else if (key == "phase" && got) {
            // Phases wrap: -179 and 179 are 2 degrees apart.
            ok = std::abs(std::remainder(*got - want, 360.0)) <= *tol;
        } else {
            // The equality test is for infinities: inf - inf is NaN, which is within no tolerance.
            // A metric that is absent fails.
            ok = got && (std::abs(*got - want) <= *tol || *got == want);
        }
        if (ok) {
            ++pass;
            return;
        }
        ++fail;
        out +=
            fmt::format("FAIL  {}: {} = {}, want {} ± {}\n", name, key, got ? number(*got) : "nil", wantWord, tolWord);
    }

    void fixedChecks() {
        auto check = [&](bool ok, std::string_view what) {
            if (ok) {
                ++pass;
            } else {
                ++fail;
                out += fmt::format("FAIL  {}\n", what);
            }
        };
        check(Units::eng(0.0145, "V", 3) == "14.5 mV" && Units::eng(20000, "S/s", 3) == "20.0 kS/s", "units");
        // 999.97 rounds to 1000 at three digits, so the prefix has to step up as well, while 0.994
        // stays below the boundary.
        check(Units::eng(999.97, "Hz", 3) == "1.00 kHz" && Units::eng(0.994, "V", 3) == "994 mV" &&
                  Units::eng(9.996, "V", 3) == "10.0 V",
              "units keep their width across a rounding boundary");
        // Four decades of three steps each, plus the closing 1, make 13.
        check(Units::ladder(1e-4, 1).size() == 13, "1-2-5 timebase ladder");
    }
};

}  // namespace

std::string number(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Plain decimals between 1e-4 and 2^53, exponents outside, as a reader of logs expects.
    const double a = std::abs(value);
    // Zero is kept out of the exponent form, so it prints as "0.0".
    const bool sci = a != 0 && (a < 1e-4 || a >= 9007199254740992.0);
    char buf[64];
    const auto res =
        std::to_chars(buf, buf + sizeof buf, value, sci ? std::chars_format::scientific : std::chars_format::fixed);
    // to_chars writes no terminating zero; `res.ptr` marks the end of the text.
    std::string s(buf, res.ptr);
    if (!sci && s.find('.') == std::string::npos) s += ".0";
    return s;
}

int run(const std::string& path, std::string& out) {
    const auto text = readVectors(path);
    // An unreadable file is one failure, so the self-test cannot pass without its vectors.
    if (!text) {
        out += fmt::format("FAIL  no vectors at {}: run protocol/make_vectors\n", path);
        return 1;
    }
    return replay(*text, out);
}

int replay(std::string_view text, std::string& out) {
    Run r(out);
    int lineNo = 0;
    std::size_t at = 0;
    // Text ending in a line feed leaves one empty piece at the end, which is skipped. Blank lines
    // are skipped too but still counted, so reported numbers match the file.
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        ++lineNo;
        const std::string_view line(text.data() + at, end - at);
        if (!line.empty()) r.line(lineNo, line);
        at = end + 1;
    }
    // These run whatever the file holds, and count in the same totals: 2 failures beside 8 passes
    // read "2 of 10".
    r.fixedChecks();
    if (r.fail == 0)
        out += fmt::format("SELFTEST PASS ({} checks)\n", r.pass);
    else
        out += fmt::format("SELFTEST FAIL ({} of {})\n", r.fail, r.fail + r.pass);
    return r.fail;
}

int run() {
    std::string out;
    const int fails = run(vectorsPath(), out);
    // Plain stdio: fmt::print throws when standard output cannot be written (closed, or a full
    // disk), and the status must still come back.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    // An exit status keeps only 8 bits: 256 failures must not read as success.
    return std::min(fails, 255);
}

}  // namespace SelfTest
