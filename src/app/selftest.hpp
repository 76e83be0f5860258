#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace SelfTest {

/// Where the vectors file lives: fixed when the program is built, under the source tree.
std::string vectorsPath();

/// Metrics of one byte stream: frame and reading counts and slot-0/amplifier measurements.
std::map<std::string, double> metrics(std::span<const std::uint8_t> stream);

/// Replays the vectors file, prints failures and a summary; returns the failure count.
int run();

}  // namespace SelfTest
