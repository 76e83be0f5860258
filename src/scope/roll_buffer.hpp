#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/rate.hpp"
#include "protocol/frame.hpp"

/// The last screenful of a streamed acquisition, kept as whole rounds (one reading of every
/// channel) in a fixed ring, so a roll screen costs the same memory however long it runs.
class RollBuffer {
public:
    /// Starts empty for these pins and interleaved sample timer, holding at most `rounds` rounds.
    void reset(std::vector<int> pins, Rate::Timer timer, std::size_t rounds);
    /// Forgets the readings but keeps the layout: the next block starts a new screen.
    void clear();

    /// The block has this screen's channels and sample timer.
    bool fits(const Frame& f) const {
        return !pins_.empty() && f.pins == pins_ && f.tps == timer_.tps && f.ttop == timer_.ttop;
    }

    /// Appends a streamed block's readings. A block that does not join the previous one (`gap`)
    /// or has another layout starts the screen afresh, since the time between them is unknown.
    void push(const Frame& f, bool gap);

    /// The screen as one frame whose time zero is the newest reading, so earlier readings have
    /// negative times; at most maxRounds rounds, taking every k-th when more are held.
    /// Absent while no whole round has arrived.
    std::optional<Frame> screen(std::size_t maxRounds) const;

    std::size_t rounds() const { return count_; }
    std::size_t capacity() const { return cap_; }
    const std::vector<int>& pins() const { return pins_; }

    /// Rounds one screen of ten divisions holds at a per-channel rate, one more for the edges.
    static std::size_t roundsFor(double tdiv, double perChannel);

private:
    std::vector<int> pins_;
    Rate::Timer timer_;
    std::size_t cap_ = 0;
    std::vector<std::uint16_t> ring_;  // cap_ rounds, interleaved
    std::size_t head_ = 0;             // round index of the oldest round
    std::size_t count_ = 0;
    std::vector<std::uint16_t> partial_;  // the readings of a round not yet complete
    double vcc_ = 5.0;
    std::uint16_t seq_ = 0;  // moves with every block, so a view sees each new screen
};
