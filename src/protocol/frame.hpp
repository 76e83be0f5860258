#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

/// One channel of a frame or trace: times in seconds from the trigger sample, and volts.
struct Trace {
    std::vector<double> t;
    std::vector<double> v;
};

/// One decoded "TV37" scope frame, fields as on the wire except the rail, which is in volts.
struct Frame {
    std::uint16_t seq = 0;
    std::uint8_t flags = 0;
    std::vector<int> pins;  // one analog pin per channel slot, never empty in a decoded frame
    int first = 0;
    int tps = 1;
    int ttop = 0;
    int n = 0;
    int trigPos = 0;
    double vcc = 5.0;
    std::vector<std::uint16_t> raw;  // interleaved block, nch * n readings of 0..1023

    static constexpr std::uint8_t flagFreeRun = 0x01;
    static constexpr std::uint8_t flagFastAdc = 0x02;
    static constexpr std::uint8_t flagClip = 0x04;
    static constexpr std::uint8_t flagStatusOnly = 0x08;
    /// A block of a continuous acquisition ("MODE L"): no trigger, trigPos 0, a few readings.
    static constexpr std::uint8_t flagStreamed = 0x10;
    /// A streamed block whose first reading follows the previous frame's last one by one sample
    /// period: with a seq one above the last, it proves that nothing was lost in between.
    static constexpr std::uint8_t flagContinues = 0x20;
    /// A streamed block after readings the board had to throw away (its buffer overflowed).
    static constexpr std::uint8_t flagDropped = 0x40;

    int nch() const { return static_cast<int>(pins.size()); }

    /// Codes of the 10-bit converter, which reads against the rail.
    static constexpr int converterCodes = 1024;
    /// The highest reading: a channel there (or at 0) has left the converter's range.
    static constexpr std::uint16_t topCode = converterCodes - 1;
    /// Volts of one converter step: the rail over 1024 codes.
    double converterStep() const { return vcc / converterCodes; }
    /// Volts of the top code: a reading of 1023 is 1023/1024 of the rail, never the rail itself.
    double converterTop() const { return vcc * (converterCodes - 1) / converterCodes; }

    /// Seconds between two consecutive readings of the interleaved block (of any channel).
    double samplePeriod() const;
    /// Readings per second of each channel; not finite or not positive for a timer no board sends.
    double perChannelRate() const;

    /// Times and uncalibrated pin volts of one channel slot (0 <= slot < nch).
    Trace channel(int slot) const;

    /// Builds a complete frame packet, magic and checksum included; n is raw count / pins count.
    static std::vector<std::uint8_t> encode(std::uint16_t seq, std::uint8_t flags, const std::vector<int>& pins,
                                            int first, int tps, int ttop, int trigPos, int vccMv,
                                            const std::vector<std::uint16_t>& raw);
};

/// One decoded "TVDM" multimeter reading.
struct DmmReading {
    char32_t mode = 0;  // the function letter; the byte read as a code point
    int range = 0;
    std::uint8_t flags = 0;
    double value = 0;
    int raw = 0;
    double vcc = 5.0;

    /// Over range: open leads, or beyond what the function measures.
    static constexpr std::uint8_t flagOver = 0x01;
    /// Under range: no edges in the frequency gate, or a capacitor too small to time.
    static constexpr std::uint8_t flagUnder = 0x02;
    /// The capacitor kept its charge and could not be measured.
    static constexpr std::uint8_t flagBusy = 0x04;

    /// Builds a complete reading packet, magic and checksum included: the fields little-endian
    /// in wire order, the value as a single-precision float.
    static std::vector<std::uint8_t> encode(std::uint8_t mode, std::uint8_t range, std::uint8_t flags, float value,
                                            std::uint16_t raw, std::uint16_t vccMv, std::uint8_t reserved = 0);
};

using Packet = std::variant<Frame, DmmReading>;

/// Fletcher-16 over a run of bytes: {sum1, sum2}.
std::array<std::uint8_t, 2> fletcher16(std::span<const std::uint8_t> bytes);
