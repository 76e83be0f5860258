#pragma once
// Cuts one client's byte stream into command lines and decides when the client has lost its
// right to be heard: a line over the limit, a byte no command contains, or more unread lines than
// the buffer holds. Bytes in, lines out; no I/O.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>

class LineReader {
public:
    /// The longest line taken, terminator not counted.
    static constexpr std::size_t maxLine = 8192;
    /// Bytes of complete lines waiting to be executed before the client counts as flooding.
    static constexpr std::size_t maxQueued = 256 * 1024;

    enum class Fault { none, lineTooLong, binary, flood };

    /// Takes bytes as they arrived. After a fault nothing more is taken and the connection is
    /// to be closed; the lines queued before it stay readable but should be dropped with it.
    Fault feed(std::span<const std::uint8_t> bytes);

    /// The next complete line without its "\n" or "\r\n"; absent when none is waiting.
    std::optional<std::string> next();

    Fault fault() const { return fault_; }
    std::size_t queuedBytes() const { return queuedBytes_; }

private:
    std::string partial_;
    std::deque<std::string> lines_;
    std::size_t queuedBytes_ = 0;
    Fault fault_ = Fault::none;
};
