/*
 * Keeps timed readings summarised in buckets, with one fixed-size ring per bucket width. Every
 * finite reading goes into each ring, where it joins the newest bucket or opens another. A query
 * reads a single ring, the first that reaches back far enough, and statistics come from merging
 * its buckets.
 */
#include "scope/trend_history.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Chan's pairwise update: merging two runs keeps mean and spread exact without summing squares of
// large values (a 16 MHz reading squared loses the millihertz).
void merge(TrendBucket& into, const TrendBucket& b) {
    if (b.n == 0) return;
    if (into.n == 0) {
        const bool gap = into.gapBefore;
        into = b;
        into.gapBefore = gap || b.gapBefore;
        return;
    }
    const double n = static_cast<double>(into.n + b.n);
    const double delta = b.mean - into.mean;
    into.mean += delta * static_cast<double>(b.n) / n;
    // Needs the count from before the merge, so into.n is raised afterwards. Merging readings 1
    // and 3: delta 2, mean 2, m2 = 4 x 1 x 1 / 2 = 2.
    into.m2 += b.m2 + delta * delta * static_cast<double>(into.n) * static_cast<double>(b.n) / n;
    into.n += b.n;
    into.lo = std::min(into.lo, b.lo);
    into.hi = std::max(into.hi, b.hi);
    into.t0 = std::min(into.t0, b.t0);
    into.t1 = std::max(into.t1, b.t1);
}

}  // namespace

TrendHistory::TrendHistory() {
    for (std::size_t i = 0; i < widths.size(); ++i) rings_[i].width = widths[i];
}

const TrendBucket& TrendHistory::Ring::at(std::size_t i) const { return cells[(head + i) % capacity]; }

TrendBucket& TrendHistory::Ring::newest() { return cells[(head + count - 1) % capacity]; }

double TrendHistory::Ring::reachesBack() const {
    // A ring that never filled holds everything since the last clear.
    if (count < capacity) return -std::numeric_limits<double>::infinity();
    return at(0).t0;
}

void TrendHistory::add(double t, double v) {
    // Returns before the pending gap is consumed, so the next finite reading still carries it.
    if (!std::isfinite(t) || !std::isfinite(v)) return;
    const TrendBucket one{t, t, 1, v, 0, v, v, gapPending_};
    gapPending_ = false;
    for (Ring& r : rings_) {
        const auto index = static_cast<long long>(std::floor(t / r.width));
        // With width 10, readings at 12 and 19 share index 1 and one bucket, unless a gap lies
        // between them.
        if (r.count > 0 && index == r.lastIndex && !one.gapBefore) {
            merge(r.newest(), one);
            continue;
        }
        r.lastIndex = index;
        if (r.count < capacity) {
            r.cells[r.count++] = one;
        } else {
            // In a full ring head is the oldest cell; overwriting it and advancing head makes it
            // the newest.
            r.cells[r.head] = one;
            r.head = (r.head + 1) % capacity;
        }
    }
}

void TrendHistory::gap() { gapPending_ = true; }

void TrendHistory::clear() {
    for (Ring& r : rings_) {
        // lastIndex may stay stale, since add() ignores it while count is 0.
        r.count = 0;
        r.head = 0;
    }
    gapPending_ = false;
}

const TrendHistory::Ring& TrendHistory::ringFor(double from) const {
    for (const Ring& r : rings_)
        if (r.reachesBack() <= from) return r;
    return rings_.back();
}

std::vector<TrendBucket> TrendHistory::buckets(double from, double to) const {
    const Ring& r = ringFor(from);
    std::vector<TrendBucket> out;
    for (std::size_t i = 0; i < r.count; ++i) {
        const TrendBucket& b = r.at(i);
        // Buckets overlapping an edge are returned whole, so stats() can include readings slightly
        // outside the range.
        if (b.t1 >= from && b.t0 <= to) out.push_back(b);
    }
    return out;
}

std::optional<TrendStats> TrendHistory::stats(double from, double to) const {
    TrendBucket all;
    for (const TrendBucket& b : buckets(from, to)) merge(all, b);
    if (all.n == 0) return std::nullopt;
    TrendStats s{all.n, all.lo, all.hi, all.mean, std::nullopt};
    // Sample deviation, dividing by n - 1; a single reading leaves it absent.
    if (all.n >= 2) s.sd = std::sqrt(std::max(0.0, all.m2) / static_cast<double>(all.n - 1));
    return s;
}

std::size_t TrendHistory::stored() const {
    std::size_t n = 0;
    for (const Ring& r : rings_) n += r.count;
    return n;
}
