#pragma once
// From the board's bytes to frames, and from a frame's readings to calibrated shown volts.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "protocol/frame.hpp"
#include "protocol/frame_parser.hpp"
#include "scope/observable.hpp"
#include "scope/pin_cal.hpp"

/// The acquisition: the stream parser, the current frame, the recent frames and the count of
/// rejected packets. Every accepted frame raises `generation` by one and wakes the listeners, who
/// are also woken by a rail update between captures (the frame's rail changes, the generation
/// does not). A consumer that wants new frames only compares the generation with the one it last
/// saw. Main thread only.
class Acquisition : public Observable {
public:
    using Table = std::array<PinCal, 16>;

    /// The calibration table the traces are converted with; it must outlive the acquisition.
    explicit Acquisition(const Table& cal) : cal_(cal) {}
    Acquisition(const Acquisition&) = delete;
    Acquisition& operator=(const Acquisition&) = delete;

    std::optional<Frame> frame;
    std::vector<Frame> history;  // oldest first, at most the historySize newest
    static constexpr std::size_t historySize = 16;

    /// Multimeter readings met in the stream go here, in stream order with the frames.
    std::function<void(const DmmReading&)> onReading;
    /// Sees every frame of the stream first, rail updates included; a frame it answers true for
    /// (roll mode's stream, a block left on the line after the switch to it) goes no further.
    std::function<bool(const Frame&)> intercept;

    /// Parses a chunk of the byte stream; partial packets carry over to the next chunk.
    void ingest(std::span<const std::uint8_t> bytes);
    /// Takes one decoded frame as if it had come from the stream.
    void accept(const Frame& f);
    /// Puts a frame made elsewhere (the roll screen, built from the stream) in place of the frame
    /// and the history, or empties both; it counts as a new generation, so the listeners redraw.
    void replace(const std::optional<Frame>& f);

    /// Accepted frames so far: grows by one with every frame that enters the history.
    std::uint64_t generation() const { return generation_; }
    /// The history's frames accepted after generation `seen`, oldest first (at most the whole
    /// history when more arrived than it keeps).
    std::span<const Frame> since(std::uint64_t seen) const;
    /// Packets the parser refused so far.
    long long rejected() const { return parser_.rejected(); }

    /// The calibration of a pin; pins beyond the table (a frame may name 16 ... 255) read as
    /// uncalibrated direct inputs.
    PinCal calFor(int pin) const;
    /// One channel slot of a frame in calibrated shown volts; empty for a slot the frame lacks.
    Trace trace(const Frame& f, int ch) const;
    /// The current frame's channel as displayed: averaged over the newest `average` compatible
    /// frames of the history when `average` is 2 or more.
    std::optional<Trace> displayTrace(int ch, int average) const;
    /// One converter step of a frame's channel slot in shown volts: the rail over 1024 codes,
    /// through the pin's calibration.
    double converterStep(const Frame& f, int slot) const;

private:
    const Table& cal_;
    FrameParser parser_;  // never reset: partial packets carry across reconnections and demo switches
    std::uint64_t generation_ = 0;
};
