// The serial link against fake boards on pseudo-terminals, linked into a temporary folder under
// the names a real board would have.
#include "protocol/serial_link.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/fake_ports.hpp"
#include "fixtures/temp_dir.hpp"
#include "protocol/port_diagnosis.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

/// A board on a pseudo-terminal whose slave is linked as `link`. It sees the program open and
/// close the port (the master reports a hang-up while no one has the slave open), records every
/// hello, and answers as told. Destroying it is unplugging it.
class FakeBoard {
public:
    struct Behaviour {
        std::vector<std::string> onOpen;  // written after the open, each piece 0.25 s after the last
        std::optional<std::string> onHello;
    };

    FakeBoard(fs::path link, Behaviour b) : link_(std::move(link)), behaviour_(std::move(b)) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        slave_ = ::ptsname(master_);
        // Open and close the slave once: its settings start raw, and the master reports the
        // hang-up that lets us see the link's open.
        const int s = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        ::tcgetattr(s, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(s, TCSANOW, &t);
        ::close(s);
        fs::create_symlink(slave_, link_);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeBoard() { unplug(); }

    void unplug() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
        std::error_code ec;
        fs::remove(link_, ec);
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    struct Seen {
        int opens = 0;
        std::optional<double> openedAt, closedAt;
        std::vector<double> hellos;  // seconds after the open
        std::string received;
    };
    Seen seen() const {
        std::lock_guard g(m_);
        return seen_;
    }

private:
    void run() {
        bool open = false;
        std::size_t scanned = 0;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, 10);
            const bool nowOpen = !(p.revents & POLLHUP);
            if (nowOpen && !open) {
                {
                    std::lock_guard g(m_);
                    ++seen_.opens;
                    seen_.openedAt = now();
                }
                for (std::size_t i = 0; i < behaviour_.onOpen.size(); ++i) {
                    if (i > 0) std::this_thread::sleep_for(250ms);
                    write(behaviour_.onOpen[i]);
                }
            } else if (!nowOpen && open) {
                std::lock_guard g(m_);
                seen_.closedAt = now();
            }
            open = nowOpen;
            if (!open) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            char buf[256];
            const ssize_t n = (p.revents & POLLIN) ? ::read(master_, buf, sizeof buf) : 0;
            if (n <= 0) continue;
            std::lock_guard g(m_);
            seen_.received.append(buf, static_cast<std::size_t>(n));
            std::size_t at;
            while ((at = seen_.received.find("ID?\n", scanned)) != std::string::npos) {
                scanned = at + 4;
                seen_.hellos.push_back(now() - *seen_.openedAt);
                if (behaviour_.onHello) write(*behaviour_.onHello);
            }
        }
    }
    void write(const std::string& s) { (void)!::write(master_, s.data(), s.size()); }

    fs::path link_;
    Behaviour behaviour_;
    int master_ = -1;
    std::string slave_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex m_;
    Seen seen_;
};

/// Collects what the link reports, from its thread, for the test to wait on.
struct Recorder {
    struct Port {
        std::optional<std::string> path;
        std::string version;
    };
    std::mutex m;
    std::condition_variable cv;
    std::vector<Port> ports;
    std::vector<std::uint8_t> bytes;
    std::vector<std::vector<std::string>> searches;

    void attach(Link& link) {
        link.onPort = [this](std::optional<std::string> p, BoardId id) {
            std::lock_guard g(m);
            ports.push_back({std::move(p), std::move(id.version)});
            cv.notify_all();
        };
        link.onBytes = [this](std::span<const std::uint8_t> b) {
            std::lock_guard g(m);
            bytes.insert(bytes.end(), b.begin(), b.end());
            cv.notify_all();
        };
        link.onSearch = [this](std::vector<std::string> why) {
            std::lock_guard g(m);
            searches.push_back(std::move(why));
            cv.notify_all();
        };
    }
    /// Waits until `count` port reports have come; false on timeout.
    bool waitPorts(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock g(m);
        return cv.wait_for(g, timeout, [&] { return ports.size() >= count; });
    }
    std::vector<Port> portsSeen() {
        std::lock_guard g(m);
        return ports;
    }
};

