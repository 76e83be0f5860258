#pragma once
// Whole-file writes and time stamps shared by the capture and sweep exports.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "scope/pin_cal.hpp"

namespace FileWrite {

/// The folder every export writes into, made in the user's desktop folder unless the user chose another.
inline constexpr const char* folderName = "Tavrel Captures";

/// Writes the bytes whole or not at all; answers the reason on failure.
std::optional<std::string> atomically(const std::filesystem::path& target, std::string_view bytes);

/// Calendar fields of a time, local or UTC.
std::tm brokenDown(std::chrono::system_clock::time_point when, bool local);

/// "PREFIX_yyyy-MM-dd_HH-mm-ss" in local time.
std::string stampedName(std::string_view prefix, std::chrono::system_clock::time_point when);

/// Creates the export folder; answers it, or the reason it cannot be used.
struct Folder {
    std::optional<std::filesystem::path> path;
    std::string why;
};
Folder exportFolder(const std::string& folder);

/// "# CH1 = A0, input 0–5 V (zero 0.0000·VCC, scale 1) name": a channel's header line in a CSV
/// file, with the line feed; ch counts from 1.
std::string channelLine(int ch, int pin, const PinCal& c);

}  // namespace FileWrite
