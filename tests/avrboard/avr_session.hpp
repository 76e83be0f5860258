#pragma once
// One simulated Mega running the real firmware (tools/avrboard) on a link in a private folder,
// and the test's end of its serial port: lines out, packets and text in through the program's
// own parser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "protocol/frame_parser.hpp"

extern char** environ;

namespace avrtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const fs::path avrboardPath = fs::path(TAVREL_BINARY_DIR) / "tools/avrboard/avrboard";

/// The firmware the board runs: the one built beside the tests, or AVRTEST_FIRMWARE's (to show
/// what another build does under the same tests).
inline fs::path firmwarePath() {
    if (const char* other = std::getenv("AVRTEST_FIRMWARE")) return other;
#ifdef TAVREL_FW_ELF
    return TAVREL_FW_ELF;
#else
    return fs::path(TAVREL_BINARY_DIR) / "firmware/tavrel_fw.elf";
#endif
}

/// Empty when the simulator and firmware are there; otherwise why not. A build that found the
/// AVR toolchain and simavr must have both, so the caller fails rather than skips then.
inline std::string missingPieces() {
    if (!fs::exists(avrboardPath)) return "avrboard is not built (libsimavr-dev missing?)";
    if (!fs::exists(firmwarePath())) return "the firmware is not built (" + firmwarePath().string() + ")";
    return {};
}

#define AVRTEST_REQUIRE_BOARD()                                              \
    do {                                                                     \
        const std::string why = ::avrtest::missingPieces();                 \
        if (!why.empty()) {                                                  \
            if (TAVREL_SIM_EXPECTED) FAIL() << why;                         \
            GTEST_SKIP() << why << "; no AVR toolchain or simavr here";      \
        }                                                                    \
    } while (0)

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "tavrel-avr-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

/// A child process ended with SIGTERM (and reaped) when it goes out of scope.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        if (::posix_spawn(&pid_, a[0], nullptr, nullptr, a.data(), environ) != 0) pid_ = -1;
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    void signal(int sig) const {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

/// The frames that carry readings (not status-only).
inline std::vector<Frame> dataFramesOf(const std::vector<Frame>& frames) {
    std::vector<Frame> out;
    for (const auto& f : frames)
        if (!(f.flags & Frame::flagStatusOnly)) out.push_back(f);
    return out;
}

/// How often needle stands in text.
inline std::size_t occurrences(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

/// The board and our open port on it. Unthrottled by default: these checks depend on simulated
/// time only, and the machine's other work then costs wall time rather than wrong answers.
class AvrSession {
public:
    explicit AvrSession(std::vector<std::string> options, bool unthrottled = true) {
        link_ = dir_.path() / "ttyAVR";
        std::vector<std::string> argv{avrboardPath.string(), "--link", link_.string(), "--quiet",
                                      "--firmware", firmwarePath().string()};
        if (unthrottled) argv.push_back("--unthrottled");
        argv.insert(argv.end(), options.begin(), options.end());
        child_.emplace(argv);
        if (!waitFor([&] { return fs::is_symlink(link_); }, 10s)) return;
        fd_ = ::open(link_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return;
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    ~AvrSession() {
        if (fd_ >= 0) ::close(fd_);
    }
    AvrSession(const AvrSession&) = delete;
    AvrSession& operator=(const AvrSession&) = delete;

    bool open() const { return fd_ >= 0; }
    /// Closes our end and opens it again: the board's USB bridge resets it, as on a Mega.
    bool reopen() {
        if (fd_ >= 0) ::close(fd_);
        // The board notices the closed port on its next look (a millisecond of its time).
        std::this_thread::sleep_for(100ms);
        fd_ = ::open(link_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return false;
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
        return true;
    }
    const fs::path& link() const { return link_; }
    Child& process() { return *child_; }

    void send(std::string_view line) { write(std::string(line) + "\n"); }
    /// Writes all of bytes unless the board goes away; false then.
    bool write(std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            } else {
                if (!child_->running()) return false;
                pump(5ms);  // the pty is full: let the board take some
            }
        }
        return true;
    }

    /// Reads what arrives for `span` of wall time.
    void pump(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        do {
            pollfd p{fd_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            ::poll(&p, 1, static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), 20))));
            readAll();
        } while (std::chrono::steady_clock::now() < end);
    }

    /// Reads until done() holds or the wall-clock timeout passes.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            pump(20ms);
        }
        return true;
    }

    /// Drops what was received so far (packets, text, counters stay).
    void clear() {
        frames.clear();
        readings.clear();
        text.clear();
    }

    std::vector<Frame> frames;
    std::vector<DmmReading> readings;
    std::string text;  // every byte received, packets included, since the last clear()
    FrameParser parser;

    /// Data frames (not status-only) received since the last clear().
    std::vector<Frame> dataFrames() const { return dataFramesOf(frames); }
    std::size_t count(std::string_view needle) const { return occurrences(text, needle); }

private:
    void readAll() {
        std::uint8_t buf[8192];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return;
            text.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
            for (auto& p : parser.feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)))) {
                if (auto* f = std::get_if<Frame>(&p))
                    frames.push_back(std::move(*f));
                else
                    readings.push_back(std::get<DmmReading>(p));
            }
        }
    }

    TempDir dir_;
    fs::path link_;
    std::optional<Child> child_;
    int fd_ = -1;
};

}  // namespace avrtest
