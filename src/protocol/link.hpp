#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/board_id.hpp"

/// The transport to the board as the model sees it. The serial link implements it; tests record.
class Link {
public:
    virtual ~Link() = default;

    /// The firmware version this program is made for (the build's TAVREL_FIRMWARE_VERSION); a
    /// board with another major version gets a note asking to flash it.
    static constexpr std::string_view firmwareVersion = TAVREL_FIRMWARE_VERSION;

    /// Called on the link's own thread with each received chunk, which lives only for the call.
    std::function<void(std::span<const std::uint8_t>)> onBytes;
    /// Called on the link's own thread with (path, what the banner said) on connect and
    /// (absent, empty) on loss.
    std::function<void(std::optional<std::string>, BoardId)> onPort;
    /// Called on the link's own thread after every search that found no board, with one line per
    /// device saying why it is not the board and what to do, or one line saying there is none.
    std::function<void(std::vector<std::string>)> onSearch;

    /// Starts the link's thread; a second call does nothing.
    virtual void start() = 0;
    /// Writes one command line plus a line feed when connected; drops it otherwise.
    virtual void send(std::string_view line) = 0;
};

/// A link with no device behind it: never connects, drops every line.
class NullLink final : public Link {
public:
    void start() override {}
    void send(std::string_view) override {}
};
