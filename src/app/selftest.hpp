#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace SelfTest {

/// The vectors file to replay: the source tree's, fixed when the program is built, while it is
/// there; otherwise an installed program's copy in share/tavrel beside its bin folder. When
/// neither exists, the source tree's path, so the failure names it.
std::string vectorsPath(const std::string& source, const std::string& executable);
/// vectorsPath for this build and this running program.
std::string vectorsPath();

/// Metrics of one byte stream: frame and reading counts and slot-0/amplifier measurements.
std::map<std::string, double> metrics(std::span<const std::uint8_t> stream);

/// Replays the vectors file at `path`, appends the failure lines and the summary to `out` (each
/// ended by a line feed) and returns the failure count.
int run(const std::string& path, std::string& out);

/// Replays the vectors file at vectorsPath(), prints failures and a summary to standard output;
/// returns the failure count.
int run();

/// The shortest decimal text that reads back to the same double, integral values with ".0"
/// ("1000.0", "0.25", "1e-05").
std::string number(double value);

}  // namespace SelfTest
