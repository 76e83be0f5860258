#include "board.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "analysis/rate.hpp"
#include "fw_core.hpp"
#include "protocol/frame.hpp"
#include "simboard/command_line.hpp"

namespace boardsim {

namespace {

constexpr double byteSeconds = 10.0 / 1'000'000;  // 8N1 at 1 000 000 baud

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
    rateMilli_ = 10'000'000;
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
    // Before 2.1 the banner was the bare version, which no encoder of today's firmware writes.
    std::string line = cfg_.version.empty() ? "ID Tavrel\n" : "ID Tavrel " + cfg_.version + "\n";
    if (v21_) line = fw::banner(cfg_.version, static_cast<std::uint16_t>(bandgapMv_), calibrated_);
    return {line.begin(), line.end()};
}

bool Board::oldOutput(std::string_view line) {
    const auto tok = simboard::split(line, ' ');
    const bool gen = tok.size() == 5 && tok[0] == "GEN";
    if (!gen && !(tok.size() == 3 && tok[0] == "SQ")) return false;
    const auto f = simboard::number<double>(tok[1]);
    if (gen) {
        const auto amp = simboard::number<double>(tok[2]);
        const auto ofs = simboard::number<double>(tok[4]);
        if (!f || !(*f > 0) || !amp || !ofs) return true;
        genOn_ = true;
        genFreq_ = *f;
        genAmp_ = std::clamp(*amp, 0.0, 1.0);
        genShape_ = tok[3][0];
        genOffset_ = std::clamp(*ofs, 0.0, 1.0);
        return true;
    }
    const auto duty = simboard::number<double>(tok[2]);
    if (!f || !(*f > 0) || !duty) return true;
    sqOn_ = true;
    sqFreq_ = *f;
    sqDuty_ = std::clamp(*duty, 0.0, 1.0);
    return true;
}

std::vector<std::uint8_t> Board::command(std::string_view line, double) {
    if (cfg_.silent) return {};
    const tv_cmd_t cmd = fw::parse(line);
    bool changed = false;
    const bool streamed = mode_ == 'L' && running_;
    const std::vector<int> pinsBefore = pins_;
    const std::uint32_t rateBefore = rateMilli_;
    switch (cmd.kind) {
        case TV_CMD_ID:
            return bannerBytes();
        case TV_CMD_MODE:
            // Before 2.1 there was no stream: such a board dropped "MODE L" as a line it did not know.
            if (cmd.u.mode.letter == 'L' && !v21_) break;
            mode_ = cmd.u.mode.letter;
            if (mode_ == 'V') vPin_ = cmd.u.mode.pin;
            changed = true;
            break;
        case TV_CMD_CH:
            pins_.assign(cmd.u.ch.pins, cmd.u.ch.pins + cmd.u.ch.nch);
            changed = true;
            break;
        case TV_CMD_N:
            n_ = cmd.u.n;
            changed = true;
            break;
        case TV_CMD_RATE:
            rateMilli_ = cmd.u.rate_milli;
            changed = true;
            break;
        case TV_CMD_TRIG:
            // The model looks for the edge on the clean signal (its noise goes only into the captured
            // block), so the hysteresis that guards the firmware against noise has nothing to do here.
            trigCh_ = cmd.u.trig.ch;
            rising_ = cmd.u.trig.rising != 0;
            trigLevel_ = cmd.u.trig.level;
            trigMode_ = cmd.u.trig.mode;
            pre_ = cmd.u.trig.pre;
            changed = true;
            break;
        case TV_CMD_RUN:
            running_ = true;
            changed = true;
            break;
        case TV_CMD_STOP:
            running_ = false;
            changed = true;
            break;
        case TV_CMD_GEN:
            genOn_ = true;
            genFreq_ = cmd.u.gen.freq_centi / 100.0;
            genAmp_ = cmd.u.gen.amp_milli / 1000.0;
            genShape_ = cmd.u.gen.shape;
            genOffset_ = cmd.u.gen.offset_milli / 1000.0;
            outputsChanged();
            break;
        case TV_CMD_SQ:
            sqOn_ = true;
            sqFreq_ = cmd.u.sq.freq_centi / 100.0;
            sqDuty_ = cmd.u.sq.duty_milli / 1000.0;
            outputsChanged();
            break;
        case TV_CMD_GEN_OFF:
        case TV_CMD_SQ_OFF:
            // From 2.1 on the firmware switches off an output asked for what it cannot make, so that
            // the pin never goes on with its old signal; a 2.0 board knew no limits and made what
            // it could of the line, which the parser no longer hands on: it is read here.
            if (v21_ || !oldOutput(line)) (cmd.kind == TV_CMD_GEN_OFF ? genOn_ : sqOn_) = false;
            outputsChanged();
            break;
        case TV_CMD_VBG:
            // Before 2.1 there was no bandgap to set: the line was dropped.
            if (!v21_) break;
            bandgapMv_ = cmd.u.vbg_mv;
            calibrated_ = true;
            break;
        default:
            break;
    }
    // The outputs run on their own timers: changing them does not restart a capture. A stream goes
    // on through lines that leave its channels and rate as they are, as the firmware's does.
    const bool goesOn = streamed && mode_ == 'L' && running_ && pins_ == pinsBefore && rateMilli_ == rateBefore;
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

tv_frame_info_t Board::frameInfo(std::uint8_t flags, Rate::Timer tm, int n, int trigPos) {
    tv_frame_info_t info{};
    info.seq = seq_++;
    info.flags = flags;
    if (fw::fastConverter(rateMilli_, static_cast<int>(pins_.size()))) info.flags |= TV_FLAG_FAST_ADC;
    info.nch = static_cast<std::uint8_t>(pins_.size());
    for (std::size_t i = 0; i < pins_.size(); ++i) info.pins[i] = static_cast<std::uint8_t>(pins_[i]);
    info.tps = static_cast<std::uint16_t>(tm.tps);
    info.ttop = static_cast<std::uint16_t>(tm.ttop);
    info.n = static_cast<std::uint16_t>(n);
    info.trig_pos = static_cast<std::uint16_t>(trigPos);
    info.vcc_mv = static_cast<std::uint16_t>(reportedMv());
    return info;
}

std::optional<Board::Pending> Board::planFrame(double t0) {
    const int nch = static_cast<int>(pins_.size());
    // A block holds at most TV_N_MAX readings over all channels.
    const int n = std::min(n_, static_cast<int>(TV_N_MAX) / nch);
    const Rate::Timer tm = fw::timer(rateMilli_, nch);
    const double dt = tm.period();                       // one sample, any channel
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
        flags |= TV_FLAG_FREE_RUN;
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
    if (clip) flags |= TV_FLAG_CLIP;
    Pending p;
    p.bytes = fw::frame(frameInfo(flags, tm, n, trigPos), raw);
    p.at = tStart + static_cast<double>(raw.size()) * dt + static_cast<double>(p.bytes.size()) * byteSeconds;
    p.single = trigMode_ == 'S';
    return p;
}

std::optional<Board::Pending> Board::planStream(double now) {
    const int nch = static_cast<int>(pins_.size());
    const Rate::Timer tm = fw::timer(rateMilli_, nch);
    const double dt = tm.period();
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
    std::uint8_t flags = TV_FLAG_STREAM;
    if (streamContinues_) flags |= TV_FLAG_CONTINUES;
    if (clip) flags |= TV_FLAG_CLIP;
    Pending p;
    p.bytes = fw::frame(frameInfo(flags, tm, k / nch, 0), raw);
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
            range = 1;  // the firmware drives diodes through its 2 kΩ reference, range 1's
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
    return fw::reading(mode_, range, flags, static_cast<float>(value), raw, static_cast<std::uint16_t>(reportedMv()));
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
