#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/frame.hpp"

/// Cuts "TV37" frames and "TVDM" readings out of an arbitrary byte stream, resynchronising after
/// noise and counting the packets it throws away. Pure: bytes in, packets out.
class FrameParser {
public:
    static constexpr std::array<std::uint8_t, 4> frameMagic{'T', 'V', '3', '7'};
    static constexpr std::array<std::uint8_t, 4> dmmMagic{'T', 'V', 'D', 'M'};
    static constexpr std::size_t maxFrameSize = 3226;

    /// Appends the bytes and returns every packet they complete, in stream order.
    std::vector<Packet> feed(std::span<const std::uint8_t> bytes);

    /// The bytes received but not yet consumed.
    std::span<const std::uint8_t> buf() const;
    /// Packets thrown away so far; never reset.
    long long rejected() const { return rejected_; }

private:
    std::vector<std::uint8_t> store_;
    std::size_t head_ = 0;  // consumed bytes at the front of store_, compacted lazily
    long long rejected_ = 0;
};
