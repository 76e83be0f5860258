#pragma once
// Text that comes from outside (a board's banner, a vectors file) is checked or mended here, in one
// place, so every reader agrees on what counts as UTF-8.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Utf8 {

/// The bytes as text: valid UTF-8 passes unchanged, each maximal invalid run becomes U+FFFD.
std::string sanitize(std::span<const std::uint8_t> bytes);

/// True when the text is valid UTF-8: no overlong forms, surrogates or values beyond U+10FFFF.
bool valid(std::string_view text);

}  // namespace Utf8
