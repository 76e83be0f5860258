#include "scope/chart_recorder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "scope/file_write.hpp"

std::optional<std::string> ChartRecorder::open(const std::string& path, const Setup& setup,
                                               std::chrono::system_clock::time_point wall, double now) {
    close();
    if (setup.channels.empty()) return std::string("no channel to record");
    if (auto err = file_.open(path)) return err;
    setup_ = setup;
    start_ = now;
    t_ = 0;
    resume_ = true;
    gapWritten_ = true;
    full_ = false;
    rows_ = 0;
    gaps_ = 0;
    intervalIndex_ = -1;
    spans_.assign(setup.channels.size(), {});
    trends_.clear();
    for (std::size_t i = 0; i < setup.channels.size(); ++i) trends_.push_back(std::make_unique<TrendHistory>());

    pending_.clear();
    auto out = std::back_inserter(pending_);
    const std::tm utc = FileWrite::brokenDown(wall, false);
    fmt::format_to(out, "# Tavrel chart recording, {:04}-{:02}-{:02} {:02}:{:02}:{:02} +0000\n", utc.tm_year + 1900,
                   utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    fmt::format_to(out, "# rate {:.3f} S/s per channel", setup.perChannel);
    if (setup.interval > 0) fmt::format_to(out, ", one row per {:g} s: min, mean, max", setup.interval);
    if (setup.length > 0) fmt::format_to(out, ", {:g} s long", setup.length);
    pending_ += "; a row with the time alone is a gap (unplug, stop or dropped samples)\n";
    for (std::size_t k = 0; k < setup.channels.size(); ++k)
        pending_ += FileWrite::channelLine(static_cast<int>(k) + 1, setup.channels[k].pin, setup.channels[k].cal);
    pending_ += "t_s";
    for (std::size_t k = 1; k <= setup.channels.size(); ++k) {
        if (setup.interval > 0)
            fmt::format_to(out, ",ch{0}_min_V,ch{0}_mean_V,ch{0}_max_V", k);
        else
            fmt::format_to(out, ",ch{}_V", k);
    }
    pending_ += '\n';
    return flush();
}

void ChartRecorder::block(const std::vector<Trace>& traces, double period, bool gap, double now) {
    if (!active() || full_ || traces.size() != setup_.channels.size()) return;
    if (gap) this->gap(now);
    std::size_t rows = traces.front().v.size();
    for (const Trace& tr : traces) rows = std::min(rows, tr.v.size());
    if (rows == 0) return;
    if (resume_) {
        // A new run is timed by the clock; within a run the board's sample clock counts, as a
        // product rather than a sum, so a day of samples does not drift by rounding.
        runStart_ = rows_ == 0 && gaps_ == 0 ? 0.0 : std::max(now - start_, t_ + period);
        runCount_ = 0;
        resume_ = false;
    }
    std::vector<double> v(traces.size());
    // A sample a millionth of a period short of the end is at the end: 5 s at 1 kS/s is 5000 rows,
    // whatever the rounding of the product.
    const double end = setup_.length > 0 ? setup_.length - period * 1e-6 : 0;
    for (std::size_t i = 0; i < rows; ++i) {
        const double t = runStart_ + static_cast<double>(runCount_) * period;
        if (setup_.length > 0 && t >= end) {
            full_ = true;
            break;
        }
        for (std::size_t k = 0; k < traces.size(); ++k) v[k] = traces[k].v[i];
        ++runCount_;
        t_ = t;
        sample(t_, v.data());
    }
    gapWritten_ = false;
    if (pending_.size() >= flushBytes) flush();
}

void ChartRecorder::sample(double t, const double* v) {
    const std::size_t nch = setup_.channels.size();
    for (std::size_t k = 0; k < nch; ++k) trends_[k]->add(t, v[k]);
    auto out = std::back_inserter(pending_);
    if (setup_.interval <= 0) {
        fmt::format_to(out, "{:.6f}", t);
        for (std::size_t k = 0; k < nch; ++k) fmt::format_to(out, ",{:.4f}", v[k]);
        pending_ += '\n';
        ++rows_;
        return;
    }
    // A hair of slack, so a sample time a rounding below a whole interval lands in it.
    const auto index = static_cast<long long>(std::floor(t / setup_.interval + 1e-9));
    if (index != intervalIndex_) {
        closeInterval();
        intervalIndex_ = index;
    }
    for (std::size_t k = 0; k < nch; ++k) {
        Span& s = spans_[k];
        if (s.n == 0 || v[k] < s.lo) s.lo = v[k];
        if (s.n == 0 || v[k] > s.hi) s.hi = v[k];
        s.sum += v[k];
        ++s.n;
    }
}

void ChartRecorder::closeInterval() {
    if (intervalIndex_ < 0 || spans_.empty() || spans_.front().n == 0) return;
    auto out = std::back_inserter(pending_);
    // The row carries the start of its interval, so rows of a steady run are evenly spaced.
    fmt::format_to(out, "{:.6f}", static_cast<double>(intervalIndex_) * setup_.interval);
    for (Span& s : spans_) {
        fmt::format_to(out, ",{:.4f},{:.4f},{:.4f}", s.lo, s.sum / static_cast<double>(s.n), s.hi);
        s = {};
    }
    pending_ += '\n';
    ++rows_;
}

void ChartRecorder::gapRow(double t) {
    fmt::format_to(std::back_inserter(pending_), "{:.6f}", t);
    for (std::size_t k = 0; k < setup_.channels.size() * (setup_.interval > 0 ? 3 : 1); ++k) pending_ += ',';
    pending_ += '\n';
}

void ChartRecorder::gap(double) {
    if (!active()) return;
    resume_ = true;
    for (auto& tr : trends_) tr->gap();
    if (gapWritten_) return;
    closeInterval();
    intervalIndex_ = -1;
    // Half a sample period after the last sample: between it and whatever comes next.
    gapRow(t_ + 0.5 / std::max(setup_.perChannel, 1e-9));
    gapWritten_ = true;
    ++gaps_;
}

std::optional<std::string> ChartRecorder::flush() {
    if (!active() || pending_.empty()) return std::nullopt;
    auto err = file_.put(pending_);
    pending_.clear();
    return err;
}

void ChartRecorder::close() {
    if (!active()) return;
    closeInterval();
    flush();
    file_.close();
}
