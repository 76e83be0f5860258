#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

/// Writes the bytes whole or not at all (a temporary file beside the target, flushed, then renamed
/// over it); answers the reason on failure.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);
