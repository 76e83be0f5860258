#include "protocol/serial_link.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#if defined(__APPLE__)
#include <IOKit/serial/ioss.h>
#endif

namespace {

double monoSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;  // follows links: a dangling link means the device is gone
}

/// Valid UTF-8 passes unchanged; each maximal invalid run becomes U+FFFD.
std::string sanitizeUtf8(std::span<const std::uint8_t> in) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const std::uint8_t b = in[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        int len = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte, which rule out overlongs and surrogates
        if (b >= 0xC2 && b <= 0xDF)
            len = 2;
        else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        if (len == 0) {
            out += replacement;
            ++i;
            continue;
        }
        std::size_t k = 1;
        while (k < static_cast<std::size_t>(len) && i + k < in.size()) {
            const std::uint8_t c = in[i + k];
            const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            if (!ok) break;
            ++k;
        }
        if (k == static_cast<std::size_t>(len)) {
            out.append(reinterpret_cast<const char*>(&in[i]), k);
        } else {
            out += replacement;
        }
        i += k;
    }
    return out;
}

}  // namespace

int tv_open(const char* path, unsigned baud) {
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    const auto fail = [fd] {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    };
    if (::ioctl(fd, TIOCEXCL) == -1) return fail();
    (void)::fcntl(fd, F_SETFL, 0);  // blocking reads again; VTIME bounds them

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return fail();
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
    if (!speed) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    ::cfsetispeed(&tio, *speed);
    ::cfsetospeed(&tio, *speed);
#endif
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail();
#if defined(__APPLE__)
    speed_t speed = baud;  // termios on macOS knows no speed above 230400
    if (::ioctl(fd, IOSSIOSPEED, &speed) == -1) return fail();
#endif
    (void)::tcflush(fd, TCIOFLUSH);
    return fd;
}

std::vector<std::string> SerialLinkOptions::defaultPrefixes() {
#if defined(__APPLE__)
    return {"cu.usbmodem", "cu.usbserial", "cu.wchusbserial"};
#else
    return {"ttyACM", "ttyUSB"};
#endif
}

SerialLink::SerialLink(std::shared_ptr<Prefs> prefs, SerialLinkOptions options)
    : prefs_(std::move(prefs)), opt_(std::move(options)) {}

SerialLink::~SerialLink() {
    {
        std::lock_guard g(stopLock_);
        stop_ = true;
    }
    stopCv_.notify_all();
    if (thread_ && thread_->joinable()) thread_->join();
    std::lock_guard g(lock_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void SerialLink::start() {
    if (thread_) return;
    thread_.emplace([this] {
#if defined(__APPLE__)
        pthread_setname_np(threadName);
#else
        pthread_setname_np(pthread_self(), threadName);
#endif
        run();
    });
}

void SerialLink::send(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 1);
    out.append(line);
    out.push_back('\n');
    std::lock_guard g(lock_);
    if (fd_ < 0) return;
    // One write per line so lines never interleave; a short write is not retried.
    (void)!::write(fd_, out.data(), out.size());
}

std::vector<std::string> SerialLink::candidates() const {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(opt_.dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string_view name = e->d_name;
            for (const auto& p : opt_.prefixes)
                if (name.starts_with(p)) {
                    names.emplace_back(name);
                    break;
                }
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    paths.reserve(names.size());
    const std::string base = opt_.dir.ends_with('/') ? opt_.dir : opt_.dir + "/";
    for (const auto& n : names) paths.push_back(base + n);

    const std::optional<std::string> last = prefs_ ? prefs_->text(lastPortKey) : std::nullopt;
    if (!last) return paths;
    std::stable_partition(paths.begin(), paths.end(), [&](const std::string& p) { return p == *last; });
    return paths;
}

std::optional<SerialLink::Connection> SerialLink::connect() {
    const std::vector<std::string> paths = candidates();
    // A device that has gone away may be explained again when it comes back.
    std::erase_if(noted_,
                  [&](const auto& kv) { return std::find(paths.begin(), paths.end(), kv.first) == paths.end(); });

    for (const auto& path : paths) {
        if (stopping()) return std::nullopt;
        const int fd = opt_.open(path.c_str(), baud);
        if (fd < 0) {
            noteOpenFailure(path, errno);
            continue;
        }
        noted_.erase(path);

        std::vector<std::uint8_t> rx;
        std::array<std::uint8_t, 1024> chunk{};
        const double opened = monoSeconds();
        const double deadline = opened + opt_.answerSeconds;
        bool helloSent = false;
        bool dead = false;
        while (!dead && monoSeconds() < deadline && !stopping()) {
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, 100);
            if (r < 0 && errno != EINTR) dead = true;
            if (r > 0) {
                if (p.revents & POLLIN) {
                    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
                    if (n > 0) rx.insert(rx.end(), chunk.begin(), chunk.begin() + n);
                    // Readable with nothing to read is a hung-up line; waiting on it would spin.
                    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                        dead = true;
                } else if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                    dead = true;
                }
            }
            const auto it = std::search(rx.begin(), rx.end(), banner.begin(), banner.end());
            if (it != rx.end()) return Connection{path, fd, std::vector<std::uint8_t>(it, rx.end())};
            if (!dead && !helloSent && monoSeconds() > opened + opt_.helloSeconds) {
                (void)!::write(fd, "ID?\n", 4);
                helloSent = true;
            }
            if (rx.size() > 65536) rx.erase(rx.begin(), rx.end() - 1024);
        }
        ::close(fd);
    }
    return std::nullopt;
}

