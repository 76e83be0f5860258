#include "remote/line_reader.hpp"

#include <utility>

LineReader::Fault LineReader::feed(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
        if (fault_ != Fault::none) return fault_;
        if (b == '\n') {
            if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
            queuedBytes_ += partial_.size() + 1;
            lines_.push_back(std::move(partial_));
            partial_.clear();
            if (queuedBytes_ > maxQueued) fault_ = Fault::flood;
            continue;
        }
        // Commands are printable ASCII; tabs separate like spaces and a carriage return may end a
        // line. Anything else is not a command language this program speaks.
        if (b != '\t' && b != '\r' && (b < 0x20 || b > 0x7e)) {
            fault_ = Fault::binary;
            continue;
        }
        // A carriage return counts against the limit only when it does not end the line.
        if (partial_.size() >= maxLine + (b == '\r' ? 1 : 0)) {
            fault_ = Fault::lineTooLong;
            continue;
        }
        partial_.push_back(static_cast<char>(b));
    }
    return fault_;
}

std::optional<std::string> LineReader::next() {
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    queuedBytes_ -= line.size() + 1;
    return line;
}
