#pragma once
// A simulated board's life on its pseudo-terminal: plugged in under its link, the host opening and
// closing the port, command lines logged, bytes queued for the host, and unplugged and plugged in
// again on a schedule or on a signal. The simulator itself fills in what the board does.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "simboard/command_line.hpp"
#include "simboard/pty.hpp"

namespace simboard {

/// Seconds on the monotonic clock.
double mono();

class Session {
public:
    Session(std::string_view program, const SharedOptions& options);
    virtual ~Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /// Plugs in and runs until SIGINT or SIGTERM, unplugging and plugging in again as told; the
    /// program's exit code.
    int run();

protected:
    /// Before the first plug-in; false ends the run (having said why).
    virtual bool start() { return true; }
    /// Just plugged in, before the host can open the port.
    virtual void pluggedIn() {}
    /// About to be unplugged.
    virtual void unplugging() {}
    /// One turn of the loop while plugged in (`now` from mono()); false ends the run: the board broke.
    virtual bool step(double now) = 0;
    virtual void portOpened(double now) { static_cast<void>(now); }
    virtual void portClosed() {}
    /// Bytes the host sent on the open port.
    virtual void received(const std::uint8_t* bytes, std::size_t count, double now) {
        static_cast<void>(bytes), static_cast<void>(count), static_cast<void>(now);
    }
    /// After the last unplug: the exit code.
    virtual int finish() { return 0; }

    /// Waits up to timeoutMs for the host (or for room for queued bytes), notices it opening and
    /// closing the port, and hands on what it sent; false when the wait failed.
    bool service(int timeoutMs);
    /// Bytes for the host, sent by flush() as it takes them; dropped when the port closes.
    void queue(const std::vector<std::uint8_t>& bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
    std::size_t queued() const { return out_.size(); }
    void flush();

    /// A status line on standard error (unless --quiet) and in the log.
    void event(const std::string& what);
    /// A failure on standard error, whatever --quiet says.
    void complain(const std::string& what) const;
    bool open() const { return open_; }
    int master() const { return pty_.master(); }

private:
    bool plug();
    void unplug();

    std::string program_;
    SharedOptions shared_;
    Pty pty_;
    std::ofstream log_;
    bool open_ = false;
    std::string lineBuf_;
    std::vector<std::uint8_t> out_;
};

/// Catches the signals a session obeys: SIGUSR1 unplugs, SIGUSR2 plugs in again, SIGINT and
/// SIGTERM end it; a host gone while bytes are written is no reason to die.
void catchSignals();

/// A simulator's main: parse(argc, argv) gives its options or nothing (then 2: the command line
/// was wrong), a Sim made from them runs.
template <class Sim, class Parse>
int runMain(int argc, char** argv, Parse parse) {
    auto options = parse(argc, argv);
    if (!options) return 2;
    catchSignals();
    Sim sim(std::move(*options));
    return sim.run();
}

}  // namespace simboard
