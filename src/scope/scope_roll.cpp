// Roll mode: a continuous stream of short blocks from the board ("MODE L") scrolled across the
// screen, and the chart recorder that writes every streamed sample to a file.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "analysis/units.hpp"
#include "protocol/commands.hpp"
#include "scope/chart_recorder.hpp"
#include "scope/scope.hpp"

namespace {

// The roll screen is built from at most this many rounds, about two per pixel column of a wide
// plot: more would cost time on every block and show nothing more.
constexpr std::size_t shownRounds = 2000;
// The roll screen is rebuilt about this often per second of stream, however short the blocks.
constexpr double screensPerSecond = 60;

}  // namespace

bool Scope::firmwareStreams(const std::string& version) {
    // "2.1", "2.1 demo", "2.10", "3.0": the major and minor numbers as integers.
    int major = 0, minor = 0;
    const char* p = version.data();
    const char* end = p + version.size();
    auto r = std::from_chars(p, end, major);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != '.') return false;
    if (std::from_chars(r.ptr + 1, end, minor).ec != std::errc()) return false;
    return major > 2 || (major == 2 && minor >= 1);
}

bool Scope::streamCapable() const { return demo() || firmwareStreams(firmware()); }

bool Scope::rollWanted() const {
    // The analyser's screen takes blocks of its own record; only a recording keeps the stream.
    if (view() == Screen::spectrum && !recorder_) return false;
    // Timebases come from a 1-2-5 ladder; a hair under the step still counts as it.
    return recorder_ != nullptr || tdiv() >= rollFrom * 0.999 || (roll() && tdiv() >= rollOnDemandFrom * 0.999);
}

bool Scope::streaming() const { return rollWanted() && streamCapable(); }

double Scope::streamRate() const {
    const int nch = std::max<int>(1, static_cast<int>(pins().size()));
    if (recordRate_) return std::min(*recordRate_, double(Rate::totalLimit) / nch);
    return plannedRate().perChannel;
}

void Scope::rollNote() {
    if (rollWanted() && !streamCapable() && port() && firmware().starts_with("2."))
        note.set("Roll mode needs firmware 2.1: run firmware/upload.");
}

void Scope::tdivWritten() {
    rollNote();
    if (streaming() != streamSent_) {
        sendAll();
        return;
    }
    sendTimebase();
    if (streamSent_) resetRoll();
}

void Scope::rollWritten() {
    rollNote();
    if (streaming() != streamSent_) sendAll();
}

void Scope::resetRoll() {
    const int nch = static_cast<int>(pins().size());
    const double rate = streamRate();
    roll_.reset(pins(), Rate::timer(rate, nch).value_or(Rate::Timer{}), RollBuffer::roundsFor(tdiv(), rate));
    lastStreamSeq_.reset();
    sinceShown_ = 0;
    demoStreamStart_.reset();
    // The screen fills from the right from this moment; what a block capture left is not part of it.
    acquisition.replace(std::nullopt);
}

void Scope::showRoll() {
    sinceShown_ = 0;
    acquisition.replace(roll_.screen(shownRounds));
}

void Scope::acceptStream(const Frame& f) {
    // STOP froze the screen; blocks still on the line change nothing.
    if (!running() || !streamSent_) return;
    // A block of other channels or another rate was streamed before the board had the lines just
    // sent: not part of this stream, neither its start nor a break in it.
    if (!roll_.fits(f)) return;
    needAutoset_ = false;
    const bool joins = lastStreamSeq_ && f.seq == static_cast<std::uint16_t>(*lastStreamSeq_ + 1) &&
                       (f.flags & Frame::flagContinues) && !(f.flags & Frame::flagDropped);
    // The first block after a start is no gap; after that every break is told, never hidden.
    const bool gap = (lastStreamSeq_ && !joins) || (f.flags & Frame::flagDropped);
    lastStreamSeq_ = f.seq;
    if (gap) streamGaps.set(streamGaps() + 1);

    const bool wasEmpty = roll_.rounds() == 0;
    roll_.push(f, gap);
    if (recorder_) {
        std::vector<Trace> traces;
        for (int k = 0; k < f.nch(); ++k) traces.push_back(trace(f, k));
        if (f.pins == pins()) recorder_->block(traces, f.samplePeriod() * f.nch(), gap, ports_.now ? ports_.now() : 0);
    }
    sinceShown_ += static_cast<long long>(f.raw.size());
    const double every = streamRate() * static_cast<double>(std::max<std::size_t>(pins().size(), 1)) / screensPerSecond;
    if (wasEmpty || static_cast<double>(sinceShown_) >= every) showRoll();
    // Ended by the board's clock in the block that holds its last sample, not when someone looks.
    if (recorder_ && recorder_->full()) {
        const std::string done = "Recording finished: " + Units::eng(recorder_->setup().length, "s", 3) + ".";
        stopRecording();
        note.set(done);
    }
}

std::optional<std::string> Scope::startRecording(const std::string& path, double perChannel, double interval,
                                                 double length) {
    if (!streamCapable()) return std::string("recording needs firmware 2.1: run firmware/upload");
    const int nch = static_cast<int>(pins().size());
    if (nch == 0) return std::string("no channel to record");
    if (!std::isfinite(perChannel) || perChannel <= 0 || perChannel * nch > Rate::totalLimit + 1e-6)
        return "the rate must be above 0 and at most " + std::to_string(Rate::totalLimit / nch) + " S/s per channel";
    if (!std::isfinite(interval) || interval < 0) return std::string("the interval must be 0 or more seconds");
    if (!std::isfinite(length) || length < 0) return std::string("the length must be 0 or more seconds");
    stopRecording();
    ChartRecorder::Setup setup;
    // The header names the rate the board's timer really runs at, not the one asked for.
    const auto tm = Rate::timer(perChannel, nch);
    setup.perChannel = tm ? Rate::clockHz / (tm->tps * (tm->ttop + 1.0) * nch) : perChannel;
    setup.interval = interval;
    setup.length = length;
    for (int p : pins()) setup.channels.push_back({p, calFor(p)});
    auto rec = std::make_unique<ChartRecorder>();
    const auto wall = ports_.wallClock ? ports_.wallClock() : std::chrono::system_clock::now();
    if (auto err = rec->open(path, setup, wall, ports_.now ? ports_.now() : 0)) return err;
    recorder_ = std::move(rec);
    recordRate_ = perChannel;
    recording.set(path);
    sendAll();
    return std::nullopt;
}

void Scope::stopRecording() {
    if (!recorder_) return;
    recorder_->close();
    recorder_.reset();
    recordRate_.reset();
    recording.set(std::nullopt);
    sendAll();
}

void Scope::flushRecording() {
    if (!recorder_) return;
    if (auto err = recorder_->flush()) {
        note.set("Recording stopped: " + *err);
        stopRecording();
    }
}
