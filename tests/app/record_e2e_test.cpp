// A multimeter recording from the real window and serial link against the board simulator, which
// unplugs itself half-way: killed with SIGKILL, the file must hold every reading up to the last
// second, and the gap as rows of its own. TAVREL_RECORD_SECONDS sets the length (default 16 s).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/child_process.hpp"
#include "fixtures/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path binaryDir = TAVREL_BINARY_DIR;

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, ',');) out.push_back(f);
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
}

/// Milliseconds since the epoch of "2026-12-16T12:34:56.789Z".
std::optional<long long> epochMs(const std::string& iso) {
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &ms) != 7)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<long long>(::timegm(&tm)) * 1000 + ms;
}

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Row {
    long long utcMs = 0;
    double elapsed = 0;
    std::string function, value, unit, range, flags, event;
};

}  // namespace

TEST(RecordingEndToEnd, EveryReadingAndTheUnplugSurviveSigkill) {
    const fs::path tool = binaryDir / "tools/dmmrecord/dmmrecord";
    const fs::path sim = binaryDir / "tools/boardsim/boardsim";
    if (!fs::exists(tool)) GTEST_SKIP() << "dmmrecord is not built here (a build without the GUI)";
    if (!fs::exists(sim)) GTEST_SKIP() << "boardsim is not built";
    if (::geteuid() != 0 || ::access("/dev", W_OK) != 0)
        GTEST_SKIP() << "needs root: the program only looks in /dev, and the test links the simulator there";

    double seconds = 16;
    if (const char* s = std::getenv("TAVREL_RECORD_SECONDS")) seconds = std::max(10.0, std::atof(s));
    // The board is unplugged for 2 s in the middle of the run.
    const double unplugAfter = seconds / 2 - 1;
    const double pluggedOut = 2;

    const std::string dev = freeTtyAcm();
    TempDir tmp;
    fs::create_directories(tmp.path / "config/Tavrel");
    std::ofstream(tmp.path / "config/Tavrel/Tavrel.conf") << "[General]\nlastPort=" << dev << "\n";
    fs::create_directories(tmp.path / "run");
    fs::permissions(tmp.path / "run", fs::perms::owner_all);
    const fs::path csv = tmp.path / "readings.csv";

    Child board({sim.string(), "--link", dev, "--banner-on-open", "0.1", "--quiet", "--pin", "2=dc:1.5@0.003",
                 "--unplug-after", std::to_string(unplugAfter), "--replug-after", std::to_string(pluggedOut),
                 "--cycles", "1"},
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

    Child app({tool.string(), "--out", csv.string()},
              {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + (tmp.path / "config").string(),
               "HOME=" + tmp.path.string(), "XDG_RUNTIME_DIR=" + (tmp.path / "run").string()});
    ASSERT_TRUE(app.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
    ASSERT_TRUE(app.running()) << "the recorder ended by itself";
    const long long killedAt = nowMs();
    app.stop(SIGKILL);

    std::ifstream in(csv);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "time_utc,elapsed_s,function,value,unit,range,flags,rel,null,event");
    std::vector<Row> rows;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto f = split(lines[i]);
        ASSERT_EQ(f.size(), 10u) << lines[i];
        const auto ms = epochMs(f[0]);
        ASSERT_TRUE(ms) << lines[i];
        rows.push_back({*ms, std::stod(f[1]), f[2], f[3], f[4], f[5], f[6], f[9]});
    }
    EXPECT_EQ(rows.front().event, "recording started");

    // Events in order: the first connection, the unplug, the board found again.
    std::vector<std::string> events;
    for (const Row& r : rows)
        if (!r.event.empty()) events.push_back(r.event);
    const std::vector<std::string> wantEvents{"recording started", "board connected", "board unplugged",
                                              "board connected"};
    EXPECT_EQ(events, wantEvents);

    // Every reading: the simulator sends one 0.2 s after the previous one went out, so its rate is
    // a little under 5 a second and a starved simulator sends late rather than twice. Within one
    // connection the rows must follow that cadence; a lost stretch shows as a long step (a busy
    // machine delays a reading by a second at most; the unplug is excluded).
    const Row* prev = nullptr;
    int readings = 0;
    std::vector<double> steps;
    double connected = 0;
    bool sawGap = false;
    for (const Row& r : rows) {
        if (r.event == "board unplugged") {
            sawGap = true;
            prev = nullptr;
            continue;
        }
        if (!r.event.empty()) continue;
        ++readings;
        EXPECT_EQ(r.function, "vdc");
        EXPECT_EQ(r.unit, "V");
        EXPECT_EQ(r.range, "A2");
        EXPECT_EQ(r.flags, "");
        // 1.5 V with 3 mV of noise, read through a 10-bit converter of 4.98 V (4.9 mV a step).
        EXPECT_NEAR(std::stod(r.value), 1.5, 0.03) << r.value;
        if (prev) {
            steps.push_back(r.elapsed - prev->elapsed);
            connected += steps.back();
        }
        prev = &r;
    }
    EXPECT_TRUE(sawGap);
    ASSERT_GE(steps.size(), 20u);
    std::sort(steps.begin(), steps.end());
    const double median = steps[steps.size() / 2];
    EXPECT_GE(median, 0.19);
    EXPECT_LE(median, 0.25);
    EXPECT_LE(steps.back(), 1.5) << "a stretch of readings went missing within a connection";
    EXPECT_GE(readings, static_cast<int>(0.95 * connected / median));
    // The board was away for its unplug and the few seconds it takes to find it again, no longer.
    EXPECT_GE(connected, seconds - pluggedOut - 5);

    // Flushed within a second: the newest row is no older than a second when the process died.
    EXPECT_GE(rows.back().utcMs, killedAt - 1000) << "last row " << (killedAt - rows.back().utcMs) << " ms before the kill";
    std::printf("recorded %d readings in %.0f s; last row %lld ms before SIGKILL\n", readings, seconds,
                killedAt - rows.back().utcMs);
}
