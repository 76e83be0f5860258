/*
 * Converts the oscilloscope's settings to JSON text and back, and refuses text that does not hold
 * a complete set within its limits. encode writes one member per setting beside a format mark and
 * a version; decode checks those two first, then fetches each setting by the same key through a
 * Reader. The Reader carries the first problem along, so the reads stand in a plain row and one
 * check at the end decides. Their order still matters in one place: the pins come before trigCh,
 * whose upper limit depends on them. Members under unknown keys are ignored, since nothing looks
 * for them.
 */
#include "scope/setup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "protocol/commands.hpp"
#include "scope/limits.hpp"
#include "scope/scope.hpp"

namespace {

using Json = nlohmann::json;
using Commands::maxOutputHz;
using Commands::maxTrigLevel;

/// The list entry within rounding of d: a file written by hand with 5e-4 for 0.0005 still opens,
/// and the model gets exactly the list's value.
std::optional<double> onLadder(const std::vector<double>& list, double d) {
    // The tolerance is relative, so it suits small and large steps alike: at 0.0005 it is 5e-13,
    // and 0.00050001, which is 1e-8 off, is refused.
    for (double t : list)
        if (std::abs(d - t) <= 1e-9 * t) return t;
    return std::nullopt;
}

/// Reads members one by one and keeps the first problem; after a problem every read is a no-op,
/// so the caller checks once at the end and nothing from a refused file is used.
class Reader {
public:
    explicit Reader(const Json& j) : j_(j) {}

    bool ok() const { return problem.empty(); }

    // The gate for every read: null after an earlier problem as well as for a missing key. Callers
    // just return on null, which is what keeps the first message from being overwritten. The
    // pointer leads into the parsed document.
    const Json* member(const char* key) {
        if (!ok()) return nullptr;
        const auto it = j_.find(key);
        if (it == j_.end()) {
            problem = fmt::format("\"{}\" is missing", key);
            return nullptr;
        }
        return &*it;
    }

    // loOpen and hiOpen exclude the end itself: with lo 0 and loOpen, 0 is refused and anything
    // above it passes. On a refusal out keeps its value.
    void number(const char* key, double& out, double lo, double hi, bool loOpen = false, bool hiOpen = false) {
        const Json* v = member(key);
        if (!v) return;
        const auto d = asNumber(*v);
        if (!d) {
            problem = fmt::format("\"{}\" is not a number", key);
            return;
        }
        // inRange includes the upper end, so an open one needs the extra test: a value equal to hi
        // passes the first and fails the second.
        if (!inRange(*d, lo, hi, loOpen) || (hiOpen && !(*d < hi))) {
            problem = !loOpen && !hiOpen ? fmt::format("\"{}\" {} is out of range ({} to {})", key, *d, lo, hi)
                                         : fmt::format("\"{}\" {} is out of range ({} {}, {} {})", key, *d,
                                                       loOpen ? "above" : "from", lo, hiOpen ? "below" : "at most", hi);
            return;
        }
        out = *d;
    }

    /// A list of numbers each of which must be one of the ladder's steps; takes the steps' exact values.
    template <std::size_t N>
    void steps(const char* key, std::array<double, N>& out, const std::vector<double>& ladder, const char* what) {
        entries(
            key, out, [&](double d) { return onLadder(ladder, d); }, fmt::format("is not one of the {}", what));
    }

    template <std::size_t N>
    void numbers(const char* key, std::array<double, N>& out, double lo, double hi, bool loOpen = false) {
        // An empty answer is how the lambda tells entries to refuse the value.
        entries(
            key, out, [&](double d) { return inRange(d, lo, hi, loOpen) ? std::optional(d) : std::nullopt; },
            "is out of range");
    }

    /// A list of N numbers, each taken as `take` answers for it, or refused with `refusal`.
    template <std::size_t N, class Take>
    void entries(const char* key, std::array<double, N>& out, Take take, const std::string& refusal) {
        const Json* v = member(key);
        if (!v) return;
        if (!v->is_array() || v->size() != N) {
            problem = fmt::format("\"{}\" is not a list of {} numbers", key, N);
            return;
        }
        // Entries ahead of a bad one are already in out when this returns, so the array counts
        // only while ok() holds.
        for (std::size_t i = 0; i < N; ++i) {
            const auto d = asNumber((*v)[i]);
            const std::optional<double> taken = d ? take(*d) : std::nullopt;
            if (!taken) {
                // Positions are told from 1: a bad second value is "entry 2".
                problem = d ? fmt::format("\"{}\" entry {} ({}) {}", key, i + 1, *d, refusal)
                            : fmt::format("\"{}\" entry {} is not a number", key, i + 1);
                return;
            }
            out[i] = *taken;
        }
    }

