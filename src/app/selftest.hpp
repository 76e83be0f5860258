#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "app/vectors_file.hpp"

namespace SelfTest {

/// Metrics of one byte stream: frame and reading counts and slot-0/amplifier measurements.
std::map<std::string, double> metrics(std::span<const std::uint8_t> stream);

/// Replays the vectors file at `path`, appends the failure lines and the summary to `out` (each
/// ended by a line feed) and returns the failure count.
int run(const std::string& path, std::string& out);

/// Replays the text of a vectors file (valid UTF-8, as readVectors gives it), as run does.
int replay(std::string_view text, std::string& out);

/// Replays the vectors file at vectorsPath(), prints failures and a summary to standard output;
/// returns the failure count.
int run();

/// The shortest decimal text that reads back to the same double, integral values with ".0"
/// ("1000.0", "0.25", "1e-05").
std::string number(double value);

}  // namespace SelfTest
