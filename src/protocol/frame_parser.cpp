#include "protocol/frame_parser.hpp"

std::vector<Packet> FrameParser::feed(std::span<const std::uint8_t>) { return {}; }

std::span<const std::uint8_t> FrameParser::buf() const {
    return std::span<const std::uint8_t>(store_).subspan(head_);
}
