#include "simboard/pty.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace simboard {

bool Pty::plug(const std::string& link, std::string& error) {
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = link + " exists and is not a symbolic link; refusing to replace it";
        return false;
    }
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return fail("posix_openpt", error);
    const char* name = ::ptsname(master_);
    if (!name) return fail("ptsname", error);
    slaveName_ = name;
    makeRaw(master_);
    // Open the slave once so its settings start raw (no echo of what we send back to us) and
    // so the master reports a hang-up until the program opens it: that is how we see an open.
    const int s = ::open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) return fail("open slave", error);
    makeRaw(s);
    ::close(s);
    const std::string tmp = link + ".boardsim-tmp";
    ::unlink(tmp.c_str());
    if (::symlink(slaveName_.c_str(), tmp.c_str()) != 0) return fail("symlink " + tmp, error);
    if (::rename(tmp.c_str(), link.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return fail("rename to " + link, error);
    }
    link_ = link;
    return true;
}

void Pty::unplug() {
    if (!link_.empty()) {
        std::vector<char> target(4096);
        const ssize_t n = ::readlink(link_.c_str(), target.data(), target.size() - 1);
        if (n > 0 && std::string(target.data(), static_cast<std::size_t>(n)) == slaveName_) ::unlink(link_.c_str());
        link_.clear();
    }
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

void Pty::makeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return;
    ::cfmakeraw(&t);
#if defined(B1000000)  // a pty ignores the speed; set it as a board's port would have it
    ::cfsetispeed(&t, B1000000);
    ::cfsetospeed(&t, B1000000);
#endif
    ::tcsetattr(fd, TCSANOW, &t);
}

bool Pty::fail(const std::string& what, std::string& error) {
    error = what + ": " + std::strerror(errno);
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    return false;
}

}  // namespace simboard
