#include "board.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>

#include "analysis/rate.hpp"
#include "protocol/frame.hpp"

namespace boardsim {

namespace {

constexpr double byteSeconds = 10.0 / 1'000'000;  // 8N1 at 1 000 000 baud
// Above this many samples per second the firmware runs the converter on a faster clock.
constexpr double fastAdcAbove = 9600;

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == sep) {
            if (i > start) out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

template <class T>
std::optional<T> parseNum(std::string_view s) {
    T v{};
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

void put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

}  // namespace

std::array<Signal, 16> BoardConfig::defaultSignals() { return boardsim::defaultSignals(); }

Board::Board(BoardConfig config) : cfg_(std::move(config)), rng_(cfg_.seed) {}

void Board::reset(double now) {
    mode_ = 'S';
    vPin_ = 0;
    pins_ = {0};
    n_ = 200;
    rate_ = 10000;
    trigCh_ = 0;
    rising_ = true;
    trigLevel_ = 512;
    trigMode_ = 'A';
    pre_ = 50;
    running_ = false;
    pending_.reset();
    busyUntil_ = now;
    searchFrom_ = 0;
}

std::vector<std::uint8_t> Board::bannerBytes() const {
    const std::string line = cfg_.version.empty() ? "ID Tavrel\n" : "ID Tavrel " + cfg_.version + "\n";
    return {line.begin(), line.end()};
}

std::vector<std::uint8_t> Board::command(std::string_view line, double) {
    if (cfg_.silent) return {};
    if (line == "ID?") return bannerBytes();
    const auto tok = split(line, ' ');
    if (tok.empty()) return {};
    const std::string_view cmd = tok[0];
    bool changed = false;
    if (cmd == "MODE" && tok.size() >= 2 && tok[1].size() == 1) {
        const char m = tok[1][0];
        if (m == 'V' && tok.size() == 3) {
            if (const auto p = parseNum<int>(tok[2]); p && *p >= 0 && *p <= 15) {
                vPin_ = *p;
                mode_ = m;
                changed = true;
            }
        } else if (tok.size() == 2 && std::string_view("SRDCF").find(m) != std::string_view::npos) {
            mode_ = m;
            changed = true;
        }
    } else if (cmd == "CH" && tok.size() == 2) {
        std::vector<int> pins;
        for (auto p : split(tok[1], ',')) {
            const auto v = parseNum<int>(p);
            if (!v || *v < 0 || *v > 15) return {};
            pins.push_back(*v);
        }
        if (pins.empty() || pins.size() > 4) return {};
        pins_ = pins;
        changed = true;
    } else if (cmd == "N" && tok.size() == 2) {
        if (const auto v = parseNum<int>(tok[1]); v && *v > 0) {
            n_ = *v;
            changed = true;
        }
    } else if (cmd == "RATE" && tok.size() == 2) {
        if (const auto v = parseNum<double>(tok[1]); v && *v > 0) {
            rate_ = *v;
            changed = true;
        }
    } else if (cmd == "TRIG" && tok.size() == 7) {
        const auto ch = parseNum<int>(tok[1]);
        const auto level = parseNum<int>(tok[3]);
        const auto pre = parseNum<int>(tok[6]);
        const bool edgeOk = tok[2] == "R" || tok[2] == "F";
        const bool modeOk = tok[5] == "A" || tok[5] == "N" || tok[5] == "S";
        if (ch && *ch >= 0 && *ch <= 3 && level && *level >= 0 && *level <= 1023 && pre && *pre >= 0 && *pre <= 100 &&
            edgeOk && modeOk) {
            trigCh_ = *ch;
            rising_ = tok[2] == "R";
            trigLevel_ = *level;
            trigMode_ = tok[5][0];
            pre_ = *pre;
            changed = true;
        }
    } else if (cmd == "RUN" && tok.size() == 1) {
        running_ = true;
        changed = true;
    } else if (cmd == "STOP" && tok.size() == 1) {
        running_ = false;
        changed = true;
    }
    // "GEN" and "SQ" drive outputs nobody here measures; they are logged and otherwise ignored.
    if (changed) {
        restart();
        searchFrom_ = 0;
    }
    return {};
}

std::uint16_t Board::counts(double volts) {
    const double vcc = cfg_.vccMv / 1000.0;
    return static_cast<std::uint16_t>(std::clamp(std::lround(volts / vcc * 1024.0), 0L, 1023L));
}

std::optional<Board::Pending> Board::planFrame(double t0) {
    const int nch = static_cast<int>(pins_.size());
    const int n = std::min(n_, 1600 / nch);
    const std::optional<Rate::Timer> tm = Rate::timer(rate_, nch);
    if (n <= 0 || !tm) return std::nullopt;
    const double dt = tm->period();  // one sample, any channel
    const double dtc = dt * nch;                                  // one channel's sample period
    const int m = std::clamp(n * pre_ / 100, 0, n - 1);           // pre-trigger samples per channel
    const int c = std::min(trigCh_, nch - 1);
    const int trigPos = m * nch + c;
    const double window = std::max(0.1, 2.0 * n * dtc);  // how long auto waits for an edge
    const long steps = std::clamp(static_cast<long>(window / dtc), 1L, 400'000L);

    const Signal& trig = cfg_.signals[static_cast<std::size_t>(pins_[static_cast<std::size_t>(c)])];
    const auto sampleAt = [&](long k) { return counts(trig.at(t0 + (m + k) * dtc + c * dt)); };
    std::optional<long> found;
    int prev = sampleAt(0);
    for (long k = 1; k <= steps; ++k) {
        const int cur = sampleAt(k);
        if (rising_ ? (prev < trigLevel_ && cur >= trigLevel_) : (prev > trigLevel_ && cur <= trigLevel_)) {
            found = k;
            break;
        }
        prev = cur;
    }

    std::uint8_t flags = 0;
    double tTrig = 0;
    if (found) {
        tTrig = t0 + (m + *found) * dtc + c * dt;
    } else if (trigMode_ == 'A') {
        tTrig = t0 + (m + steps) * dtc + c * dt;
        flags |= 0x01;  // free-running
    } else {
        searchFrom_ = t0 + steps * dtc;  // normal and single wait on; look again when that time has come
        return std::nullopt;
    }

    const double tStart = tTrig - trigPos * dt;
    std::vector<std::uint16_t> raw(static_cast<std::size_t>(nch * n));
    bool clip = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const Signal& s = cfg_.signals[static_cast<std::size_t>(pins_[i % static_cast<std::size_t>(nch)])];
        const double v = s.at(tStart + static_cast<double>(i) * dt) + s.noise * gauss_(rng_);
        raw[i] = counts(v);
        clip = clip || raw[i] == 0 || raw[i] == 1023;
    }
    if (clip) flags |= 0x04;
    if (1.0 / dt > fastAdcAbove) flags |= 0x02;
    Pending p;
    p.bytes = Frame::encode(seq_++, flags, pins_, 0, tm->tps, tm->ttop, trigPos, cfg_.vccMv, raw);
    p.at = tStart + static_cast<double>(raw.size()) * dt + static_cast<double>(p.bytes.size()) * byteSeconds;
    p.single = trigMode_ == 'S';
    return p;
}

std::vector<std::uint8_t> Board::dmmPacket(double t) {
    std::uint8_t range = 0, flags = 0;
    double value = 0;
    std::uint16_t raw = 0;
    const auto jitter = [&](double v) { return v * (1 + 1e-3 * gauss_(rng_)); };
    switch (mode_) {
        case 'V': {
            const Signal& s = cfg_.signals[static_cast<std::size_t>(vPin_)];
            double sum = 0;
            for (int k = 0; k < 16; ++k) sum += s.at(t - k * 1e-3) + s.noise * gauss_(rng_);
            value = sum / 16;
            raw = counts(value);
            range = static_cast<std::uint8_t>(vPin_);
            if (value > cfg_.vccMv / 1000.0) flags |= 0x01;
            break;
        }
        case 'R':
            if (cfg_.ohms < 0 || cfg_.ohms > 2e6)
                flags |= 0x01;
            else
                value = jitter(cfg_.ohms);
            range = cfg_.ohms < 1000 ? 0 : cfg_.ohms < 20000 ? 1 : 2;
            break;
        case 'D':
            if (cfg_.diodeV < 0)
                flags |= 0x01;
            else
                value = jitter(cfg_.diodeV);
            break;
        case 'C':
            if (cfg_.farads < 0 || cfg_.farads > 4e-3)
                flags |= 0x01;
            else if (cfg_.farads < 90e-9)
                flags |= 0x02;
            else
                value = jitter(cfg_.farads);
            range = cfg_.farads > 1e-5 ? 0 : 1;
            break;
        case 'F':
            if (cfg_.counterHz <= 0)
                flags |= 0x02;
            else
                value = std::round(jitter(cfg_.counterHz));
            break;
        default:
            break;
    }
    // Encoded here rather than with the tests' packet helper: the simulator is a tool of its own and
    // is not built against the test fixtures.
    std::vector<std::uint8_t> out{'T', 'V', 'D', 'M', static_cast<std::uint8_t>(mode_), range, flags, 0};
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
    put16(out, bits & 0xFFFF);
    put16(out, bits >> 16);
    put16(out, raw);
    put16(out, static_cast<unsigned>(cfg_.vccMv));
    const auto sum = fletcher16(std::span<const std::uint8_t>(out).subspan(4));
    out.push_back(sum[0]);
    out.push_back(sum[1]);
    return out;
}

void Board::plan(double now) {
    if (!running_ || cfg_.silent || pending_) return;
    if (mode_ == 'S') {
        if (now < searchFrom_) return;
        pending_ = planFrame(std::max(now, busyUntil_));
        return;
    }
    // The multimeter functions report at their own pace; the counter has a 1 s gate.
    const double interval = mode_ == 'V' ? 0.2 : mode_ == 'C' ? 0.5 : mode_ == 'F' ? 1.0 : 0.25;
    Pending p;
    p.at = std::max(now, busyUntil_) + interval;
    p.bytes = dmmPacket(p.at);
    pending_ = std::move(p);
}

std::optional<std::vector<std::uint8_t>> Board::due(double now) {
    plan(now);
    if (!pending_ || now < pending_->at) return std::nullopt;
    Pending p = std::move(*pending_);
    pending_.reset();
    busyUntil_ = p.at;
    if (p.single) running_ = false;
    return std::move(p.bytes);
}

double Board::nextWake(double now) {
    plan(now);
    if (pending_) return pending_->at;
    if (running_ && mode_ == 'S' && searchFrom_ > now) return searchFrom_;
    return now + 1.0;
}

}  // namespace boardsim
