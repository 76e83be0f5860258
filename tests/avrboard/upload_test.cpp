// firmware/upload against the simulated Mega: through the board's own stk500v2 bootloader it
// flashes the built image, which then answers; a board without a bootloader gets the advice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "avr_session.hpp"
#include "core/tv_board.h"

using namespace avrtest;

namespace {

const fs::path bootloader = "/usr/share/arduino/hardware/arduino/avr/bootloaders/stk500v2/stk500boot_v2_mega2560.hex";
const fs::path uploadScript = fs::path(TAVREL_SOURCE_DIR) / "firmware/upload";

struct Outcome {
    int status = -1;
    std::string output;
};

/// Runs the script on the device, its output (both streams) collected.
Outcome upload(const fs::path& device, const fs::path& dir) {
    const fs::path out = dir / "upload.out";
    const std::string cmd = "'" + uploadScript.string() + "' '" + device.string() + "' >'" + out.string() + "' 2>&1";
    Outcome r;
    r.status = std::system(cmd.c_str());
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    r.output = ss.str();
    return r;
}

}  // namespace

TEST(Upload, FlashesThroughTheBootloaderAndTheNewImageAnswers) {
    AVRTEST_REQUIRE_BOARD();
    if (!fs::exists(bootloader)) {
        if (TAVREL_SIM_EXPECTED) FAIL() << bootloader << " is missing (arduino-core-avr)";
        GTEST_SKIP() << "no Mega bootloader here";
    }
    TempDir dir;
    const fs::path link = dir.path() / "ttyACM";
    // A fresh chip with only the bootloader, at the real pace: the bootloader's wait is timed.
    Child board({avrboardPath.string(), "--link", link.string(), "--quiet", "--bootloader", bootloader.string()});
    ASSERT_TRUE(waitFor([&] { return fs::is_symlink(link); }, 10s));
    const Outcome r = upload(link, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("now runs Tavrel firmware " TV_FIRMWARE_VERSION "."), std::string::npos) << r.output;

    // Opening the port resets the board: the bootloader waits, then starts the new image, which
    // greets with its banner. Nothing is sent meanwhile: bytes would hold the bootloader.
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    std::string got;
    const bool answered = waitFor(
        [&] {
            char buf[256];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
            return got.find("ID Tavrel " TV_FIRMWARE_VERSION " VBG 1100 UNCAL\r\n") != std::string::npos;
        },
        20s);
    ::close(fd);
    EXPECT_TRUE(answered) << "after flashing, the board said: " << got;
}

TEST(Upload, ABoardWithoutBootloaderGetsAdvice) {
    AVRTEST_REQUIRE_BOARD();
    TempDir dir;
    const fs::path link = dir.path() / "ttyACM";
    // The firmware alone, no bootloader: nothing answers avrdude's handshake.
    Child board({avrboardPath.string(), "--link", link.string(), "--quiet", "--firmware", firmwarePath().string()});
    ASSERT_TRUE(waitFor([&] { return fs::is_symlink(link); }, 10s));
    const Outcome r = upload(link, dir.path());
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("did not answer the bootloader"), std::string::npos) << r.output;
}