SerialLinkOptions optionsFor(const TempDir& dir) {
    SerialLinkOptions o;
    o.dir = dir.path.string();
    o.prefixes = {"ttyACM", "ttyUSB"};
    return o;
}

/// CPU time (user + system, in clock ticks) of this process's thread named "Tavrel serial".
std::optional<long> linkThreadTicks() {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != SerialLink::threadName) continue;
        std::ifstream statFile(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), {});
        // Fields after the parenthesised name: state is field 3, utime 14 and stime 15.
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(rest), {}};
        if (f.size() < 13) return std::nullopt;
        return std::stol(f[11]) + std::stol(f[12]);
    }
    return std::nullopt;
}

}  // namespace

TEST(SerialLinkVersion, ThirdWordOfTheBannerLine) {
    struct Case {
        std::string in, version;
    };
    const std::vector<Case> cases{
        {"ID Tavrel 2.0\n", "2.0"},
        {"ID Tavrel 1.4\r\n", "1.4"},
        {"ID Tavrel\n", ""},
        {"ID Tavrel", ""},
        {"ID  Tavrel\r\r2.1 extra words\n", "2.1"},                   // empty pieces between separators are dropped
        {"ID Tavrel\t2.0\n", ""},                                     // a tab is not a separator
        {"ID Tavrel 2.0\xff\n", "2.0\xEF\xBF\xBD"},                   // invalid UTF-8 becomes U+FFFD
        {"ID Tavrel " + std::string(60, '7'), std::string(54, '7')},  // only the first 64 bytes count
    };
    for (const auto& c : cases) EXPECT_EQ(SerialLink::version(bytes(c.in)), c.version) << c.in;
}

