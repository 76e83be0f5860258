#pragma once
// avrboard linked where the program looks for boards, /dev/ttyACM<N>, for the tests that run the
// program's own search against the real firmware.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "avr_session.hpp"

namespace avrtest {

/// A device number no board on this machine uses, different for concurrent runs.
inline std::string freeDevice() {
    for (int n = 100 + ::getpid() % 800; n < 2000; ++n) {
        struct stat st {};
        const std::string dev = "/dev/ttyACM" + std::to_string(n);
        if (::lstat(dev.c_str(), &st) != 0) return dev;
    }
    return {};
}

/// avrboard at the real pace on a device in /dev, where the program looks.
class Board {
public:
    Board(const std::string& dev, std::vector<std::string> options) : dev_(dev) {
        std::vector<std::string> argv{avrboardPath.string(),  "--link", dev, "--quiet", "--firmware",
                                      firmwarePath().string()};
        argv.insert(argv.end(), options.begin(), options.end());
        child_ = std::make_unique<Child>(argv);
        waitFor([&] { return fs::is_symlink(dev_); }, 10s);
    }
    /// Pulls the board out (SIGUSR1) or plugs it back in (SIGUSR2), as avrboard takes them.
    void signal(int sig) const { child_->signal(sig); }
    /// Pulls the USB cable and puts it back: the board loses power and starts again.
    void powerCycle() {
        child_->signal(SIGUSR1);
        std::this_thread::sleep_for(300ms);
        child_->signal(SIGUSR2);
    }
    ~Board() {
        child_.reset();
        std::error_code ec;
        if (fs::is_symlink(dev_, ec)) fs::remove(dev_, ec);
    }

private:
    std::string dev_;
    std::unique_ptr<Child> child_;
};

}  // namespace avrtest
