#include "scope/roll_buffer.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Ten seconds at 30 kS/s: the longest screen at the fastest stream, a few megabytes.
constexpr std::size_t roundsLimit = 300'001;

}  // namespace

std::size_t RollBuffer::roundsFor(double tdiv, double perChannel) {
    const double r = std::ceil(10 * tdiv * perChannel) + 1;
    if (!std::isfinite(r) || r < 2) return 2;
    return static_cast<std::size_t>(std::min<double>(r, roundsLimit));
}

void RollBuffer::reset(std::vector<int> pins, Rate::Timer timer, std::size_t rounds) {
    pins_ = std::move(pins);
    timer_ = timer;
    cap_ = std::max<std::size_t>(rounds, 1);
    ring_.assign(cap_ * std::max<std::size_t>(pins_.size(), 1), 0);
    clear();
}

void RollBuffer::clear() {
    head_ = 0;
    count_ = 0;
    partial_.clear();
}

void RollBuffer::push(const Frame& f, bool gap) {
    const std::size_t nch = pins_.size();
    if (!fits(f)) {
        clear();
        return;
    }
    // A block must go on with the slot the unfinished round waits for.
    if (gap || static_cast<std::size_t>(f.first) % nch != partial_.size()) clear();
    vcc_ = f.vcc;
    ++seq_;
    std::size_t slot = static_cast<std::size_t>(f.first) % nch;
    for (std::uint16_t r : f.raw) {
        // A screen starts on the first slot, so every round holds one reading of each channel.
        if (partial_.size() == slot) partial_.push_back(r);
        slot = (slot + 1) % nch;
        if (partial_.size() < nch) continue;
        const std::size_t at = (head_ + count_) % cap_;
        std::copy(partial_.begin(), partial_.end(), ring_.begin() + static_cast<std::ptrdiff_t>(at * nch));
        if (count_ < cap_)
            ++count_;
        else
            head_ = (head_ + 1) % cap_;
        partial_.clear();
    }
}

std::optional<Frame> RollBuffer::screen(std::size_t maxRounds) const {
    const std::size_t nch = pins_.size();
    if (count_ == 0 || nch == 0) return std::nullopt;
    const std::size_t k = std::max<std::size_t>(1, (count_ + maxRounds - 1) / std::max<std::size_t>(maxRounds, 1));
    const std::size_t taken = (count_ - 1) / k + 1;

    Frame f;
    f.seq = seq_;
    f.flags = Frame::flagStreamed;
    f.pins = pins_;
    f.first = 0;
    f.tps = timer_.tps;
    f.ttop = static_cast<int>((static_cast<long long>(timer_.ttop) + 1) * static_cast<long long>(k) - 1);
    f.n = static_cast<int>(taken);
    f.vcc = vcc_;
    f.raw.resize(taken * nch);
    // The newest round is always shown; older ones every k-th back from it.
    const std::size_t skip = count_ - 1 - (taken - 1) * k;
    for (std::size_t i = 0; i < taken; ++i) {
        const std::size_t round = (head_ + skip + i * k) % cap_;
        std::copy_n(ring_.begin() + static_cast<std::ptrdiff_t>(round * nch), nch,
                    f.raw.begin() + static_cast<std::ptrdiff_t>(i * nch));
    }
    for (std::uint16_t r : f.raw)
        if (r == 0 || r >= Frame::topCode) {
            f.flags |= Frame::flagClip;
            break;
        }
    // Time zero is now, the newest reading: a stream has no trigger, and every time on the screen
    // is how long before now it was taken.
    f.trigPos = static_cast<int>(f.raw.size()) - 1;
    return f;
}
