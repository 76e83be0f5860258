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
    /// The firmware version in a banner line ("ID Tavrel 2.0" gives "2.0"); empty when absent.
    static std::string version(std::span<const std::uint8_t> bytes);

    static constexpr std::string_view banner = "ID Tavrel";
    static constexpr unsigned baud = 1'000'000;
    static constexpr const char* lastPortKey = "lastPort";
    static constexpr const char* threadName = "Tavrel serial";

private:
    void run();
    /// Streams until the board is gone (hang-up, read error, device path vanished) or we stop.
    void readLoop(int fd, const std::string& path);
    /// Sleeps up to the given time; false when the link is stopping.
    bool pause(double seconds);
    bool stopping() const;

    std::shared_ptr<Prefs> prefs_;
    SerialLinkOptions opt_;

    std::mutex lock_;  // guards fd_ between send() and the link thread's connect and close
    int fd_ = -1;

    std::optional<std::thread> thread_;
    mutable std::mutex stopLock_;
    std::condition_variable stopCv_;
    bool stop_ = false;

    std::array<std::uint8_t, 8192> readBuf_{};
};
