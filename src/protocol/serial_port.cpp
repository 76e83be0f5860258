#include "protocol/serial_port.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "protocol/port_holders.hpp"

#if defined(__APPLE__)
#include <IOKit/serial/ioss.h>
#endif

namespace {

#if !defined(__APPLE__)
std::optional<speed_t> speedConstant(unsigned baud) {
    switch (baud) {
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 500000:
            return B500000;
        case 921600:
            return B921600;
        case 1000000:
            return B1000000;
        case 2000000:
            return B2000000;
        default:
            return std::nullopt;
    }
}
#endif

/// True when another process has already claimed the device for its exclusive use. The kernel
/// refuses such an open with EBUSY, except to a privileged process, which would then take the
/// port away from a terminal program or ModemManager in the middle of its work.
bool heldExclusivelyElsewhere([[maybe_unused]] int fd, [[maybe_unused]] const char* path) {
#if defined(TIOCGEXCL)
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) != 0 || exclusive == 0) return false;
    // The mark outlives its holder on a pseudo-terminal; only a process that has it open counts.
    return !portHolders(path).empty();
#else
    return false;
#endif
}

}  // namespace

int tv_open(const char* path, unsigned baud) {
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (heldExclusivelyElsewhere(fd, path)) {
        ::close(fd);  // the holder's mark stays
        errno = EBUSY;
        return -1;
    }
    const auto fail = [fd](int err) {
        tv_close(fd);
        errno = err;
        return -1;
    };
    if (::ioctl(fd, TIOCEXCL) == -1) return fail(errno);
    (void)::fcntl(fd, F_SETFL, 0);  // blocking reads again; VTIME bounds them

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return fail(errno);
    ::cfmakeraw(&tio);
#if defined(__APPLE__)
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CCTS_OFLOW | CRTS_IFLOW | CREAD | CLOCAL);
#else
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CREAD | CLOCAL);
#endif
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 1;  // a read returns with what is there, or after 0.1 s with nothing
#if !defined(__APPLE__)
    // Linux has a constant for 1 000 000 baud; termios takes it on real ports and on ptys alike.
    const std::optional<speed_t> speed = speedConstant(baud);
    if (!speed) return fail(EINVAL);
    ::cfsetispeed(&tio, *speed);
    ::cfsetospeed(&tio, *speed);
#endif
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail(errno);
#if defined(__APPLE__)
    speed_t speed = baud;  // termios on macOS knows no speed above 230400
    if (::ioctl(fd, IOSSIOSPEED, &speed) == -1) return fail(errno);
#endif
    (void)::tcflush(fd, TCIOFLUSH);
    return fd;
}

void tv_close(int fd) {
    if (fd < 0) return;
    (void)::ioctl(fd, TIOCNXCL);
    ::close(fd);
}
