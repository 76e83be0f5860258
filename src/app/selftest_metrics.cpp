// What the self-test measures of one recorded byte stream: the same parser and measurements the
// program uses, so a vector checks the program's own arithmetic.
#include "app/selftest.hpp"

#include <variant>

#include "analysis/measure.hpp"
#include "protocol/frame_parser.hpp"

namespace SelfTest {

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
    if (const auto g = Measure::gain(a, b)) m["gain"] = *g;
    if (const auto p = Measure::phase(a, b)) m["phase"] = *p;
    if (b.thd) m["thd1"] = *b.thd;
    return m;
}

}  // namespace SelfTest