    /// The key's whole number; absent when the key is missing or holds something else (then said).
    std::optional<long long> wholeNumber(const char* key) {
        const Json* v = member(key);
        if (!v) return std::nullopt;
        // Goes by the JSON type, not the value: 4.0 is parsed as a floating-point number and
        // refused, though it is whole.
        if (!v->is_number_integer()) {
            problem = fmt::format("\"{}\" is not a whole number", key);
            return std::nullopt;
        }
        return v->get<long long>();
    }

    void integer(const char* key, int& out, int lo, int hi) {
        const std::optional<long long> n = wholeNumber(key);
        if (!n) return;
        const long long i = *n;
        // Compared before narrowing to int: 4294967297 would otherwise turn into 1 and pass as a
        // channel.
        if (i < lo || i > hi) {
            problem = fmt::format("\"{}\" {} is out of range ({} to {})", key, i, lo, hi);
            return;
        }
        out = static_cast<int>(i);
    }

    void boolean(const char* key, bool& out) {
        const Json* v = member(key);
        if (!v) return;
        if (!v->is_boolean()) {
            problem = fmt::format("\"{}\" is not true or false", key);
            return;
        }
        out = v->get<bool>();
    }

    template <std::size_t N>
    void integerChoice(const char* key, int& out, const std::array<int, N>& allowed) {
        const std::optional<long long> n = wholeNumber(key);
        if (!n) return;
        const long long i = *n;
        // Also compared at full width, so a large number cannot wrap onto an allowed one.
        if (std::find(allowed.begin(), allowed.end(), i) == allowed.end()) {
            problem = fmt::format("\"{}\" {} is not one of {}", key, i, fmt::join(allowed, ", "));
            return;
        }
        out = static_cast<int>(i);
    }

    template <std::size_t N>
    void booleans(const char* key, std::array<bool, N>& out) {
        const Json* v = member(key);
        if (!v) return;
        // The list test comes first because the element test relies on it. All elements are
        // checked before the first is written, so unlike in entries a refused list leaves out
        // untouched.
        if (!v->is_array() || v->size() != N ||
            !std::all_of(v->begin(), v->end(), [](const Json& e) { return e.is_boolean(); })) {
            problem = fmt::format("\"{}\" is not a list of {} true/false values", key, N);
            return;
        }
        for (std::size_t i = 0; i < N; ++i) out[i] = (*v)[i].get<bool>();
    }

    void choice(const char* key, std::string& out, std::initializer_list<const char*> allowed) {
        const Json* v = member(key);
        if (!v) return;
        if (!v->is_string()) {
            problem = fmt::format("\"{}\" is not a text", key);
            return;
        }
        const auto& s = v->get_ref<const std::string&>();
        // The match is exact, case included: "a" does not pass for "A".
        for (const char* a : allowed)
            if (s == a) {
                out = s;
                return;
            }
        problem = fmt::format("\"{}\" \"{}\" is not one of {}", key, s, fmt::join(allowed, ", "));
    }

    // Empty means no problem so far. Public because decode records its own findings here, and
    // those stop the later reads just as the Reader's own do.
    std::string problem;

private:
    static std::optional<double> asNumber(const Json& v) {
        // Integers count as numbers too, so a file may say 1 for 1.0.
        if (!v.is_number()) return std::nullopt;
        const double d = v.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return d;
    }
    static bool inRange(double d, double lo, double hi, bool loOpen) { return (loOpen ? d > lo : d >= lo) && d <= hi; }

    // Only a reference: the parsed document must outlive the Reader.
    const Json& j_;
};

}  // namespace