// From 2.1 on the banner goes on with the bandgap the board uses and whether a meter set it;
// only words of the banner's own line count.
TEST(SerialLinkVersion, BandgapAndCalibrationFromTheBanner) {
    struct Case {
        std::string in;
        std::optional<int> mv;
        bool calibrated;
    };
    const std::vector<Case> cases{
        {"ID Tavrel 2.1 VBG 1093 CAL\r\n", 1093, true},
        {"ID Tavrel 2.1 VBG 1100 UNCAL\r\nTV37", 1100, false},
        {"ID Tavrel 2.1 VBG 1046 CAL", 1046, true},
        {"ID Tavrel 2.1 VBG 1100\r\nCAL", 1100, false},
        {"ID Tavrel 2.0\r\n", std::nullopt, false},
        {"ID Tavrel 2.0\r\nVBG 1093 CAL\r\n", std::nullopt, false},
        {"ID Tavrel 2.1 VBG 10x3 CAL\r\n", std::nullopt, false},
        {"ID Tavrel 2.1 vbg 1093 CAL\r\n", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const BoardId id = BoardId::parse(bytes(c.in));
        EXPECT_EQ(id.bandgapMv, c.mv) << c.in;
        EXPECT_EQ(id.railCalibrated, c.calibrated) << c.in;
    }
}

TEST(SerialLinkCandidates, MatchingNamesSortedWithLastPortFirst) {
    TempDir dir;
    for (const char* name : {"ttyACM1", "ttyUSB0", "ttyACM0", "ttyS0", "tty", "cu.usbmodem1"})
        std::ofstream(dir.path / name).put('x');
    auto prefs = std::make_shared<MemoryPrefs>();
    SerialLink link(prefs, optionsFor(dir));
    const std::string d = dir.path.string() + "/";
    EXPECT_EQ(link.candidates(), (std::vector<std::string>{d + "ttyACM0", d + "ttyACM1", d + "ttyUSB0"}));

    prefs->setText("lastPort", d + "ttyACM1");
    EXPECT_EQ(link.candidates(), (std::vector<std::string>{d + "ttyACM1", d + "ttyACM0", d + "ttyUSB0"}));

    prefs->setText("lastPort", d + "ttyACM9");  // a board that is not there changes nothing
    EXPECT_EQ(link.candidates(), (std::vector<std::string>{d + "ttyACM0", d + "ttyACM1", d + "ttyUSB0"}));

    SerialLinkOptions gone = optionsFor(dir);
    gone.dir = (dir.path / "missing").string();
    EXPECT_TRUE(SerialLink(prefs, gone).candidates().empty());
}

TEST(TvOpen, RawOneMegabaudExclusiveShortReadTimeout) {
    TempDir dir;
    FakeBoard board(dir.path / "ttyACM0", {});
    const int fd = tv_open((dir.path / "ttyACM0").c_str(), 1'000'000);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B1000000));
    EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B1000000));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_cflag & (CSTOPB | PARENB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL | CSIZE), static_cast<tcflag_t>(CREAD | CLOCAL | CS8));
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 1);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    int exclusive = 0;
    ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    ::close(fd);

    errno = 0;
    EXPECT_EQ(tv_open((dir.path / "ttyACM9").c_str(), 1'000'000), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(SerialLinkConnect, LastPortIsTriedFirst) {
    for (const bool remembered : {false, true}) {
        TempDir dir;
        const FakeBoard::Behaviour answers{{"ID Tavrel 2.0\n"}, std::nullopt};
        FakeBoard b0(dir.path / "ttyACM0", answers);
        FakeBoard b1(dir.path / "ttyACM1", answers);
        auto prefs = std::make_shared<MemoryPrefs>();
        const std::string second = (dir.path / "ttyACM1").string();
        if (remembered) prefs->setText("lastPort", second);
        Recorder rec;  // outlives the link, whose thread calls it
        SerialLink link(prefs, optionsFor(dir));
        rec.attach(link);
        link.start();
        ASSERT_TRUE(rec.waitPorts(1, 3s));
        const std::string expected = remembered ? second : (dir.path / "ttyACM0").string();
        EXPECT_EQ(rec.portsSeen()[0].path, expected);
        EXPECT_EQ(rec.portsSeen()[0].version, "2.0");
        EXPECT_EQ((remembered ? b0 : b1).seen().opens, 0);
        EXPECT_EQ(prefs->text("lastPort"), expected);
    }
}

TEST(SerialLinkConnect, SilentDeviceCostsThreeAndAHalfSecondsAndOneHello) {
    TempDir dir;
    FakeBoard silent(dir.path / "ttyACM0", {});
    FakeBoard board(dir.path / "ttyACM1", {{}, "ID Tavrel 2.0\n"});
    Recorder rec;  // outlives the link, whose thread calls it
    SerialLink link(std::make_shared<MemoryPrefs>(), optionsFor(dir));
    rec.attach(link);
    link.start();
    ASSERT_TRUE(rec.waitPorts(1, 8s));

    const auto s = silent.seen();
    const auto b = board.seen();
    ASSERT_TRUE(s.openedAt && s.closedAt && b.openedAt);
    // The fake polls every 10 ms and the link reads in 0.1 s steps: allow one step plus slack.
    ASSERT_EQ(s.hellos.size(), 1u);
    EXPECT_NEAR(s.hellos[0], 2.3, 0.15);
    EXPECT_NEAR(*s.closedAt - *s.openedAt, 3.5, 0.15);
    EXPECT_GE(*b.openedAt, *s.closedAt - 0.02);
    EXPECT_EQ(s.received, "ID?\n");
    EXPECT_EQ(b.hellos.size(), 1u);
    EXPECT_EQ(rec.portsSeen()[0].path, (dir.path / "ttyACM1").string());
}

TEST(SerialLinkConnect, BannerSplitAcrossReadsAndOldFirmware) {
    struct Case {
        std::vector<std::string> parts;
        std::string version;
    };
    const std::vector<Case> cases{
        {{"\x01noise ID Tav", "rel 2.0\n"}, "2.0"},
        {{"ID Tavrel\n"}, ""},
        {{"boot\r\nID Tavrel 1.4\r\n"}, "1.4"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        FakeBoard board(dir.path / "ttyUSB0", {c.parts, std::nullopt});
        Recorder rec;  // outlives the link, whose thread calls it
        SerialLink link(std::make_shared<MemoryPrefs>(), optionsFor(dir));
        rec.attach(link);
        link.start();
        ASSERT_TRUE(rec.waitPorts(1, 3s)) << c.parts[0];
        EXPECT_EQ(rec.portsSeen()[0].version, c.version);
        // The bytes handed on start at the banner; what came before it is not the board's.
        std::unique_lock g(rec.m);
        rec.cv.wait_for(g, 1s, [&] { return rec.bytes.size() >= 9; });
        const std::string got(rec.bytes.begin(), rec.bytes.end());
        EXPECT_TRUE(got.starts_with("ID Tavrel")) << got;
        EXPECT_TRUE(board.seen().hellos.empty());
    }
}

TEST(SerialLinkSend, DroppedWhileDisconnectedWrittenWhenConnected) {
    TempDir dir;
    // The banner comes 0.25 s after the open, so the link holds the port unconnected for a while.
    FakeBoard board(dir.path / "ttyACM0", {{"", "ID Tavrel 2.0\n"}, std::nullopt});
    Recorder rec;  // outlives the link, whose thread calls it
    SerialLink link(std::make_shared<MemoryPrefs>(), optionsFor(dir));
    rec.attach(link);

    const double before = now();
    link.send("RUN");  // before start: nothing is open
    link.start();
    while (board.seen().opens == 0 && now() - before < 2) std::this_thread::sleep_for(5ms);
    link.send("STOP");  // the port is open, but the board has not said who it is
    EXPECT_LT(now() - before, 1.0);

    ASSERT_TRUE(rec.waitPorts(1, 3s));
    link.send("MODE S");
    const double sent = now();
    while (board.seen().received.find("MODE S\n") == std::string::npos && now() - sent < 1)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(board.seen().received, "MODE S\n");
}

// Lines go out in pieces of whole lines, no faster than the board takes them, all of them and
// in order.
TEST(SerialLinkSend, PacedInWholeLinesNoneLost) {
    TempDir dir;
    FakeBoard board(dir.path / "ttyACM0", {{"ID Tavrel 2.0\n"}, std::nullopt});
    Recorder rec;  // outlives the link, whose thread calls it
    SerialLink link(std::make_shared<MemoryPrefs>(), optionsFor(dir));
    rec.attach(link);
    link.start();
    ASSERT_TRUE(rec.waitPorts(1, 3s));
    std::string expected;
    const double sent = now();
    for (int k = 0; k < 30; ++k) {
        const std::string line = "GEN " + std::to_string(1000 + k) + ".00 0.550 S 0.500";
        link.send(line);
        expected += line + "\n";
    }
    EXPECT_LT(now() - sent, 0.05) << "send() waits for the line";
    while (board.seen().received.size() < expected.size() && now() - sent < 3) std::this_thread::sleep_for(5ms);
    const double took = now() - sent;
    EXPECT_EQ(board.seen().received, expected);
    // 26-byte lines: one to a piece, one piece per pacing interval.
    EXPECT_GE(took, 29 * SerialLink::paceSeconds * 0.9);
}

// A banner in mid-stream is the board starting again (its watchdog): reported as a new connection,
// so the set-up goes out again; the banner that made the connection is not one.
TEST(SerialLinkConnect, BannerInMidStreamIsANewConnection) {
    TempDir dir;
    FakeBoard board(dir.path / "ttyACM0",
                    {{"ID Tavrel 2.0\r\n", "TV37\x01\x02\x03", "ID Tav", "rel 2.1\r\n"}, std::nullopt});
    Recorder rec;  // outlives the link, whose thread calls it
    SerialLink link(std::make_shared<MemoryPrefs>(), optionsFor(dir));
    rec.attach(link);
    link.start();
    ASSERT_TRUE(rec.waitPorts(2, 3s));
    std::this_thread::sleep_for(300ms);
    const auto ports = rec.portsSeen();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].path, (dir.path / "ttyACM0").string());
    EXPECT_EQ(ports[0].version, "2.0");
    EXPECT_EQ(ports[1].path, (dir.path / "ttyACM0").string());
    EXPECT_EQ(ports[1].version, "2.1");
}

