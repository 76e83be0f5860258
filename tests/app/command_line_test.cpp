// The built program's own command line: its help and version, and that the toolkit reads none of
// the arguments (only its environment).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path program = fs::path(TAVREL_BINARY_DIR) / "src/app/tavrel";

struct Outcome {
    std::optional<int> status;  // absent: still running when looked at, then stopped
    bool aborted = false;
    std::string out;
};

/// Runs the program with the arguments and extra environment. With `alive` set, a program still
/// running after that long is stopped and reported as running.
Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            std::optional<std::chrono::milliseconds> alive = std::nullopt) {
    std::vector<std::string> env{"HOME=" + fs::temp_directory_path().string()};
    for (char** e = environ; *e; ++e)
        if (const std::string_view v(*e); !v.starts_with("QT_QPA_PLATFORM=") && !v.starts_with("HOME=") &&
                                            !v.starts_with("DISPLAY=") && !v.starts_with("WAYLAND_DISPLAY="))
            env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    for (auto& s : env) e.push_back(s.data());
    a.push_back(nullptr);
    e.push_back(nullptr);

    int pipeFd[2];
    Outcome r;
    if (::pipe(pipeFd) != 0) return r;
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 1);
    ::posix_spawn_file_actions_addclose(&fa, pipeFd[0]);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data());
    ::posix_spawn_file_actions_destroy(&fa);
    ::close(pipeFd[1]);
    if (spawned != 0) {
        ::close(pipeFd[0]);
        return r;
    }
    int status = 0;
    bool exited = true;
    if (alive) {
        const auto end = std::chrono::steady_clock::now() + *alive;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                exited = false;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
    } else {
        ::waitpid(pid, &status, 0);
    }
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFd[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFd[0]);
    if (exited) {
        if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
        r.aborted = WIFSIGNALED(status);
    }
    return r;
}

}  // namespace

TEST(CommandLine, HelpAndVersionPrintAndExitWithoutAWindow) {
    if (!fs::exists(program)) GTEST_SKIP() << "the program is not built here (a build without the GUI)";
    // No display at all: neither may get as far as the toolkit.
    const std::vector<std::string> noDisplay{"QT_QPA_PLATFORM=bogus"};
    const Outcome help = run({"--help"}, noDisplay);
    EXPECT_EQ(help.status, 0);
    // The usage lines name every flag; no line runs past an 80-column terminal.
    const std::string usage = help.out.substr(0, help.out.find("\n\n"));
    for (const char* flag :
         {"--demo", "--dmm", "--fa3", "--remote", "--remote-bind", "--selftest", "--diagnose", "--help", "--version"})
        EXPECT_NE(usage.find(flag), std::string::npos) << flag << " in: " << usage;
    std::size_t at = 0;
    while (at < help.out.size()) {
        const std::size_t end = help.out.find('\n', at);
        const std::string line = help.out.substr(at, end - at);
        // Columns are characters, not bytes: count every byte that does not continue a UTF-8 sequence.
        const auto columns = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
        EXPECT_LE(columns, 80) << line;
        at = end == std::string::npos ? end : end + 1;
    }
    EXPECT_NE(help.out.find("Wiring: pins read 0\u20135 V."), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("Tavrel Captures"), std::string::npos) << help.out;

    const Outcome version = run({"--demo", "--version"}, noDisplay);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Tavrel 2.0\nboard firmware 2.1 (flash it with firmware/upload)\n");

    // Flags are whole arguments: a near miss is ignored like any other argument.
    const Outcome selftest = run({"-help", "--help=1", "--selftest"}, noDisplay);
    EXPECT_EQ(selftest.status, 0);
    EXPECT_TRUE(selftest.out.starts_with("SELFTEST PASS")) << selftest.out;
}

TEST(CommandLine, ToolkitOptionsInTheArgumentsAreIgnoredItsEnvironmentIsNot) {
    if (!fs::exists(program)) GTEST_SKIP() << "the program is not built here (a build without the GUI)";
    // "-platform bogus" would make the toolkit give up at once. The window runs until stopped, so
    // a program still up after a few seconds has ignored it; one that aborts does so at start.
    const Outcome ignored = run({"--demo", "-platform", "bogus"}, {"QT_QPA_PLATFORM=offscreen"}, 4s);
    EXPECT_FALSE(ignored.aborted) << "the toolkit read -platform from the arguments";
    EXPECT_FALSE(ignored.status.has_value()) << "exited with " << ignored.status.value_or(-1);

    const Outcome fromEnv = run({"--demo"}, {"QT_QPA_PLATFORM=bogus"}, 60s);
    EXPECT_TRUE(fromEnv.aborted || (fromEnv.status && *fromEnv.status != 0)) << "QT_QPA_PLATFORM was not read";

    // No display and no platform asked for: a plain failure with advice, not the toolkit's abort.
    const Outcome headless = run({"--demo"}, {}, 60s);
    EXPECT_FALSE(headless.aborted);
    EXPECT_EQ(headless.status, 1);
}

TEST(CommandLine, AMalformedRemoteOptionStopsTheProgramAtStart) {
    if (!fs::exists(program)) GTEST_SKIP() << "the program is not built here (a build without the GUI)";
    // A script that asked for the server and silently got none would fail later and far away.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--demo", "--remote=0"},
                                                 {"--demo", "--remote=65536"},
                                                 {"--demo", "--remote=50x"},
                                                 {"--demo", "--remote-bind"},
                                                 {"--demo", "--remote-bind="}}) {
        const Outcome o = run(args, {"QT_QPA_PLATFORM=offscreen"}, 30s);
        EXPECT_EQ(o.status, 2) << args[1];
    }
}
