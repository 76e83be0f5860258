#include "protocol/serial_link.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "protocol/port_diagnosis.hpp"
#include "protocol/utf8.hpp"

namespace {

double monoSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;  // follows links: a dangling link means the device is gone
}

}  // namespace

std::vector<BoardId> BannerWatch::feed(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t longestLine = 64;
    std::vector<BoardId> found;
    // As characters: appended from a range of bytes, the string would first make a copy of its own.
    held_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t from = 0;
    for (std::size_t at; (at = held_.find(SerialLink::banner, from)) != std::string::npos;) {
        const std::size_t end = held_.find('\n', at);
        if (end == std::string::npos && held_.size() - at <= longestLine) {
            held_.erase(0, at);  // the line goes on in the next chunk
            return found;
        }
        if (end == std::string::npos || end - at > longestLine) {
            from = at + 1;  // far too long for a banner
            continue;
        }
        const auto* line = reinterpret_cast<const std::uint8_t*>(held_.data() + at);
        found.push_back(BoardId::parse(std::span<const std::uint8_t>(line, end + 1 - at)));
        from = end + 1;
    }
    // Keep what may be the start of a banner cut off by the chunk's end.
    const std::size_t left = held_.size() - std::min(from, held_.size());
    held_.erase(0, held_.size() - std::min(left, SerialLink::banner.size() - 1));
    return found;
}

std::vector<std::string> SerialLinkOptions::defaultPrefixes() {
#if defined(__APPLE__)
    return {"cu.usbmodem", "cu.usbserial", "cu.wchusbserial"};
#else
    return {"ttyACM", "ttyUSB"};
#endif
}

SerialLink::SerialLink(std::shared_ptr<Prefs> prefs, SerialLinkOptions options)
    : prefs_(std::move(prefs)), opt_(std::move(options)) {
    if (::pipe2(wake_.data(), O_NONBLOCK | O_CLOEXEC) != 0) wake_ = {-1, -1};
}

SerialLink::~SerialLink() {
    {
        std::lock_guard g(stopLock_);
        stop_ = true;
    }
    stopCv_.notify_all();
    if (thread_ && thread_->joinable()) thread_->join();
    std::lock_guard g(lock_);
    tv_close(fd_);
    fd_ = -1;
    for (const int p : wake_)
        if (p >= 0) ::close(p);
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
    {
        std::lock_guard g(lock_);
        if (fd_ < 0) return;
        queue_.append(line);
        queue_.push_back('\n');
    }
    // The link thread writes it, paced; a full pipe already holds a wake-up.
    if (wake_[1] >= 0) (void)!::write(wake_[1], "w", 1);
}

std::size_t SerialLink::pieceLength(std::string_view queued) {
    // Whole lines up to the piece size, so no line waits half-sent; a longer line goes alone.
    std::size_t take = queued.find('\n');
    take = take == std::string_view::npos ? queued.size() : take + 1;
    for (std::size_t end = queued.find('\n', take); end != std::string_view::npos && end + 1 <= paceBytes;
         end = queued.find('\n', take))
        take = end + 1;
    return take;
}

std::optional<double> SerialLink::writeDue(int fd) {
    std::lock_guard g(lock_);
    if (queue_.empty()) return std::nullopt;
    const double now = monoSeconds();
    if (now < nextWrite_) return nextWrite_ - now;
    const ssize_t n = ::write(fd, queue_.data(), pieceLength(queue_));
    if (n > 0) queue_.erase(0, static_cast<std::size_t>(n));
    nextWrite_ = now + paceSeconds;
    return queue_.empty() ? std::nullopt : std::optional<double>(paceSeconds);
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

std::optional<SerialLink::Connection> SerialLink::probe(const std::string& path, std::string* why) {
    const int fd = opt_.open(path.c_str(), baud);
    if (fd < 0) {
        const int err = errno;
        if (why) *why = opt_.explainOpen ? opt_.explainOpen(path, err) : PortDiagnosis::openFailure(path, err);
        return std::nullopt;
    }

    std::vector<std::uint8_t> rx;
    bool heard = false;  // any byte at all, even when the buffer was cut back since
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
                if (n > 0) {
                    rx.insert(rx.end(), chunk.begin(), chunk.begin() + n);
                    heard = true;
                }
                // Readable with nothing to read is a hung-up line; waiting on it would spin.
                else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    dead = true;
            } else if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                dead = true;
            }
        }
        // A banner split across reads would give a board id cut short ("runs 2"): wait for its
        // line feed, or for more than a banner's length behind its start.
        const auto it = std::search(rx.begin(), rx.end(), banner.begin(), banner.end());
        if (it != rx.end() && (std::find(it, rx.end(), std::uint8_t{'\n'}) != rx.end() || rx.end() - it > 96))
            return Connection{path, fd, std::vector<std::uint8_t>(it, rx.end())};
        if (!dead && !helloSent && monoSeconds() > opened + opt_.helloSeconds) {
            (void)!::write(fd, "ID?\n", 4);
            helloSent = true;
        }
        if (rx.size() > 65536) rx.erase(rx.begin(), rx.end() - 1024);
    }
    if (const auto it = std::search(rx.begin(), rx.end(), banner.begin(), banner.end()); it != rx.end() && !dead)
        return Connection{path, fd, std::vector<std::uint8_t>(it, rx.end())};
    tv_close(fd);
    if (why) *why = heard ? PortDiagnosis::foreign(path) : PortDiagnosis::silent(path);
    return std::nullopt;
}

