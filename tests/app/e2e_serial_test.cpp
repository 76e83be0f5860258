// The real program against the board simulator on /dev/ttyACM<N>: what it sends when the board
// appears, after the first frames (autoset), and again after an unplug and a replug.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path binaryDir = TAVREL_BINARY_DIR;

/// A child process, ended with SIGTERM when it goes out of scope.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> a, e;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        e.push_back(nullptr);
        if (::posix_spawn(&pid_, a[0], nullptr, nullptr, a.data(), e.data()) != 0) pid_ = -1;
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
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

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

std::vector<std::string> readLines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

/// The command lines after the index-th "# port opened" event, events left out.
std::vector<std::string> commandsAfterOpen(const std::vector<std::string>& log, int index) {
    std::vector<std::string> out;
    int opens = -1;
    for (const auto& l : log) {
        if (l == "# port opened") {
            ++opens;
            continue;
        }
        if (opens == index && !l.starts_with("# ")) out.push_back(l);
        if (opens > index) break;
    }
    return out;
}

int opensIn(const std::vector<std::string>& log) {
    int n = 0;
    for (const auto& l : log) n += l == "# port opened";
    return n;
}

/// Index of the first line at or after `from` that starts with prefix, or -1.
int find(const std::vector<std::string>& lines, const std::string& prefix, std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].starts_with(prefix)) return static_cast<int>(i);
    return -1;
}

}  // namespace

TEST(EndToEndSerial, ProgramConfiguresTheBoardAndAgainAfterReplug) {
    const fs::path program = binaryDir / "src/app/tavrel";
    const fs::path sim = binaryDir / "tools/boardsim/boardsim";
    if (!fs::exists(program)) GTEST_SKIP() << "the program is not built here (a build without the GUI)";
    if (!fs::exists(sim)) GTEST_SKIP() << "boardsim is not built";
    if (::geteuid() != 0 || ::access("/dev", W_OK) != 0)
        GTEST_SKIP() << "needs root: the program only looks in /dev, and the test links the simulator there as "
                        "/dev/ttyACM<N>";

    // A number no device uses, different for concurrent runs.
    std::string dev;
    for (int n = 100 + ::getpid() % 800; n < 2000; ++n) {
        struct stat st {};
        dev = "/dev/ttyACM" + std::to_string(n);
        if (::lstat(dev.c_str(), &st) != 0) break;
    }

    TempDir tmp;
    const fs::path log = tmp.path / "sim.log";
    // Our own preferences, naming our device as the last good port so that the program tries it
    // before any other board on this machine.
    fs::create_directories(tmp.path / "config/Tavrel");
    std::ofstream(tmp.path / "config/Tavrel/Tavrel.conf") << "[General]\nlastPort=" << dev << "\n";
    fs::create_directories(tmp.path / "run");
    fs::permissions(tmp.path / "run", fs::perms::owner_all);

    // CH1 a 1 kHz sine of 2 V peak-to-peak around 2.5 V, CH2 flat at 1 V.
    Child board({sim.string(), "--link", dev, "--log", log.string(), "--banner-on-open", "0.1", "--quiet", "--pin",
                 "0=sine:1000:2:2.5@0.005", "--pin", "1=dc:1@0.003"},
                {});
    ASSERT_TRUE(board.started());
    ASSERT_TRUE(waitFor([&] { return fs::is_symlink(dev); }, 5s)) << "the simulator did not appear as " << dev;
    struct Unlink {
        std::string path;
        ~Unlink() {
            std::error_code ec;
            if (fs::is_symlink(path, ec)) fs::remove(path, ec);
        }
    } unlinkDev{dev};

    Child app({program.string()}, {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + (tmp.path / "config").string(),
                                   "HOME=" + tmp.path.string(), "XDG_RUNTIME_DIR=" + (tmp.path / "run").string()});
    ASSERT_TRUE(app.started());

    const std::vector<std::string> config{"MODE S", "CH 0,1", "N 75", "RATE 15000.000", "TRIG 0 R 512 8 A 50",
                                          "GEN 0",  "SQ 0",   "RUN"};
    // The whole configuration, then the autoset started by the first frame: "RUN", and for each
    // pass a timebase ("N ", "RATE ") and the trigger lines.
    const auto autosetDone = [&] {
        const auto c = commandsAfterOpen(readLines(log), 0);
        const int n = find(c, "N ", config.size());
        return n >= 0 && find(c, "TRIG ", static_cast<std::size_t>(n)) >= 0;
    };
    ASSERT_TRUE(waitFor(autosetDone, 20s)) << "log so far:\n"
                                           << [&] {
                                                  std::string s;
                                                  for (const auto& l : readLines(log)) s += l + "\n";
                                                  return s;
                                              }();
    auto first = commandsAfterOpen(readLines(log), 0);
    ASSERT_GE(first.size(), config.size() + 4);
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 8), config);
    EXPECT_EQ(first[8], "RUN") << "autoset makes sure the board runs";
    const int n = find(first, "N ", 9);
    ASSERT_GE(n, 0);
    // CH1's 1 kHz has more than 4 samples per period at 15 000 per second: three periods across
    // ten divisions ask for 0.3 ms, so the timebase stays at 0.5 ms.
    EXPECT_EQ(first[static_cast<std::size_t>(n)], "N 75");
    EXPECT_EQ(first[static_cast<std::size_t>(n) + 1], "RATE 15000.000");
    EXPECT_TRUE(first[static_cast<std::size_t>(n) + 2].starts_with("TRIG 0 R "))
        << first[static_cast<std::size_t>(n) + 2];

    // Pull the cable, put it back: the program must notice both and send everything again.
    board.signal(SIGUSR1);
    ASSERT_TRUE(waitFor([&] { return !fs::exists(dev); }, 3s));
    std::this_thread::sleep_for(700ms);
    board.signal(SIGUSR2);
    ASSERT_TRUE(waitFor([&] { return commandsAfterOpen(readLines(log), 1).size() >= 8; }, 10s))
        << "no reconnection after the replug";
    EXPECT_EQ(opensIn(readLines(log)), 2);
    const auto again = commandsAfterOpen(readLines(log), 1);
    const std::vector<std::string> prefixes{"MODE S",    "CH 0,1", "N 75", "RATE 15000.000",
                                            "TRIG 0 R ", "GEN 0",  "SQ 0", "RUN"};
    for (std::size_t i = 0; i < prefixes.size(); ++i)
        EXPECT_TRUE(again[i].starts_with(prefixes[i])) << i << ": " << again[i];
    EXPECT_TRUE(app.running()) << "the program ended";
}
