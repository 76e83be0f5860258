#pragma once
// The firmware's own parser and encoders (firmware/core, built for the host as tavrel_fw_core),
// thinly wrapped for the simulated board: it reads every command line and writes every packet and
// its banner the way the firmware does, so the two cannot drift apart.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/rate.hpp"
#include "core/tv_command.h"
#include "core/tv_packet.h"

namespace boardsim::fw {

/// A command line as the firmware reads it; kind TV_CMD_NONE when the firmware drops it.
tv_cmd_t parse(std::string_view line);

/// A "TV37" frame: the firmware's header, the readings as the firmware sends them, the checksum.
std::vector<std::uint8_t> frame(const tv_frame_info_t& info, const std::vector<std::uint16_t>& raw);

/// A "TVDM" multimeter reading.
std::vector<std::uint8_t> reading(char mode, std::uint8_t range, std::uint8_t flags, float value, std::uint16_t raw,
                                  std::uint16_t vccMv);

/// The firmware's banner, naming `version` where the firmware names its own.
std::string banner(std::string_view version, std::uint16_t vbgMv, bool calibrated);

/// The sample clock the firmware sets up for a per-channel rate (in thousandths) over nch channels.
Rate::Timer timer(std::uint32_t rateMilli, int nch);
/// Whether the firmware runs the converter on its fast clock at that rate (the frame's flag).
bool fastConverter(std::uint32_t rateMilli, int nch);

}  // namespace boardsim::fw