TEST(SerialLinkBannerWatch, CompleteLinesInAnyChunksOnly) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> versions;
    };
    const std::vector<Case> cases{
        {{"ID Tavrel 2.0\r\n"}, {"2.0"}},
        {{"\x01\x02ID Ta", "vrel 2", ".0\r", "\n"}, {"2.0"}},
        {{"ID Tavrel 2.0\r\nID Tavrel 2.1\n"}, {"2.0", "2.1"}},
        {{"ID Tavrel 2.0"}, {}},                           // the line is not over yet
        {{"ID Tavrel", std::string(80, 'x') + "\n"}, {}},  // far too long for a banner
        {{"TV37", std::string(300, '\x02'), "ID Tavrel\n"}, {""}},
        {{"ID Tavre", "l 2.0\n"}, {"2.0"}},
    };
    for (const auto& c : cases) {
        BannerWatch w;
        std::vector<std::string> got;
        for (const auto& chunk : c.chunks)
            for (auto& id : w.feed(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size())))
                got.push_back(id.version);
        EXPECT_EQ(got, c.versions) << c.chunks[0];
    }
}

TEST(SerialLinkUnplug, ReportedOnceThenFoundAgainWithoutSpinning) {
    TempDir dir;
    const fs::path path = dir.path / "ttyACM0";
    const FakeBoard::Behaviour answers{{"ID Tavrel 2.0\n"}, std::nullopt};
    SerialLinkOptions opt = optionsFor(dir);
    Recorder rec;  // outlives the link, whose thread calls it
    SerialLink link(std::make_shared<MemoryPrefs>(), opt);
    rec.attach(link);
    auto board = std::make_unique<FakeBoard>(path, answers);
    link.start();
    ASSERT_TRUE(rec.waitPorts(1, 3s));
    ASSERT_TRUE(linkThreadTicks().has_value()) << "the link thread is named " << SerialLink::threadName;

    // Connected and idle: the thread wakes ten times a second and does nothing else.
    const long idle0 = *linkThreadTicks();
    std::this_thread::sleep_for(1500ms);
    const long idleTicks = *linkThreadTicks() - idle0;

    const double pulled = now();
    board.reset();
    ASSERT_TRUE(rec.waitPorts(2, 2s));
    EXPECT_LT(now() - pulled, 0.5);

    // Searching with nothing to find: one directory listing a second.
    const long search0 = *linkThreadTicks();
    std::this_thread::sleep_for(1500ms);
    const long searchTicks = *linkThreadTicks() - search0;
    // A thread spinning on a hung-up port would use all 1.5 s (150 ticks at 100 Hz); allow 10 %.
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    EXPECT_LT(idleTicks, ticksPerSecond * 15 / 100);
    EXPECT_LT(searchTicks, ticksPerSecond * 15 / 100);
    std::cout << "link thread CPU over 1.5 s: connected idle " << idleTicks << " ticks, searching " << searchTicks
              << " ticks (" << ticksPerSecond << " ticks/s)\n";

    board = std::make_unique<FakeBoard>(path, answers);
    ASSERT_TRUE(rec.waitPorts(3, 3s));
    const auto ports = rec.portsSeen();
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].path, path.string());
    EXPECT_FALSE(ports[1].path.has_value());
    EXPECT_EQ(ports[1].version, "");
    EXPECT_EQ(ports[2].path, path.string());
}

