#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

/// Readings gathered over one time bucket: enough to draw a min/max band and to merge exact
/// count, mean and spread over any run of buckets.
struct TrendBucket {
    double t0 = 0;  // time of the first reading in it, seconds on the model clock
    double t1 = 0;  // time of the last reading in it
    long long n = 0;
    double mean = 0;
    double m2 = 0;  // sum of squared deviations from the mean (Welford)
    double lo = 0;
    double hi = 0;
    /// The line must not be joined to the bucket before (an unplug, a message instead of a value).
    bool gapBefore = false;
};

/// Count, extremes, mean and sample standard deviation of a run of readings.
struct TrendStats {
    long long count = 0;
    double min = 0;
    double max = 0;
    double mean = 0;
    std::optional<double> sd;  // absent below two readings
};

/// A trend memory (the multimeter's trend, the chart recorder's long view): the same readings kept at five resolutions, each a fixed ring of
/// buckets, so 24 hours take as much memory as the first minute. A chart asks for the finest
/// resolution that still reaches back over its span; the recording's CSV keeps every reading.
class TrendHistory {
public:
    /// Bucket widths in seconds. With `capacity` buckets each, the rings reach back 200 s, 1000 s,
    /// 5000 s, 30 000 s and 180 000 s (50 h): every span from 1 minute to 24 hours gets a few hundred
    /// buckets from one of them.
    static constexpr std::array<double, 5> widths{0.2, 1, 5, 30, 180};
    static constexpr std::size_t capacity = 1000;

    TrendHistory();

    /// One reading with a value at time t (seconds, never decreasing).
    void add(double t, double v);
    /// The next reading starts a new line: the board went away or showed a message.
    void gap();
    void clear();

    /// The buckets that touch [from, to], oldest first, from the finest ring that still holds
    /// readings from `from` (or the coarsest when none reaches back that far).
    std::vector<TrendBucket> buckets(double from, double to) const;
    /// Statistics of the buckets above; absent when there are none.
    std::optional<TrendStats> stats(double from, double to) const;

    /// Buckets in use over all rings; at most 5 × capacity whatever the length of the recording.
    std::size_t stored() const;

private:
    struct Ring {
        double width = 1;
        // Made full size once, so the memory is taken (and touched) at start and never grows.
        std::vector<TrendBucket> cells = std::vector<TrendBucket>(capacity);
        std::size_t count = 0;           // buckets in use
        std::size_t head = 0;            // index of the oldest bucket once full
        long long lastIndex = 0;         // time index of the newest bucket
        const TrendBucket& at(std::size_t i) const;  // i-th oldest
        TrendBucket& newest();
        double reachesBack() const;
    };
    const Ring& ringFor(double from) const;

    std::array<Ring, widths.size()> rings_;
    bool gapPending_ = false;
};
