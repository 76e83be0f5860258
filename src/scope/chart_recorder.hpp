#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/frame.hpp"
#include "scope/pin_cal.hpp"
#include "scope/row_file.hpp"
#include "scope/trend_history.hpp"

/// The scope channels' chart recorder: every streamed sample as a CSV row (time, then calibrated
/// volts per channel), or one row per chosen interval with each channel's min, mean and max. Rows
/// collect in memory and reach the file at least once a second (the Scope's timer calls `flush`),
/// so a SIGKILL loses at most the last second. A row with the time alone marks a gap: an unplug,
/// a stop, or readings the board had to drop. Each channel also feeds a trend history, the long
/// view, whose memory does not grow with the length of the recording.
class ChartRecorder {
public:
    struct Channel {
        int pin = 0;
        PinCal cal;
    };
    struct Setup {
        std::vector<Channel> channels;
        double perChannel = 0;  // the stream's samples per second of each channel
        double interval = 0;    // seconds per min/mean/max row; 0 for a row per sample
        double length = 0;      // seconds of recording time it holds, then it is full; 0 for no end
    };

    /// Creates the file and writes its header; answers the reason on failure.
    std::optional<std::string> open(const std::string& path, const Setup& setup,
                                    std::chrono::system_clock::time_point wall, double now);
    /// One streamed block as calibrated traces, one per channel, and the time between two samples
    /// of a channel. `gap`: the block does not follow the last one recorded. Samples from the
    /// set length on are left out.
    void block(const std::vector<Trace>& traces, double period, bool gap, double now);
    /// The stream broke off (unplug, stop, dropped readings): a gap row, once, and the next
    /// samples are timed from the clock again.
    void gap(double now);
    /// Hands the collected rows to the file; answers the reason when the write failed.
    std::optional<std::string> flush();
    void close();

    bool active() const { return file_.active(); }
    const std::string& path() const { return file_.path(); }
    const Setup& setup() const { return setup_; }
    /// Rows of samples (or intervals) so far, gap rows not counted.
    long long rows() const { return rows_; }
    long long gaps() const { return gaps_; }
    /// The set length is recorded: the samples of its last moment have come, none will follow.
    bool full() const { return full_; }
    /// Seconds of recording time of the last sample taken.
    double elapsed() const { return t_; }
    /// The long view of a channel (0-based), absent beyond the recorded ones.
    const TrendHistory* trend(std::size_t ch) const { return ch < trends_.size() ? trends_[ch].get() : nullptr; }

    /// Rows held in memory before they go to the file even within the second.
    static constexpr std::size_t flushBytes = 1 << 18;

private:
    struct Span {
        double lo = 0, hi = 0, sum = 0;
        long long n = 0;
    };
    void sample(double t, const double* v);
    void closeInterval();
    void gapRow(double t);

    RowFile file_;
    Setup setup_;
    std::string pending_;
    double start_ = 0;
    double t_ = 0;            // recording time of the last sample
    double runStart_ = 0;     // recording time of the first sample of the current run
    long long runCount_ = 0;  // samples of the current run so far
    bool resume_ = true;      // the next block starts a new run, timed from the clock
    bool gapWritten_ = true;  // no gap row is due: nothing recorded since the last one
    bool full_ = false;
    long long rows_ = 0;
    long long gaps_ = 0;
    long long intervalIndex_ = -1;
    std::vector<Span> spans_;
    std::vector<std::unique_ptr<TrendHistory>> trends_;
};