TEST(SerialLinkSearch, EachDeviceExplained) {
    TempDir dir;
    const std::string d = dir.path.string() + "/";
    SerialLinkOptions opt = optionsFor(dir);
    // Short attempts keep the test quick; what is told apart does not depend on their length.
    opt.answerSeconds = 1.0;
    opt.helloSeconds = 0.3;
    SerialLink link(std::make_shared<MemoryPrefs>(), opt);
    std::vector<std::string> why;

    EXPECT_FALSE(link.connect(&why));
    EXPECT_EQ(why, std::vector<std::string>{std::string(PortDiagnosis::noDevice)});

    FakeBoard silent(dir.path / "ttyACM0", {});
    FakeBoard sketch(dir.path / "ttyACM1", {{"temperature 21.5\r\n"}, "?\r\n"});
    FakeBoard banner(dir.path / "ttyUSB0", {{"Tavrel\n"}, std::nullopt});  // no "ID": not the banner
    EXPECT_FALSE(link.connect(&why));
    EXPECT_EQ(why,
              (std::vector<std::string>{PortDiagnosis::silent(d + "ttyACM0"), PortDiagnosis::foreign(d + "ttyACM1"),
                                        PortDiagnosis::foreign(d + "ttyUSB0")}));
    EXPECT_EQ(silent.seen().hellos.size(), 1u) << "asked, and still nothing";

    // A board that answers ends the search with nothing to explain.
    FakeBoard old(dir.path / "ttyACM2", {{"ID Tavrel 1.4\n"}, std::nullopt});
    why = {"stale"};
    const auto c = link.connect(&why);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->path, d + "ttyACM2");
    EXPECT_EQ(SerialLink::version(c->bytes), "1.4");
    EXPECT_EQ(why, std::vector<std::string>{"stale"});
    tv_close(c->fd);
}

