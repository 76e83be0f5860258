#pragma once
#include <optional>
#include <string>

/// The status note an autoset leaves, and the channel it names, so that a note about a channel no
/// longer shown can be taken down.
namespace AutosetNote {

/// "Auto-set: DC levels" without a frequency; otherwise the frequency found on the channel in `slot`.
std::string text(std::optional<double> freq, int slot);
/// The channel slot an autoset note names; absent for any other note.
std::optional<int> slot(const std::string& note);

}  // namespace AutosetNote