std::optional<SerialLink::Connection> SerialLink::connect(std::vector<std::string>* why) {
    const std::vector<std::string> paths = candidates();
    std::vector<std::string> lines;
    for (const auto& path : paths) {
        if (stopping()) return std::nullopt;
        std::string line;
        if (auto c = probe(path, why ? &line : nullptr)) return c;
        if (why) lines.push_back(std::move(line));
    }
    if (why) {
        if (paths.empty()) lines.emplace_back(PortDiagnosis::noDevice);
        *why = std::move(lines);
    }
    return std::nullopt;
}

std::vector<std::string> SerialLink::diagnose(bool* found) {
    if (found) *found = false;
    const std::vector<std::string> paths = candidates();
    if (paths.empty()) return {std::string(PortDiagnosis::noDevice)};
    std::vector<std::string> lines;
    for (const auto& path : paths) {
        std::string line;
        if (auto c = probe(path, &line)) {
            tv_close(c->fd);
            line = PortDiagnosis::board(path, version(c->bytes));
            if (found) *found = true;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string SerialLink::version(std::span<const std::uint8_t> bytes) { return BoardId::parse(bytes).version; }

void SerialLink::run() {
    while (!stopping()) {
        std::vector<std::string> why;
        std::optional<Connection> c = connect(&why);
        if (!c) {
            if (stopping()) return;
            if (onSearch) onSearch(std::move(why));
            if (!pause(opt_.retrySeconds)) return;
            continue;
        }
        {
            std::lock_guard g(lock_);
            fd_ = c->fd;
        }
        // Stored when it changes, not at every reconnection: a write locks and rewrites the
        // settings file, and what it allocates on this thread meets the main thread's settings in
        // their shared cache, where the main thread frees it.
        if (prefs_ && storedPort_ != c->path) {
            prefs_->setText(lastPortKey, c->path);
            storedPort_ = c->path;
        }
        if (onPort) onPort(c->path, BoardId::parse(c->bytes));
        banners_ = {};
        // The banner that made the connection is not a restart; bytes behind it may hold one.
        if (const std::size_t eol =
                std::string_view(reinterpret_cast<const char*>(c->bytes.data()), c->bytes.size()).find('\n');
            eol != std::string_view::npos)
            restarted(std::span<const std::uint8_t>(c->bytes).subspan(eol + 1), c->path);
        if (!c->bytes.empty() && onBytes) onBytes(c->bytes);

        readLoop(c->fd, c->path);

        {
            std::lock_guard g(lock_);
            tv_close(fd_);
            fd_ = -1;
            queue_.clear();
        }
        if (stopping()) return;
        if (onPort) onPort(std::nullopt, BoardId{});
    }
}

void SerialLink::readLoop(int fd, const std::string& path) {
    double lastCheck = monoSeconds();
    while (!stopping()) {
        const std::optional<double> due = writeDue(fd);
        std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{wake_[0], POLLIN, 0}};
        const int timeout = due ? static_cast<int>(std::ceil(*due * 1000)) : 100;
        const int r = ::poll(fds.data(), wake_[0] >= 0 ? 2 : 1, timeout);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        const pollfd& p = fds[0];
        if (r == 0) {
            if (!pathExists(path)) return;
            lastCheck = monoSeconds();
            continue;
        }
        if (!p.revents) continue;  // only new lines to write
        if (p.revents & POLLIN) {
            const ssize_t n = ::read(fd, readBuf_.data(), readBuf_.size());
            if (n > 0) {
                restarted(std::span<const std::uint8_t>(readBuf_.data(), static_cast<std::size_t>(n)), path);
                if (onBytes) onBytes(std::span<const std::uint8_t>(readBuf_.data(), static_cast<std::size_t>(n)));
                // Each piece handed over wakes this thread and the program's: read a short piece and
                // the line has gone quiet for now, so let it gather a few milliseconds' worth first.
                // A command line to send still wakes the wait at once.
                if (static_cast<std::size_t>(n) < gatherBelow) {
                    double wait = gatherSeconds;
                    if (due) wait = std::min(wait, *due);
                    pollfd w{wake_[0], POLLIN, 0};
                    if (wake_[0] >= 0 && wait > 0) ::poll(&w, 1, static_cast<int>(std::ceil(wait * 1000)));
                }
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

void SerialLink::restarted(std::span<const std::uint8_t> bytes, const std::string& path) {
    // The board starts afresh with nothing set: for the program it is a new connection, and it
    // sends the whole set-up again.
    for (BoardId& id : banners_.feed(bytes))
        if (onPort) onPort(path, std::move(id));
}

bool SerialLink::pause(double seconds) {
    std::unique_lock g(stopLock_);
    return !stopCv_.wait_for(g, std::chrono::duration<double>(seconds), [this] { return stop_; });
}

bool SerialLink::stopping() const {
    std::lock_guard g(stopLock_);
    return stop_;
}
