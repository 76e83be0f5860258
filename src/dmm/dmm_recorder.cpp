#include "dmm/dmm_recorder.hpp"

#include <fmt/format.h>

#include <ctime>

namespace {

// Only texts of our own reach the file, but a range or flag with a comma must not shift columns.
std::string field(const std::string& s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + '"';
}

// The board reports single-precision numbers: written as the shortest text that reads back as
// the same float, 1.3179723 rather than the widened 1.3179723024368286, which claims digits no
// reading has. fmt never uses the locale's comma.
std::string number(const std::optional<double>& v) {
    return v ? fmt::format("{}", static_cast<float>(*v)) : std::string();
}

}  // namespace

DmmRecorder::~DmmRecorder() = default;

const char* DmmRecorder::header() { return "time_utc,elapsed_s,function,value,unit,range,flags,rel,null,event\n"; }

std::string DmmRecorder::isoUtc(Clock::time_point wall) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(wall.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    const long long frac = ms - static_cast<long long>(secs) * 1000;
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

std::optional<std::string> DmmRecorder::open(const std::string& path, double now) {
    if (auto err = file_.open(path)) return err;
    start_ = now;
    rows_ = 0;
    return put(header());
}

std::optional<std::string> DmmRecorder::reading(const DmmSample& s, Clock::time_point wall, double now) {
    if (!active()) return std::nullopt;
    const std::string line =
        fmt::format("{},{:.3f},{},{},{},{},{},{},{},\n", isoUtc(wall), now - start_, field(s.function), number(s.value),
                    field(s.unit), field(s.range), field(s.flags), number(s.rel), number(s.null));
    auto err = put(line);
    if (!err) ++rows_;
    return err;
}

std::optional<std::string> DmmRecorder::event(const std::string& function, const std::string& what,
                                              Clock::time_point wall, double now) {
    if (!active()) return std::nullopt;
    return put(fmt::format("{},{:.3f},{},,,,,,,{}\n", isoUtc(wall), now - start_, field(function), field(what)));
}

std::optional<std::string> DmmRecorder::put(const std::string& line) { return file_.put(line); }

void DmmRecorder::close() { file_.close(); }
