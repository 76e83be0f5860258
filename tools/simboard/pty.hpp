#pragma once
// A pseudo-terminal whose slave side is reachable under a chosen symbolic link, plugged in and
// pulled out like a USB cable; shared by the simulated boards.
#include <string>

namespace simboard {

/// The pseudo-terminal and the link that names its slave side.
class Pty {
public:
    Pty() = default;
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty() { unplug(); }

    /// Opens a new pseudo-terminal and points the link at it; false with a message on failure.
    /// An existing file at the link that is not a symbolic link is never replaced.
    bool plug(const std::string& link, std::string& error);
    /// Removes the link (when it still names our slave) and closes the master, as a pulled cable.
    void unplug();

    int master() const { return master_; }
    const std::string& slaveName() const { return slaveName_; }

private:
    static void makeRaw(int fd);
    bool fail(const std::string& what, std::string& error);

    int master_ = -1;
    std::string slaveName_;
    std::string link_;
};

}  // namespace simboard
