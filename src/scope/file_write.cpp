#include "scope/file_write.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace FileWrite {

namespace {

std::string errorText(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

// A temporary file beside the target is filled, flushed and renamed over it, so a full disk or a
// crash never leaves half a file under the real name.
std::optional<std::string> atomically(const std::filesystem::path& target, std::string_view bytes) {
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return errorText(errno);
    int err = 0;
    std::size_t done = 0;
    while (done < bytes.size() && err == 0) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w > 0)
            done += static_cast<std::size_t>(w);
        else if (w < 0 && errno != EINTR)
            err = errno;
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    // mkstemp makes the file private; an export should be as readable as any document.
    if (err == 0) (void)::fchmod(fd, 0644);
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return errorText(err);
    }
    return std::nullopt;
}

std::tm brokenDown(std::chrono::system_clock::time_point when, bool local) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    if (local)
        localtime_r(&t, &tm);
    else
        gmtime_r(&t, &tm);
    return tm;
}

std::string stampedName(std::string_view prefix, std::chrono::system_clock::time_point when) {
    const std::tm local = brokenDown(when, true);
    return fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", prefix, local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

Folder exportFolder(const std::string& where) {
    // A relative path would land in whatever the working directory is.
    const std::filesystem::path folder(where);
    if (where.empty() || folder.is_relative()) return {std::nullopt, "no home folder"};
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::error_code statEc;
    if (!std::filesystem::is_directory(folder, statEc)) {
        const std::error_code why = ec ? ec : statEc ? statEc : std::make_error_code(std::errc::not_a_directory);
        return {std::nullopt, why.message()};
    }
    return {folder, ""};
}

std::string channelLine(int ch, int pin, const PinCal& c) {
    return fmt::format("# CH{} = A{}, input {} (zero {:.4f}\u00b7VCC, scale {:.5g}) {}\n", ch, pin, c.inputLabel(),
                       c.zeroFrac, c.scale, c.name);
}

}  // namespace FileWrite
