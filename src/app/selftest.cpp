#include "app/selftest.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "analysis/measure.hpp"
#include "analysis/rate.hpp"
#include "analysis/units.hpp"
#include "protocol/frame_parser.hpp"

namespace SelfTest {
namespace {

std::optional<std::string> readFile(const std::string& path) {
    // Only a regular file: a folder cannot be read, and a pipe could keep the self-test waiting.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    std::string text;
    char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::nullopt;
    return text;
}

bool isUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1Fu;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0Fu;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07u;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = cp << 6 | (cc & 0x3Fu);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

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
    std::map<std::string, double> metrics;

    void malformed(int lineNo, std::string_view why) {
        ++fail;
        out += fmt::format("FAIL  line {}: {}\n", lineNo, why);
    }

    void line(int lineNo, std::string_view text) {
        if (text.starts_with('#')) return;
        const auto w = words(text);
        if (w.empty()) return;
        const std::string_view kind = w[0];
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
            bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
        }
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
        const double want = parseDouble(wantWord).value_or(INFINITY);
        const auto tol = parseDouble(tolWord);
        if (!tol || std::isnan(*tol))
            return malformed(lineNo, fmt::format("tolerance \"{}\" is not a number", tolWord));
        const auto it = metrics.find(std::string(key));
        const std::optional<double> got = it == metrics.end() ? std::nullopt : std::optional(it->second);

        bool ok = false;
        if (key == "rejected_min") {
            ok = got.value_or(0) >= want;
        } else if (key == "phase" && got) {
            // Phases wrap: -179 and 179 are 2 degrees apart.
            ok = std::abs(std::remainder(*got - want, 360.0)) <= *tol;
        } else {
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
        check(Units::eng(999.97, "Hz", 3) == "1.00 kHz" && Units::eng(0.994, "V", 3) == "994 mV" &&
                  Units::eng(9.996, "V", 3) == "10.0 V",
              "units keep their width across a rounding boundary");
        check(Units::ladder(1e-4, 1).size() == 13, "1-2-5 timebase ladder");
    }
};

}  // namespace

std::string vectorsPath(const std::string& source, const std::string& executable) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(source, ec)) return source;
    // An installed program keeps its copy beside the other shared data: bin/../share/tavrel.
    const std::filesystem::path installed =
        std::filesystem::path(executable).parent_path().parent_path() / "share" / "tavrel" / "vectors.txt";
    if (!executable.empty() && std::filesystem::is_regular_file(installed, ec)) return installed.string();
    return source;
}

std::string vectorsPath() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return vectorsPath(TAVREL_VECTORS_PATH, ec ? std::string() : exe.string());
}

std::string number(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Plain decimals between 1e-4 and 2^53, exponents outside, as a reader of logs expects.
    const double a = std::abs(value);
    const bool sci = a != 0 && (a < 1e-4 || a >= 9007199254740992.0);
    char buf[64];
    const auto res =
        std::to_chars(buf, buf + sizeof buf, value, sci ? std::chars_format::scientific : std::chars_format::fixed);
    std::string s(buf, res.ptr);
    if (!sci && s.find('.') == std::string::npos) s += ".0";
    return s;
}

std::map<std::string, double> metrics(std::span<const std::uint8_t> stream) {
    FrameParser parser;
    const auto packets = parser.feed(stream);
    const Frame* last = nullptr;
    const DmmReading* reading = nullptr;
    int frames = 0;
    for (const auto& p : packets) {
        if (const auto* f = std::get_if<Frame>(&p)) {
            ++frames;
            last = f;
        } else {
            reading = &std::get<DmmReading>(p);
        }
    }

    std::map<std::string, double> m;
    m["frames"] = frames;
    m["rejected_min"] = static_cast<double>(parser.rejected());
    if (reading) {
        m["dmm_mode"] = reading->mode < 128 ? static_cast<double>(reading->mode) : 0;
        m["dmm_value"] = reading->value;
        m["dmm_flags"] = reading->flags;
    }
    if (!last) return m;

    const Trace c0 = last->channel(0);
    const Stats s = Measure::stats(c0.t, c0.v);
    if (s.freq) m["freq0"] = *s.freq;
    m["vpp0"] = s.max - s.min;
    m["mean0"] = s.mean;
    m["rms0"] = s.rms;
    m["acrms0"] = s.acRms;
    if (s.duty) m["duty0"] = *s.duty;
    if (s.rise) m["rise0"] = *s.rise;

    if (last->nch() < 2) return m;
    const auto w = Measure::window(c0.t, c0.v);
    if (!w) return m;
    // Both slots fitted at one frequency over one span, so amplitudes and phases compare.
    const Trace c1 = last->channel(1);
    const std::pair span{w->t0, w->t1};
    const Stats a = Measure::stats(c0.t, c0.v, w->f, span);
    const Stats b = Measure::stats(c1.t, c1.v, w->f, span);
    if (a.fundPk && b.fundPk && *a.fundPk > 0) m["gain"] = *b.fundPk / *a.fundPk;
    if (a.fundPhase && b.fundPhase)
        m["phase"] = std::remainder((*b.fundPhase - *a.fundPhase) * 180 / std::numbers::pi, 360.0);
    if (b.thd) m["thd1"] = *b.thd;
    return m;
}

int run(const std::string& path, std::string& out) {
    const auto text = readFile(path);
    if (!text || !isUtf8(*text)) {
        out += fmt::format("FAIL  no vectors at {}: run protocol/make_vectors\n", path);
        return 1;
    }
    Run r(out);
    int lineNo = 0;
    std::size_t at = 0;
    while (at <= text->size()) {
        const std::size_t end = std::min(text->find('\n', at), text->size());
        ++lineNo;
        const std::string_view line(text->data() + at, end - at);
        if (!line.empty()) r.line(lineNo, line);
        at = end + 1;
    }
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
