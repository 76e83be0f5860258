#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

/// What the board's banner says about it: "ID Tavrel 2.1 VBG 1093 CAL" is firmware 2.1 whose rail
/// is worked out from a 1.093 V bandgap that a meter found for this board ("UNCAL": the nominal
/// 1.100 V). A 2.0 board's banner ends after the version; a program made for 2.0 reads only the
/// version word, so the words after it break nothing.
struct BoardId {
    std::string version;
    std::optional<int> bandgapMv;  // absent when the banner does not say (firmware before 2.1)
    bool railCalibrated = false;

    BoardId() = default;
    // Implicit on purpose: a version alone is a whole BoardId of a board that says nothing more.
    BoardId(std::string v) : version(std::move(v)) {}  // NOLINT(google-explicit-constructor)
    BoardId(const char* v) : version(v) {}              // NOLINT(google-explicit-constructor)

    /// Reads the first line of the bytes received from the banner on (at most 64 bytes): words
    /// split at blanks, CR and LF; the version is the word after "Tavrel".
    static BoardId parse(std::span<const std::uint8_t> bytes);
};
