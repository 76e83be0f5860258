/*
 * Carries a simulated board through plug, serve and unplug cycles and passes bytes between its
 * pseudo-terminal and a derived class. Signal handlers only set flags; run() looks at them on each
 * turn of its loop and calls step() while the master is open. run() itself never calls service()
 * or flush(), so the derived class must call them for port changes to be noticed and bytes to
 * move.
 */
#include "simboard/session.hpp"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <iostream>

namespace simboard {

namespace {

volatile std::sig_atomic_t quitFlag = 0;
volatile std::sig_atomic_t unplugFlag = 0;
volatile std::sig_atomic_t replugFlag = 0;

}  // namespace

double mono() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void catchSignals() {
    std::signal(SIGINT, [](int) { quitFlag = 1; });
    std::signal(SIGTERM, [](int) { quitFlag = 1; });
    std::signal(SIGUSR1, [](int) { unplugFlag = 1; });
    std::signal(SIGUSR2, [](int) { replugFlag = 1; });
    std::signal(SIGPIPE, SIG_IGN);
}

Session::Session(std::string_view program, const SharedOptions& options) : program_(program), shared_(options) {
    // A failed open is only noticed in run(), which can turn it into an exit code.
    if (!shared_.log.empty()) log_.open(shared_.log, std::ios::app);
}

int Session::run() {
    if (!shared_.log.empty() && !log_) {
        complain("cannot write " + shared_.log);
        return 1;
    }
    if (!start() || !plug()) return 1;
    const auto after = [](std::optional<double> seconds) -> std::optional<double> {
        if (!seconds) return std::nullopt;
        return mono() + *seconds;
    };
    long cyclesDone = 0;
    // Zero means no limit. Signalled unplugs count too: with cycles = 2, the timer is armed again
    // after the first unplug but not after the second, and the board then stays plugged in.
    const auto moreCycles = [&] { return shared_.cycles == 0 || cyclesDone < shared_.cycles; };
    std::optional<double> unplugAt = after(shared_.unplugAfter);
    std::optional<double> replugAt;
    while (!quitFlag) {
        const double now = mono();
        if (pty_.master() >= 0) {
            // Discards a SIGUSR2 that came while plugged in; kept, it would undo the next unplug
            // at once.
            replugFlag = 0;
            const bool timed = unplugAt && now >= *unplugAt;
            if (unplugFlag || timed) {
                unplugFlag = 0;
                // Also cancels a timed unplug still pending when SIGUSR1 came first, so a stale
                // deadline cannot fire after the next plug-in.
                unplugAt.reset();
                unplug();
                ++cyclesDone;
                // A timed unplug plugs back in by itself; after SIGUSR1 we wait for SIGUSR2.
                if (timed) replugAt = now + shared_.replugAfter;
                continue;
            }
            // This exit skips unplugging() and finish(); the link is removed by Pty's destructor.
            if (!step(now)) return 3;
            continue;
        }
        unplugFlag = 0;
        if (replugFlag || (replugAt && now >= *replugAt)) {
            replugFlag = 0;
            replugAt.reset();
            if (!plug()) return 1;
            if (moreCycles()) unplugAt = after(shared_.unplugAfter);
            continue;
        }
        ::usleep(20'000);
    }
    unplug();
    return finish();
}

bool Session::plug() {
    std::string error;
    if (!pty_.plug(shared_.link, error)) {
        complain(error);
        return false;
    }
    open_ = false;
    pluggedIn();
    event("plugged in as " + shared_.link + " -> " + pty_.slaveName());
    return true;
}

void Session::unplug() {
    if (pty_.master() < 0) return;
    // Called while the master is still open. portClosed() is not called on this path, so this hook
    // is how a derived class learns of the pull.
    unplugging();
    pty_.unplug();
    open_ = false;
    out_.clear();
    event("unplugged");
}

bool Session::service(int timeoutMs) {
    pollfd p{pty_.master(), static_cast<short>(out_.empty() ? POLLIN : POLLIN | POLLOUT), 0};
    if (::poll(&p, 1, timeoutMs) < 0) return false;
    const double now = mono();
    // With no program on the slave side the master reports a hang-up (and reads fail with EIO).
    const bool slaveOpen = !(p.revents & POLLHUP);
    if (slaveOpen != open_) {
        open_ = slaveOpen;
        // Bytes meant for one program must not reach the next. Clearing before portOpened() keeps
        // whatever that hook queues.
        out_.clear();
        lineBuf_.clear();
        if (open_) {
            portOpened(now);
            event("port opened");
        } else {
            portClosed();
            event("port closed");
        }
    }
    if (!open_ || !(p.revents & POLLIN)) return true;
    std::uint8_t buf[512];
    const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
    if (n <= 0) return true;
    // Lines are pieced together across reads for the log alone, cut at 256 characters; received()
    // still gets every byte read.
    if (log_) {
        for (ssize_t i = 0; i < n; ++i) {
            const char c = static_cast<char>(buf[i]);
            if (c == '\n') {
                if (!lineBuf_.empty() && lineBuf_.back() == '\r') lineBuf_.pop_back();
                log_ << lineBuf_ << std::endl;
                lineBuf_.clear();
            } else if (lineBuf_.size() < 256) {
                lineBuf_.push_back(c);
            }
        }
    }
    received(buf, static_cast<std::size_t>(n), now);
    return true;
}

void Session::flush() {
    if (out_.empty() || !open_) return;
    const ssize_t n = ::write(pty_.master(), out_.data(), out_.size());
    // The non-blocking master may take only part: of 1000 bytes with 600 taken, 400 stay queued.
    // On an error all stay.
    if (n > 0) out_.erase(out_.begin(), out_.begin() + n);
}

void Session::event(const std::string& what) {
    if (!shared_.quiet) std::cerr << program_ << ": " << what << "\n";
    if (log_) log_ << "# " << what << std::endl;
}

void Session::complain(const std::string& what) const { std::cerr << program_ << ": " << what << "\n"; }

}  // namespace simboard
