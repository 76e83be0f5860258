#include "board.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "analysis/rate.hpp"
#include "protocol/commands.hpp"
#include "protocol/frame.hpp"
#include "simboard/command_line.hpp"

namespace boardsim {

namespace {

constexpr double byteSeconds = 10.0 / 1'000'000;  // 8N1 at 1 000 000 baud
// Above this many samples per second the firmware runs the converter on a faster clock.
constexpr double fastAdcAbove = 9600;

/// "2.1", "2.10", "3.0": 2.1 or later.
bool from21(std::string_view version) {
    const auto dot = version.find('.');
    if (dot == std::string_view::npos) return false;
    const auto major = simboard::number<int>(version.substr(0, dot));
    const auto minor = simboard::number<int>(version.substr(dot + 1));
    return major && minor && (*major > 2 || (*major == 2 && *minor >= 1));
}

}  // namespace

std::array<Signal, 16> BoardConfig::defaultSignals() { return simboard::defaultSignals(); }

std::complex<double> Dut::at(double f) const {
    const std::complex<double> roll = 1.0 / std::complex<double>(1, f / fc);
    return kind == Kind::amp ? gain * roll : roll;
}

std::optional<Dut> Dut::parse(std::string_view text) {
    const auto parts = simboard::split(text, ':');
    Dut d;
    if (parts.size() == 2 && parts[0] == "lowpass") {
        d.kind = Kind::lowpass;
        const auto fc = simboard::number<double>(parts[1]);
        if (!fc || !(*fc > 0) || !std::isfinite(*fc)) return std::nullopt;
        d.fc = *fc;
        return d;
    }
    if (parts.size() == 3 && parts[0] == "amp") {
        d.kind = Kind::amp;
        const auto g = simboard::number<double>(parts[1]);
        const auto fc = simboard::number<double>(parts[2]);
        if (!g || !std::isfinite(*g) || !fc || !(*fc > 0) || !std::isfinite(*fc)) return std::nullopt;
        d.gain = *g;
        d.fc = *fc;
        return d;
    }
    return std::nullopt;
}

Board::Board(BoardConfig config) : cfg_(std::move(config)), v21_(from21(cfg_.version)), rng_(cfg_.seed) {
    outputsChanged();
}

int Board::reportedMv() const { return static_cast<int>(std::lround(cfg_.vccMv * bandgapMv_ / 1100.0)); }

void Board::outputsChanged() {
    constexpr double rail = 5.0;
    // Harmonics above this are far under a count after the filter and the device.
    constexpr int mostHarmonics = 40;
    stim_.clear();
    dutOut_.clear();
    stimDc_ = 0;
    if (genOn_) {
        // D10's PWM averages to offset + amp/2 * shape, smoothed by two 220 ohm / 470 nF sections.
        stimDc_ = rail * genOffset_;
        const double half = rail * genAmp_ / 2;
        constexpr double rc = 220 * 470e-9;
        const auto filter = [&](double f) {
            const double x = 2 * std::numbers::pi * f * rc;
            return 1.0 / std::complex<double>(1 - x * x, 3 * x);
        };
        const auto add = [&](double f, double a, double phase) {
            const std::complex<double> h = filter(f);
            stim_.push_back({f, a * std::abs(h), phase + std::arg(h)});
        };
        const double pi = std::numbers::pi;
        if (genShape_ == 'T') {
            for (int k = 1; k <= mostHarmonics; k += 2)
                add(k * genFreq_, half * 8 / (pi * pi * k * k), pi);  // rises from -1 at the period's start
        } else if (genShape_ == 'W') {
            for (int k = 1; k <= mostHarmonics; ++k) add(k * genFreq_, half * 2 / (pi * k), pi / 2);  // 2p - 1
        } else {
            add(genFreq_, half, -pi / 2);  // sin(w t) = cos(w t - pi/2)
        }
    } else if (sqOn_) {
        // 0 V / 5 V at the duty: 5 d + sum of (10 / (pi k)) sin(pi k d) cos(w k t - pi k d).
        stimDc_ = rail * sqDuty_;
        for (int k = 1; k <= mostHarmonics; ++k) {
            const double pk = std::numbers::pi * k;
            stim_.push_back({k * sqFreq_, 2 * rail / pk * std::sin(pk * sqDuty_), -pk * sqDuty_});
        }
    }
    if (!cfg_.dut) return;
    const Dut& d = *cfg_.dut;
    // A low-pass passes the level; an amplifier is AC-coupled and sits at mid-rail.
    dutDc_ = d.kind == Dut::Kind::amp ? rail / 2 : stimDc_;
    for (const Line& l : stim_) {
        const std::complex<double> h = d.at(l.freq);
        dutOut_.push_back({l.freq, l.amp * std::abs(h), l.phase + std::arg(h)});
    }
}

double Board::volts(int pin, double t) const {
    if (!cfg_.dut || pin > 1) return cfg_.signals[static_cast<std::size_t>(pin)].at(t);
    const auto& lines = pin == 0 ? stim_ : dutOut_;
    double v = pin == 0 ? stimDc_ : dutDc_;
    for (const Line& l : lines) v += l.amp * std::cos(2 * std::numbers::pi * l.freq * t + l.phase);
    // Neither the PWM output nor an amplifier on the USB rail goes past the rails.
    return std::clamp(v, 0.0, 5.0);
}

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
    restart();
    busyUntil_ = now;
    searchFrom_ = 0;
}

