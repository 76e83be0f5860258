#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/tv_board.h"
#include "protocol/serial_link.hpp"

namespace {

std::string banner(std::uint16_t mv, bool calibrated) {
    char out[TV_BANNER_MAX];
    const std::uint8_t n = tv_banner(out, mv, calibrated);
    return std::string(out, n);
}

// The program expects the version the firmware answers with, and reads the bandgap and its state
// from the same banner; a program made for 2.0 still finds its version word.
TEST(FirmwareBoard, BannerCarriesVersionBandgapAndState) {
    EXPECT_EQ(std::string(TV_FIRMWARE_VERSION), Link::firmwareVersion);
    EXPECT_EQ(banner(1100, false), "ID Tavrel " TV_FIRMWARE_VERSION " VBG 1100 UNCAL\r\n");
    EXPECT_EQ(banner(1093, true), "ID Tavrel " TV_FIRMWARE_VERSION " VBG 1093 CAL\r\n");
    const std::string longest = banner(65535, false);
    EXPECT_LE(longest.size(), TV_BANNER_MAX);
    for (const auto& [mv, cal] : {std::pair{1100, false}, std::pair{1046, true}}) {
        const std::string text = banner(static_cast<std::uint16_t>(mv), cal);
        const auto id = BoardId::parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        EXPECT_EQ(id.version, TV_FIRMWARE_VERSION);
        EXPECT_EQ(id.bandgapMv, mv);
        EXPECT_EQ(id.railCalibrated, cal);
    }
}

// A record reads back; a blank EEPROM, a torn write and an insane value give the default, marked
// uncalibrated.
TEST(FirmwareBoard, BandgapRecord) {
    std::array<std::uint8_t, TV_VBG_RECORD_SIZE> rec{};
    std::uint8_t cal = 9;
    for (std::uint16_t mv : {1000, 1046, 1200}) {
        tv_vbg_record(rec.data(), mv);
        EXPECT_EQ(tv_vbg_from_record(rec.data(), &cal), mv);
        EXPECT_EQ(cal, 1);
    }
    const auto uncalibrated = [&](std::array<std::uint8_t, TV_VBG_RECORD_SIZE> r) {
        const auto mv = tv_vbg_from_record(r.data(), &cal);
        return mv == TV_VBG_DEFAULT_MV && cal == 0;
    };
    EXPECT_TRUE(uncalibrated({0xFF, 0xFF, 0xFF, 0xFF})) << "blank";
    tv_vbg_record(rec.data(), 1046);
    auto torn = rec;
    torn[2] = 0xFF;
    torn[3] = 0xFF;
    EXPECT_TRUE(uncalibrated(torn)) << "power lost before the check was written";
    std::array<std::uint8_t, TV_VBG_RECORD_SIZE> wild{};
    tv_vbg_record(wild.data(), 1300);
    EXPECT_TRUE(uncalibrated(wild)) << "outside what the datasheet allows";
}

// The rail from the bandgap readings: vcc = vbg * 1024 / reading, rounded, for four readings.
TEST(FirmwareBoard, RailFromTheBandgap) {
    // A 1.050 V bandgap on a 4.98 V rail reads floor(1.05 * 1024 / 4.98) = 215 each time.
    EXPECT_EQ(tv_rail_mv(1100, 4 * 215, 4), 5239);  // the nominal bandgap: 5 % high
    EXPECT_EQ(tv_rail_mv(1046, 4 * 215, 4), 4982);  // calibrated: within the bandgap's 1 mV
    EXPECT_EQ(tv_rail_mv(1200, 4 * 1023, 4), 1201);
    EXPECT_EQ(tv_rail_mv(1000, 4, 4), 65535) << "clamped, not wrapped";
    EXPECT_EQ(tv_rail_mv(1100, 0, 4), 0);
}

}  // namespace