namespace SetupCodec {

// Each key has its counterpart in decode, which refuses a file that lacks one. A new setting
// therefore goes into both, and if decode requires it, files saved before will no longer open.
std::string encode(const Setup& s) {
    Json j = Json::object();
    j["format"] = format;
    j["version"] = version;
    j["pins"] = s.pins;
    j["vdiv"] = s.vdiv;
    j["offset"] = s.offset;
    j["ac"] = s.ac;
    j["tdiv"] = s.tdiv;
    j["trigCh"] = s.trigCh;
    j["trigRising"] = s.trigRising;
    j["trigLevel"] = s.trigLevel;
    j["trigMode"] = s.trigMode;
    j["average"] = s.average;
    j["xy"] = s.xy;
    j["cursors"] = s.cursors;
    j["curT"] = s.curT;
    j["curV"] = s.curV;
    j["genOn"] = s.genOn;
    j["genShape"] = s.genShape;
    j["genFreq"] = s.genFreq;
    j["genAmp"] = s.genAmp;
    j["genOffset"] = s.genOffset;
    j["sqOn"] = s.sqOn;
    j["sqFreq"] = s.sqFreq;
    j["sqDuty"] = s.sqDuty;
    j["ampRs"] = s.ampRs;
    j["ampRL1"] = s.ampRL1;
    j["ampRL2"] = s.ampRL2;
    // nlohmann writes numbers in the shortest form that reads back exactly, with "." always.
    return j.dump(2) + "\n";
}

// Gives either a setup with an empty problem or no setup with the reason, and never a partly read
// one.
SetupRead decode(std::string_view text) {
    // The last argument turns exceptions off: broken syntax comes back as a discarded value,
    // tested next.
    const Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return {std::nullopt, "not a setup file (no JSON object)"};
    const auto f = j.find("format");
    // The type is tested before get_ref, which throws on anything but a string.
    if (f == j.end() || !f->is_string() || f->get_ref<const std::string&>() != format)
        return {std::nullopt, "not a Tavrel setup file"};
    const auto v = j.find("version");
    if (v == j.end() || !v->is_number_integer() || v->get<long long>() < 1)
        return {std::nullopt, "the setup has no valid version"};
    // Versions from 1 up to the current one all go through the same reads below.
    if (v->get<long long>() > version)
        return {std::nullopt,
                fmt::format("setup version {} is newer than this program reads ({})", v->get<long long>(), version)};

    Setup s;
    Reader r(j);
    if (const Json* p = r.member("pins")) {
        // Worked out first so that the element test runs only on a list of the right length.
        const bool shape = p->is_array() && !p->empty() && p->size() <= 4;
        const bool valid = shape && std::all_of(p->begin(), p->end(), [](const Json& e) {
                               return e.is_number_integer() && e.get<long long>() >= 0 && e.get<long long>() <= 15;
                           });
        if (!valid)
            r.problem = "\"pins\" is not a list of 1 to 4 pin numbers 0 to 15";
        else
            for (const Json& e : *p) {
                const int pin = static_cast<int>(e.get<long long>());
                // Two channels on one pin are not something the panel sets up.
                if (std::find(s.pins.begin(), s.pins.end(), pin) != s.pins.end()) {
                    // For [0, 1, 0] the third entry finds the first already taken, and the message
                    // names A0.
                    r.problem = fmt::format("\"pins\" names A{} twice", pin);
                    break;
                }
                s.pins.push_back(pin);
            }
    }
    r.steps("vdiv", s.vdiv, Scope::vdivs(), "volts-per-division steps");
    r.numbers("offset", s.offset, -Limits::maxOffset, Limits::maxOffset);
    r.booleans("ac", s.ac);
    // Only a coarse range, to have a positive number; the ladder check below decides.
    r.number("tdiv", s.tdiv, 0, 1e6, true);
    // This check writes the problem itself, so it must not run after a failure: it would replace
    // the first message with one about a tdiv that was never read.
    if (r.ok()) {
        if (const auto t = onLadder(Scope::timebases(), s.tdiv))
            s.tdiv = *t;
        else
            r.problem = fmt::format("\"tdiv\" {} is not one of the timebases", s.tdiv);
    }
    // The last channel's index: two pins allow 0 to 1. If the pins were refused the list may be
    // empty, and the limit then stays at 0 instead of -1.
    r.integer("trigCh", s.trigCh, 0, s.pins.empty() ? 0 : static_cast<int>(s.pins.size()) - 1);
    r.boolean("trigRising", s.trigRising);
    r.number("trigLevel", s.trigLevel, 0, maxTrigLevel);
    r.choice("trigMode", s.trigMode, {"A", "N", "S"});
    r.integerChoice("average", s.average, Limits::averages);
    r.boolean("xy", s.xy);
    r.boolean("cursors", s.cursors);
    r.numbers("curT", s.curT, 0, 10);
    r.numbers("curV", s.curV, 0, 8);
    r.boolean("genOn", s.genOn);
    r.choice("genShape", s.genShape, {"S", "T", "W"});
    // Checked whatever genOn says: a frequency of 0 is refused even with the output off.
    r.number("genFreq", s.genFreq, 0, maxOutputHz, true);
    r.number("genAmp", s.genAmp, 0, 1);
    r.number("genOffset", s.genOffset, 0, 1);
    r.boolean("sqOn", s.sqOn);
    r.number("sqFreq", s.sqFreq, 0, maxOutputHz, true);
    r.number("sqDuty", s.sqDuty, 0, 1);
    // Both ends are open for the resistors: neither 0 nor maxResistor itself is accepted.
    r.number("ampRs", s.ampRs, 0, Limits::maxResistor, true, true);
    r.number("ampRL1", s.ampRL1, 0, Limits::maxResistor, true, true);
    r.number("ampRL2", s.ampRL2, 0, Limits::maxResistor, true, true);
    // The one place where the reads above are judged; after a problem s may be half filled and is
    // dropped.
    if (!r.ok()) return {std::nullopt, r.problem};
    return {s, ""};
}

}  // namespace SetupCodec
