// The serial link and the stream parser against the board simulator (tools/boardsim): the
// simulator is what the other link tests and the soak run stand on, so its frames must follow
// the command lines the way the board's do.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "fixtures/fake_ports.hpp"
#include "protocol/frame_parser.hpp"
#include "protocol/serial_link.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path simPath = fs::path(TAVREL_BINARY_DIR) / "tools/boardsim/boardsim";

/// The simulator on a pty linked into a temporary folder, and a link that has connected to it.
class SimRig {
public:
    explicit SimRig(std::vector<std::string> extra = {}) {
        std::string tmpl = (fs::temp_directory_path() / "tavrel-sim-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        std::vector<std::string> args{simPath.string(), "--link",           (dir_ / "ttyACM0").string(),
                                      "--quiet",        "--banner-on-open", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;

        // Start the link once the device is there, or its first search finds nothing and pauses.
        for (int i = 0; i < 200 && !fs::is_symlink(dir_ / "ttyACM0"); ++i) std::this_thread::sleep_for(10ms);
        SerialLinkOptions opt;
        opt.dir = dir_.string();
        link_ = std::make_unique<SerialLink>(std::make_shared<MemoryPrefs>(), opt);
        link_->onPort = [this](std::optional<std::string> path, BoardId id) {
            std::lock_guard g(m_);
            connected_ = path.has_value();
            version_ = id.version;
        };
        link_->onBytes = [this](std::span<const std::uint8_t> b) {
            std::lock_guard g(m_);
            for (auto& p : parser_.feed(b)) {
                if (auto* f = std::get_if<Frame>(&p)) frames_.push_back(*f);
                if (auto* d = std::get_if<DmmReading>(&p)) readings_.push_back(*d);
            }
        };
        link_->start();
    }
    ~SimRig() {
        link_.reset();
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    bool waitConnected() {
        for (int i = 0; i < 300; ++i) {
            {
                std::lock_guard g(m_);
                if (connected_) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    /// Sends the lines, lets packets of the old settings drain, then collects for `seconds`.
    void run(const std::vector<std::string>& lines, double seconds, bool drain = true) {
        for (const auto& l : lines) link_->send(l);
        if (drain) std::this_thread::sleep_for(200ms);
        {
            std::lock_guard g(m_);
            frames_.clear();
            readings_.clear();
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    std::vector<Frame> frames() {
        std::lock_guard g(m_);
        return frames_;
    }
    std::vector<DmmReading> readings() {
        std::lock_guard g(m_);
        return readings_;
    }
    long long rejected() {
        std::lock_guard g(m_);
        return parser_.rejected();
    }
    std::string version() {
        std::lock_guard g(m_);
        return version_;
    }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    std::mutex m_;
    FrameParser parser_;
    std::vector<Frame> frames_;
    std::vector<DmmReading> readings_;
    bool connected_ = false;
    std::string version_;
    std::unique_ptr<SerialLink> link_;
};

#define REQUIRE_SIM()                                                                 \
    if (!fs::exists(simPath)) GTEST_SKIP() << "boardsim is not built at " << simPath; \
    static_assert(true)

}  // namespace

TEST(BoardSim, FramesFollowChannelsCountRateAndTrigger) {
    REQUIRE_SIM();
    SimRig sim({"--pin", "0=sine:1000:2:2.5"});  // no noise: the trigger sample is exact
    ASSERT_TRUE(sim.waitConnected());
    EXPECT_EQ(sim.version(), "2.1");
    for (const bool rising : {true, false}) {
        const std::string edge = rising ? "R" : "F";
        sim.run({"MODE S", "CH 0,1", "N 75", "RATE 15000.000", "TRIG 0 " + edge + " 512 8 A 50", "RUN"}, 1.0);
        const auto frames = sim.frames();
        // A capture of 75 samples at 15 kS/s takes 5 ms and its 326 bytes 3.3 ms on the line: about
        // 120 frames a second. An unpaced simulator would send thousands.
        EXPECT_GT(frames.size(), 40u);
        EXPECT_LT(frames.size(), 200u);
        for (const auto& f : frames) {
            ASSERT_EQ(f.pins, (std::vector<int>{0, 1}));
            ASSERT_EQ(f.n, 75);
            const double perChannel = 16e6 / (f.tps * (f.ttop + 1.0)) / 2;
            EXPECT_NEAR(perChannel, 15000, 150);
            EXPECT_EQ(f.flags & Frame::flagFreeRun, 0) << "a 2 V sine around 2.5 V crosses mid scale";
            ASSERT_EQ(f.trigPos, 74);  // 37 samples before it on each of two channels
            // The trigger sample is the first on the far side of the level (one count of slack
            // for rounding of sample times).
            const int before = f.raw[72], at = f.raw[74];
            if (rising) {
                EXPECT_LE(before, 512);
                EXPECT_GE(at, 511);
            } else {
                EXPECT_GE(before, 512);
                EXPECT_LE(at, 513);
            }
        }
    }
}

TEST(BoardSim, TriggerModesWithoutAnEdge) {
    REQUIRE_SIM();
    SimRig sim({"--pin", "2=dc:1"});
    ASSERT_TRUE(sim.waitConnected());
    sim.run({"MODE S", "CH 2", "N 200", "RATE 10000.000", "TRIG 0 R 512 8 A 50", "RUN"}, 0.6);
    auto frames = sim.frames();
    ASSERT_FALSE(frames.empty()) << "auto captures without a trigger";
    for (const auto& f : frames) EXPECT_NE(f.flags & Frame::flagFreeRun, 0);

    sim.run({"TRIG 0 R 512 8 N 50"}, 0.6);
    EXPECT_TRUE(sim.frames().empty()) << "normal waits for an edge that never comes";

    sim.run({"STOP", "CH 0", "TRIG 0 R 512 8 S 50"}, 0.1);
    sim.run({"RUN"}, 0.6, false);
    frames = sim.frames();
    ASSERT_EQ(frames.size(), 1u) << "single sends one and stops";
    EXPECT_EQ(frames[0].flags & Frame::flagFreeRun, 0);
}

TEST(BoardSim, MultimeterReadings) {
    REQUIRE_SIM();
    SimRig sim({"--pin", "3=dc:1.25", "--ohms", "2200"});
    ASSERT_TRUE(sim.waitConnected());
    sim.run({"MODE V 3", "RUN"}, 0.7);
    auto r = sim.readings();
    ASSERT_GE(r.size(), 2u);
    EXPECT_LE(r.size(), 5u) << "about five readings a second";
    EXPECT_EQ(r[0].mode, U'V');
    EXPECT_EQ(r[0].range, 3);
    EXPECT_NEAR(r[0].value, 1.25, 0.01);
    EXPECT_NEAR(r[0].vcc, 4.98, 1e-9);
    EXPECT_TRUE(sim.frames().empty());

    sim.run({"MODE R", "RUN"}, 0.6);
    r = sim.readings();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().mode, U'R');
    EXPECT_NEAR(r.back().value, 2200, 22);
}

// MODE L: short blocks of whole rounds, one after another, each following the last.
TEST(BoardSim, StreamsShortBlocksWithoutAPause) {
    REQUIRE_SIM();
    SimRig sim;
    ASSERT_TRUE(sim.waitConnected());
    sim.run({"MODE L", "CH 0,1", "RATE 1000.000", "RUN"}, 1.0);
    const auto frames = sim.frames();
    ASSERT_GE(frames.size(), 30u) << "a block at least every 20 ms";
    long readings = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        EXPECT_EQ(f.flags & (Frame::flagStreamed | Frame::flagContinues), Frame::flagStreamed | Frame::flagContinues);
        EXPECT_EQ(f.trigPos, 0);
        EXPECT_LE(f.nch() * f.n, 120);
        if (i) {
            EXPECT_EQ(f.seq, static_cast<std::uint16_t>(frames[i - 1].seq + 1));
        }
        readings += f.n;
    }
    // Every reading of each channel at 1 kS/s, give or take the block under way at either end.
    EXPECT_NEAR(static_cast<double>(readings), 1000, 60);
    // The whole set-up again, as the program sends it when a recording starts: the stream goes on.
    sim.run({"MODE L", "CH 0,1", "RATE 1000.000", "TRIG 0 R 512 8 A 50", "N 800", "RUN"}, 0.3, false);
    const auto after = sim.frames();
    ASSERT_FALSE(after.empty());
    for (const Frame& f : after) EXPECT_TRUE(f.flags & Frame::flagContinues) << "block " << f.seq;
}

// What 2.1 adds, and what a board that says 2.0 does without it.
TEST(BoardSim, Version21AddsTheStreamTheBandgapAndOutputsOff) {
    REQUIRE_SIM();
    struct Case {
        std::string version;
        double railAfterVbg, a0AfterImpossibleGen;
        bool streams;
    };
    const std::vector<Case> cases{{"2.1", 4.98 * 1050 / 1100, 0.0, true}, {"2.0", 4.98, 2.5, false}};
    for (const Case& c : cases) {
        SimRig sim({"--version", c.version, "--dut", "lowpass:1000"});
        ASSERT_TRUE(sim.waitConnected());
        EXPECT_EQ(sim.version(), c.version);
        // 20 kHz is beyond the generator: 2.1 switches D10 off, 2.0 keeps making what it can.
        sim.run(
            {"MODE S", "CH 0", "N 200", "RATE 10000.000", "TRIG 0 R 512 8 A 50", "RUN", "GEN 20000.00 0.500 S 0.500"},
            0.3);
        auto frames = sim.frames();
        ASSERT_FALSE(frames.empty()) << c.version;
        const auto a0 = frames.back().channel(0).v;
        double mean = 0;
        for (double v : a0) mean += v / static_cast<double>(a0.size());
        EXPECT_NEAR(mean, c.a0AfterImpossibleGen, 0.05) << c.version;

        sim.run({"VBG 1050"}, 0.3);
        frames = sim.frames();
        ASSERT_FALSE(frames.empty()) << c.version;
        EXPECT_NEAR(frames.back().vcc, c.railAfterVbg, 0.001) << c.version;

        sim.run({"MODE L", "RUN"}, 0.3);
        frames = sim.frames();
        ASSERT_FALSE(frames.empty()) << c.version;
        EXPECT_EQ((frames.back().flags & Frame::flagStreamed) != 0, c.streams) << c.version;
    }
}

TEST(BoardSim, CorruptPacketsAreRejectedNotDecoded) {
    REQUIRE_SIM();
    SimRig sim({"--corrupt", "100", "--noise", "50"});
    ASSERT_TRUE(sim.waitConnected());
    sim.run({"MODE S", "CH 0,1", "N 75", "RATE 15000.000", "TRIG 0 R 512 8 A 50", "RUN"}, 0.5);
    EXPECT_TRUE(sim.frames().empty());
    EXPECT_GT(sim.rejected(), 20);
}