std::vector<std::uint8_t> Board::bannerBytes() const {
    std::string line = cfg_.version.empty() ? "ID Tavrel\n" : "ID Tavrel " + cfg_.version + "\n";
    if (v21_)
        line = "ID Tavrel " + cfg_.version + " VBG " + std::to_string(bandgapMv_) + (calibrated_ ? " CAL" : " UNCAL") +
               "\r\n";
    return {line.begin(), line.end()};
}

std::vector<std::uint8_t> Board::command(std::string_view line, double) {
    if (cfg_.silent) return {};
    if (line == "ID?") return bannerBytes();
    const auto tok = simboard::split(line, ' ');
    if (tok.empty()) return {};
    const std::string_view cmd = tok[0];
    bool changed = false;
    const bool streamed = mode_ == 'L' && running_;
    const std::vector<int> pinsBefore = pins_;
    const double rateBefore = rate_;
    if (cmd == "MODE" && tok.size() >= 2 && tok[1].size() == 1) {
        const char m = tok[1][0];
        if (m == 'V' && tok.size() == 3) {
            if (const auto p = simboard::number<int>(tok[2]); p && *p >= 0 && *p <= 15) {
                vPin_ = *p;
                mode_ = m;
                changed = true;
            }
        } else if (tok.size() == 2 && std::string_view(v21_ ? "SLRDCF" : "SRDCF").find(m) != std::string_view::npos) {
            mode_ = m;
            changed = true;
        }
    } else if (cmd == "CH" && tok.size() == 2) {
        std::vector<int> pins;
        for (auto p : simboard::split(tok[1], ',')) {
            const auto v = simboard::number<int>(p);
            if (!v || *v < 0 || *v > 15) return {};
            pins.push_back(*v);
        }
        if (pins.empty() || pins.size() > 4) return {};
        pins_ = pins;
        changed = true;
    } else if (cmd == "N" && tok.size() == 2) {
        if (const auto v = simboard::number<int>(tok[1]); v && *v > 0) {
            n_ = *v;
            changed = true;
        }
    } else if (cmd == "RATE" && tok.size() == 2) {
        if (const auto v = simboard::number<double>(tok[1]); v && *v > 0) {
            rate_ = *v;
            changed = true;
        }
    } else if (cmd == "TRIG" && tok.size() == 7) {
        const auto ch = simboard::number<int>(tok[1]);
        const auto level = simboard::number<int>(tok[3]);
        const auto pre = simboard::number<int>(tok[6]);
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
    } else if (cmd == "GEN" && (tok.size() == 2 || tok.size() == 5)) {
        if (tok.size() == 2 && tok[1] == "0") {
            genOn_ = false;
        } else if (tok.size() == 5) {
            const auto f = simboard::number<double>(tok[1]);
            const auto amp = simboard::number<double>(tok[2]);
            const auto ofs = simboard::number<double>(tok[4]);
            if (v21_ && f && amp && ofs && tok[3].size() == 1 && !Commands::generatorPossible(*f, *amp, *ofs)) {
                genOn_ = false;  // never the old signal under a setting the pin cannot make
            } else if (f && *f > 0 && amp && ofs && tok[3].size() == 1) {
                genOn_ = true;
                genFreq_ = *f;
                genAmp_ = std::clamp(*amp, 0.0, 1.0);
                genShape_ = tok[3][0];
                genOffset_ = std::clamp(*ofs, 0.0, 1.0);
            }
        }
        outputsChanged();
    } else if (cmd == "SQ" && (tok.size() == 2 || tok.size() == 3)) {
        if (tok.size() == 2 && tok[1] == "0") {
            sqOn_ = false;
        } else if (tok.size() == 3) {
            const auto f = simboard::number<double>(tok[1]);
            const auto duty = simboard::number<double>(tok[2]);
            if (v21_ && f && duty && !Commands::squarePossible(*f, *duty)) {
                sqOn_ = false;
            } else if (f && *f > 0 && duty) {
                sqOn_ = true;
                sqFreq_ = *f;
                sqDuty_ = std::clamp(*duty, 0.0, 1.0);
            }
        }
        outputsChanged();
    } else if (cmd == "VBG" && tok.size() == 2 && v21_) {
        if (const auto mv = simboard::number<int>(tok[1]); mv && *mv >= 1000 && *mv <= 1200) {
            bandgapMv_ = *mv;
            calibrated_ = true;
        }
    }
    // The outputs run on their own timers: changing them does not restart a capture. A stream goes
    // on through lines that leave its channels and rate as they are, as the firmware's does.
    const bool goesOn = streamed && mode_ == 'L' && running_ && pins_ == pinsBefore && rate_ == rateBefore;
    if (changed && !goesOn) {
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
    const double dt = tm->period();                      // one sample, any channel
    const double dtc = dt * nch;                         // one channel's sample period
    const int m = std::clamp(n * pre_ / 100, 0, n - 1);  // pre-trigger samples per channel
    const int c = std::min(trigCh_, nch - 1);
    const int trigPos = m * nch + c;
    // How long auto waits for an edge: 100 ms from 2.1 on, about two captures before.
    const double window = v21_ ? 0.1 : std::max(0.1, 2.0 * n * dtc);
    const long steps = std::clamp(static_cast<long>(window / dtc), 1L, 400'000L);

    const int trigPin = pins_[static_cast<std::size_t>(c)];
    const auto sampleAt = [&](long k) { return counts(volts(trigPin, t0 + (m + k) * dtc + c * dt)); };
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
        flags |= Frame::flagFreeRun;
    } else {
        searchFrom_ = t0 + steps * dtc;  // normal and single wait on; look again when that time has come
        return std::nullopt;
    }

    const double tStart = tTrig - trigPos * dt;
    std::vector<std::uint16_t> raw(static_cast<std::size_t>(nch * n));
    bool clip = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const int pin = pins_[i % static_cast<std::size_t>(nch)];
        const Signal& s = cfg_.signals[static_cast<std::size_t>(pin)];
        const double v = volts(pin, tStart + static_cast<double>(i) * dt) + s.noise * gauss_(rng_);
        raw[i] = counts(v);
        clip = clip || raw[i] == 0 || raw[i] == 1023;
    }
    if (clip) flags |= Frame::flagClip;
    if (1.0 / dt > fastAdcAbove) flags |= Frame::flagFastAdc;
    Pending p;
    p.bytes = Frame::encode(seq_++, flags, pins_, 0, tm->tps, tm->ttop, trigPos, reportedMv(), raw);
    p.at = tStart + static_cast<double>(raw.size()) * dt + static_cast<double>(p.bytes.size()) * byteSeconds;
    p.single = trigMode_ == 'S';
    return p;
}

