#include "scope/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

std::string errorText(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

// Writes the bytes whole or not at all: a temporary file beside the target is filled, flushed and
// renamed over it, so a full disk or a crash never leaves half a capture under the real name.
// Answers the reason on failure.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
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
    // mkstemp makes the file private; a capture should be as readable as any document.
    if (err == 0) (void)::fchmod(fd, 0644);
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return errorText(err);
    }
    return std::nullopt;
}