TEST(SerialLinkSearch, ReportedAfterEveryRoundUntilTheBoardAnswers) {
    TempDir dir;
    const std::string path = (dir.path / "ttyACM0").string();
    std::ofstream(path).put('x');
    SerialLinkOptions opt = optionsFor(dir);
    opt.retrySeconds = 0.05;
    opt.open = [](const char*, unsigned) {
        errno = ENXIO;
        return -1;
    };
    Recorder rec;  // outlives the link, whose thread calls it
    SerialLink link(std::make_shared<MemoryPrefs>(), opt);
    rec.attach(link);
    link.start();
    {
        std::unique_lock g(rec.m);
        ASSERT_TRUE(rec.cv.wait_for(g, 3s, [&] { return rec.searches.size() >= 3; }));
        for (const auto& why : rec.searches)
            EXPECT_EQ(why, std::vector<std::string>{PortDiagnosis::unopenable(path, ENXIO)});
        EXPECT_TRUE(rec.ports.empty());
    }
}

TEST(SerialLinkDiagnose, EveryDeviceHasItsLineTheBoardAndTheEleventhToo) {
    TempDir dir;
    const std::string d = dir.path.string() + "/";
    // Ten devices that refuse the open, the board among them, and an eleventh behind the board:
    // the search stops at the board, the diagnosis goes on to the last device.
    for (int k = 0; k < 10; ++k)
        if (k != 3) std::ofstream(dir.path / ("ttyACM" + std::to_string(k))).put('x');
    std::ofstream(dir.path / "ttyUSB0").put('x');
    FakeBoard board(dir.path / "ttyACM3", {{"ID Tavrel 2.0\n"}, std::nullopt});
    SerialLinkOptions opt = optionsFor(dir);
    opt.open = [board = d + "ttyACM3"](const char* path, unsigned baud) {
        if (path == board) return tv_open(path, baud);
        errno = EACCES;
        return -1;
    };
    opt.explainOpen = [](const std::string& path, int) { return path + ": no permission"; };
    SerialLink link(std::make_shared<MemoryPrefs>(), opt);

    bool found = false;
    const std::vector<std::string> lines = link.diagnose(&found);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_TRUE(found);
    EXPECT_EQ(lines[3], PortDiagnosis::board(d + "ttyACM3", "2.0"));
    EXPECT_EQ(lines[3], d + "ttyACM3: the Mega, firmware 2.0: Tavrel connects to it.");
    EXPECT_EQ(lines[10], d + "ttyUSB0: no permission");
    EXPECT_EQ(board.seen().opens, 1) << "opened once and closed again";

    TempDir empty;
    SerialLink none(nullptr, optionsFor(empty));
    EXPECT_EQ(none.diagnose(&found), std::vector<std::string>{std::string(PortDiagnosis::noDevice)});
    EXPECT_FALSE(found);
}
