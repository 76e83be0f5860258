#pragma once
// Where the self-test's vectors file lives, and reading it.
#include <optional>
#include <string>

namespace SelfTest {

/// The vectors file to replay: the source tree's, fixed when the program is built, while it is
/// there; otherwise an installed program's copy in share/tavrel beside its bin folder. When
/// neither exists, the source tree's path, so the failure names it.
std::string vectorsPath(const std::string& source, const std::string& executable);
/// vectorsPath for this build and this running program.
std::string vectorsPath();

/// The text of a vectors file; absent unless it is a readable regular file of valid UTF-8.
std::optional<std::string> readVectors(const std::string& path);

}  // namespace SelfTest
