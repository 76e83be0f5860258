/*
 * Writes text straight to a file descriptor, where an absent result means success and a negative
 * fd_ is the closed state that open, put and close all go by.
 */
#include "scope/row_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

std::string errorText(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

RowFile::~RowFile() { close(); }

std::optional<std::string> RowFile::open(const std::string& path) {
    // The previous file goes first, so a failed open leaves none active, though path_ keeps the
    // old name.
    close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errorText(errno);
    fd_ = fd;
    path_ = path;
    return std::nullopt;
}

std::optional<std::string> RowFile::put(std::string_view text) {
    if (fd_ < 0) return std::string("the file is closed");
    std::size_t done = 0;
    while (done < text.size()) {
        // The kernel may take only part: if 4 of 10 bytes go, the next pass offers the other 6.
        const ssize_t w = ::write(fd_, text.data() + done, text.size() - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            // A zero-length write makes no progress either: treat it as the disk being full.
            const std::string why = errorText(w < 0 ? errno : ENOSPC);
            // Closing comes after the reason is read, since it can change errno.
            close();
            return why;
        }
    }
    return std::nullopt;
}

void RowFile::close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}