std::string SerialLink::version(std::span<const std::uint8_t> bytes) {
    const std::string text = sanitizeUtf8(bytes.first(std::min<std::size_t>(bytes.size(), 64)));
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ' || text[i] == '\r' || text[i] == '\n') {
            if (i > start) pieces.emplace_back(text.data() + start, i - start);
            start = i + 1;
        }
    }
    if (pieces.size() >= 3 && pieces[1] == "Tavrel") return std::string(pieces[2]);
    return {};
}

void SerialLink::run() {
    while (!stopping()) {
        std::optional<Connection> c = connect();
        if (!c) {
            if (!pause(opt_.retrySeconds)) return;
            continue;
        }
        {
            std::lock_guard g(lock_);
            fd_ = c->fd;
        }
        if (prefs_) prefs_->setText(lastPortKey, c->path);
        if (onPort) onPort(c->path, version(c->bytes));
        if (!c->bytes.empty() && onBytes) onBytes(std::move(c->bytes));

        readLoop(c->fd, c->path);

        {
            std::lock_guard g(lock_);
            ::close(fd_);
            fd_ = -1;
        }
        if (stopping()) return;
        if (onPort) onPort(std::nullopt, "");
    }
}

void SerialLink::readLoop(int fd, const std::string& path) {
    double lastCheck = monoSeconds();
    while (!stopping()) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 100);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (r == 0) {
            if (!pathExists(path)) return;
            lastCheck = monoSeconds();
            continue;
        }
        if (p.revents & POLLIN) {
            const ssize_t n = ::read(fd, readBuf_.data(), readBuf_.size());
            if (n > 0) {
                if (onBytes) onBytes(std::vector<std::uint8_t>(readBuf_.begin(), readBuf_.begin() + n));
                // A steady stream never reaches the timeout, so look for the device now and then.
                if (const double now = monoSeconds(); now - lastCheck > 0.5) {
                    if (!pathExists(path)) return;
                    lastCheck = now;
                }
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            return;  // EIO after an unplug, or end of file on a hung-up line
        }
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return;
    }
}

void SerialLink::noteOpenFailure(const std::string& path, int err) {
#if defined(__linux__)
    std::string text;
    if (err == EACCES || err == EPERM) {
        err = EACCES;
        text = "Found " + path +
               " but may not open it: add your user to the 'dialout' group (on some systems 'uucp') and log in "
               "again.";
    } else if (err == EBUSY) {
        text = "Found " + path + " but another program is using it: close that program and Tavrel will connect.";
    } else {
        return;
    }
    const auto it = noted_.find(path);
    if (it != noted_.end() && it->second == err) return;
    noted_[path] = err;
    if (onNote) onNote(std::move(text));
#else
    (void)path;
    (void)err;
#endif
}

bool SerialLink::pause(double seconds) {
    std::unique_lock g(stopLock_);
    return !stopCv_.wait_for(g, std::chrono::duration<double>(seconds), [this] { return stop_; });
}

bool SerialLink::stopping() const {
    std::lock_guard g(stopLock_);
    return stop_;
}
