#include "fw_core.hpp"

#include "core/tv_board.h"
#include "core/tv_rate.h"

namespace boardsim::fw {

tv_cmd_t parse(std::string_view line) {
    // The firmware reads a NUL-terminated line; a NUL inside it never reaches the parser there
    // (the line assembler drops such a line), so it must not here either.
    tv_cmd_t cmd{};
    cmd.kind = TV_CMD_NONE;
    if (line.find('\0') != std::string_view::npos) return cmd;
    const std::string text(line);
    tv_cmd_parse(text.c_str(), &cmd);
    return cmd;
}

std::vector<std::uint8_t> frame(const tv_frame_info_t& info, const std::vector<std::uint16_t>& raw) {
    std::vector<std::uint8_t> out(TV_FRAME_HEADER);
    tv_fletcher_t sum;
    tv_frame_header(out.data(), &info, &sum);
    for (const std::uint16_t r : raw) {
        for (const auto b : {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(r >> 8)}) {
            out.push_back(b);
            tv_fletcher_add(&sum, b);
        }
    }
    out.push_back(sum.sum1);
    out.push_back(sum.sum2);
    return out;
}

std::vector<std::uint8_t> reading(char mode, std::uint8_t range, std::uint8_t flags, float value, std::uint16_t raw,
                                  std::uint16_t vccMv) {
    std::vector<std::uint8_t> out(TV_DMM_SIZE);
    tv_dmm_encode(out.data(), mode, range, flags, value, raw, vccMv);
    return out;
}

std::string banner(std::string_view version, std::uint16_t vbgMv, bool calibrated) {
    char text[TV_BANNER_MAX];
    std::string line(text, tv_banner(text, vbgMv, calibrated ? 1 : 0));
    // "ID Tavrel <version> VBG ...": the version is the third word.
    const auto from = line.find(' ', line.find(' ') + 1) + 1;
    line.replace(from, line.find(' ', from) - from, version);
    return line;
}

Rate::Timer timer(std::uint32_t rateMilli, int nch) {
    std::uint16_t tps = 0, ttop = 0;
    tv_rate_timer(tv_rate_total(rateMilli, static_cast<std::uint8_t>(nch)), &tps, &ttop);
    return {tps, ttop};
}

bool fastConverter(std::uint32_t rateMilli, int nch) {
    return tv_adc_prescale(tv_rate_total(rateMilli, static_cast<std::uint8_t>(nch))) != TV_ADPS_SLOW;
}

}  // namespace boardsim::fw
