#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/frame.hpp"

/// Cuts "TV37" frames and "TVDM" readings out of an arbitrary byte stream, resynchronising after
/// noise and counting the packets it throws away. Pure: bytes in, packets out.
///
/// When `feed` returns, `buf` holds either at most 3 bytes with no magic (the start of a magic may
/// be split across chunks) or one incomplete packet that begins with its magic.
class FrameParser {
public:
    static constexpr std::array<std::uint8_t, 4> frameMagic{'T', 'V', '3', '7'};
    static constexpr std::array<std::uint8_t, 4> dmmMagic{'T', 'V', 'D', 'M'};
    static constexpr std::size_t maxFrameSize = 3226;
    static constexpr std::size_t frameHeaderSize = 24;
    static constexpr std::size_t dmmSize = 18;
    static constexpr int maxSamples = 1600;  // nch * n of one frame

    /// Appends the bytes and returns every packet they complete, in stream order.
    std::vector<Packet> feed(std::span<const std::uint8_t> bytes);

    /// The bytes received but not yet consumed.
    std::span<const std::uint8_t> buf() const;
    /// Packets thrown away so far; never reset.
    long long rejected() const { return rejected_; }

private:
    /// Index in store_ of the first magic at or after `from`, or store_.size() when there is none.
    std::size_t findMagic(std::size_t from) const;
    /// Whether the frame of `size` bytes at store_[at] carries the right checksum.
    bool frameChecksumOk(std::size_t at, std::size_t size);
    /// Fletcher-16 of store_[from, to) from the running sums, extending them as needed.
    std::array<std::uint8_t, 2> rangeChecksum(std::size_t from, std::size_t to);
    void compact();

    std::vector<std::uint8_t> store_;
    std::size_t head_ = 0;  // consumed bytes at the front of store_, compacted lazily
    long long rejected_ = 0;

    // A rejected frame costs only its magic, so the next candidate may start inside its body, and
    // so may the one after that. Checking each such overlapping candidate by a pass over its body
    // would make a stream of valid-looking headers cost up to 800 checksum bytes per input byte.
    // Inside a rejected body the checksums come instead from running sums, O(1) per candidate.
    // Positions here count bytes since the parser was made, so compaction does not move them.
    std::uint64_t base_ = 0;            // stream position of store_[0]
    std::uint64_t resyncEnd_ = 0;       // end of the furthest rejected frame body
    std::uint64_t sumsFrom_ = 0;        // stream position that sums1_[0] and sums2_[0] stand before
    std::vector<std::uint32_t> sums1_;  // running byte sums, wrapping; only differences are used
    std::vector<std::uint32_t> sums2_;  // running sums of sums1_
};
