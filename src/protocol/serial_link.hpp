#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/link.hpp"
#include "protocol/prefs.hpp"
#include "protocol/serial_port.hpp"

/// Where and how the link looks for the board. The program uses the defaults; tests point the
/// link at a folder of their own and may swap the open call.
struct SerialLinkOptions {
    std::string dir = "/dev";
    /// Device name prefixes, in order of preference.
    std::vector<std::string> prefixes = defaultPrefixes();
    /// A candidate that shows no banner within this time is given up.
    double answerSeconds = 3.5;
    /// The hello "ID?" is written once, this long after the open, when no banner came by then.
    double helloSeconds = 2.3;
    /// Pause between two searches that found nothing.
    double retrySeconds = 1.0;
    std::function<int(const char* path, unsigned baud)> open = tv_open;
    /// Explains a failed open from the errno it left; tests may swap the system's facts out.
    std::function<std::string(const std::string& path, int err)> explainOpen;

    /// A Mega enumerates as ttyACM on Linux, clones with a CH340 as ttyUSB; macOS names call-out devices.
    static std::vector<std::string> defaultPrefixes();
};

/// Finds the board's banner line in the stream after the connection: the board sends it only
/// when it starts, so one in mid-stream means the board reset itself (its watchdog). Frames
/// cannot hold it: every other byte of their readings is below 4.
class BannerWatch {
public:
    /// What each complete banner line the bytes finish says.
    std::vector<BoardId> feed(std::span<const std::uint8_t> bytes);

private:
    std::string held_;  // the tail that may start a banner, or a banner waiting for its line end
};

/// The serial transport to the board: finds it among the serial devices, greets it, streams what
/// it sends and notices unplugging, on its own thread "Tavrel serial".
class SerialLink final : public Link {
public:
    explicit SerialLink(std::shared_ptr<Prefs> prefs, SerialLinkOptions options = {});
    /// Stops and joins the thread (the program never gets here before exit; tests do).
    ~SerialLink() override;
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    void start() override;
    void send(std::string_view line) override;

    struct Connection {
        std::string path;
        int fd = -1;
        std::vector<std::uint8_t> bytes;  // from the banner's first byte on
    };

    /// Port paths to try, the last good one ("lastPort") first, each group in byte order.
    std::vector<std::string> candidates() const;
    /// Tries every candidate in turn; the first that shows the banner wins. When none does and
    /// `why` is given, it receives one line per candidate saying why (or that there is none).
    std::optional<Connection> connect(std::vector<std::string>* why = nullptr);
    /// One line for every candidate, the board's included (closed again at once), for a user who
    /// asks for help: where the search would stop at the first board, this goes on to the last.
    /// `found` tells whether one of them was the board.
    std::vector<std::string> diagnose(bool* found = nullptr);
    /// The firmware version in a banner line ("ID Tavrel 2.0" gives "2.0"); empty when absent.
    static std::string version(std::span<const std::uint8_t> bytes);

    static constexpr std::string_view banner = "ID Tavrel";
    /// Lines go out in pieces of whole lines of at most this many bytes (a longer line alone), one
    /// piece every paceSeconds. The board's USB bridge passes on whatever it gets at the full line
    /// rate, and the firmware, streaming at its fastest with the generator on and a frame going
    /// out, has little time left for command lines: in the simulated Mega a 320-byte burst at line
    /// rate lost a third of its lines to the full receive ring, 64 bytes every 2 ms still lost
    /// some, while 32 every 4 ms (8 kB/s, the amplifier preset's 19 lines in 40 ms) lost none.
    static constexpr std::size_t paceBytes = 32;
    static constexpr double paceSeconds = 0.004;
    /// How many bytes from the front of the queued text go out as the next piece.
    static std::size_t pieceLength(std::string_view queued);
    static constexpr unsigned baud = 1'000'000;
    static constexpr const char* lastPortKey = "lastPort";
    static constexpr const char* threadName = "Tavrel serial";

private:
    void run();
    /// Opens one candidate and waits for the banner: the connection, or (in `why`) why not.
    std::optional<Connection> probe(const std::string& path, std::string* why);
    /// Streams until the board is gone (hang-up, read error, device path vanished) or we stop.
    void readLoop(int fd, const std::string& path);
    /// Reports each banner in these bytes as a new connection on path.
    void restarted(std::span<const std::uint8_t> bytes, const std::string& path);
    /// Sleeps up to the given time; false when the link is stopping.
    bool pause(double seconds);
    bool stopping() const;

    std::shared_ptr<Prefs> prefs_;
    std::string storedPort_;  // the port this link last stored as lastPortKey
    SerialLinkOptions opt_;

    /// Writes the next paced piece of the queue when its time has come; returns the seconds until
    /// the next piece is due, or nothing when the queue is empty.
    std::optional<double> writeDue(int fd);

    std::mutex lock_;  // guards fd_ and queue_ between send() and the link thread
    int fd_ = -1;
    std::string queue_;                // lines waiting to go out
    double nextWrite_ = 0;             // monotonic seconds when the next piece may go
    std::array<int, 2> wake_{-1, -1};  // a pipe that wakes the link thread for new lines

    std::optional<std::thread> thread_;
    mutable std::mutex stopLock_;
    std::condition_variable stopCv_;
    bool stop_ = false;

    std::array<std::uint8_t, 8192> readBuf_{};
    // 8 ms of the line at 1 Mbaud is 800 bytes: frames still arrive well inside a display refresh.
    static constexpr double gatherSeconds = 0.008;
    static constexpr std::size_t gatherBelow = 1024;
    BannerWatch banners_;
};