std::optional<Board::Pending> Board::planStream(double now) {
    const int nch = static_cast<int>(pins_.size());
    const std::optional<Rate::Timer> tm = Rate::timer(rate_, nch);
    if (!tm) return std::nullopt;
    const double dt = tm->period();
    if (!streamNext_) {
        streamNext_ = std::max(now, busyUntil_);
        streamContinues_ = false;
    }
    const int most = 120 - 120 % nch;
    int k = static_cast<int>(0.02 / dt);
    k = std::clamp(k - k % nch, nch, most);
    std::vector<std::uint16_t> raw(static_cast<std::size_t>(k));
    bool clip = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const int pin = pins_[i % static_cast<std::size_t>(nch)];
        const Signal& s = cfg_.signals[static_cast<std::size_t>(pin)];
        raw[i] = counts(volts(pin, *streamNext_ + static_cast<double>(i) * dt) + s.noise * gauss_(rng_));
        clip = clip || raw[i] == 0 || raw[i] == 1023;
    }
    std::uint8_t flags = Frame::flagStreamed;
    if (streamContinues_) flags |= Frame::flagContinues;
    if (clip) flags |= Frame::flagClip;
    if (1.0 / dt > fastAdcAbove) flags |= Frame::flagFastAdc;
    Pending p;
    p.bytes = Frame::encode(seq_++, flags, pins_, 0, tm->tps, tm->ttop, 0, reportedMv(), raw);
    // The block goes out once its last reading is taken and the line is free.
    const double taken = *streamNext_ + k * dt;
    p.at = std::max(taken, busyUntil_) + static_cast<double>(p.bytes.size()) * byteSeconds;
    streamNext_ = taken;
    streamContinues_ = true;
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
            raw = counts(sum / 16);
            // Worked out from the rail the board believes in, as the firmware does.
            value = sum / 16 * bandgapMv_ / 1100.0;
            range = static_cast<std::uint8_t>(vPin_);
            if (value > cfg_.vccMv / 1000.0) flags |= DmmReading::flagOver;
            break;
        }
        case 'R':
            if (cfg_.ohms < 0 || cfg_.ohms > 2e6)
                flags |= DmmReading::flagOver;
            else
                value = jitter(cfg_.ohms);
            range = cfg_.ohms < 1000 ? 0 : cfg_.ohms < 20000 ? 1 : 2;
            break;
        case 'D':
            if (cfg_.diodeV < 0)
                flags |= DmmReading::flagOver;
            else
                value = jitter(cfg_.diodeV);
            break;
        case 'C':
            if (cfg_.farads < 0 || cfg_.farads > 4e-3)
                flags |= DmmReading::flagOver;
            else if (cfg_.farads < 90e-9)
                flags |= DmmReading::flagUnder;
            else
                value = jitter(cfg_.farads);
            range = cfg_.farads > 1e-5 ? 0 : 1;
            break;
        case 'F':
            if (cfg_.counterHz <= 0)
                flags |= DmmReading::flagUnder;
            else
                value = std::round(jitter(cfg_.counterHz));
            break;
        default:
            break;
    }
    return DmmReading::encode(static_cast<std::uint8_t>(mode_), range, flags, static_cast<float>(value), raw,
                              static_cast<std::uint16_t>(reportedMv()));
}

void Board::plan(double now) {
    if (!running_ || cfg_.silent || pending_) return;
    if (mode_ == 'L') {
        pending_ = planStream(now);
        return;
    }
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
