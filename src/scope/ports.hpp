#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/prefs.hpp"

/// Everything the GUI-free core needs from the outside world. The app supplies Qt implementations;
/// tests supply fakes (in-memory prefs, a manual clock and timer list, synchronous post).
struct Ports {
    std::shared_ptr<Prefs> prefs;
    /// Runs fn on the main thread, in order; with `doorbell`, the only way in from the link thread.
    std::function<void(std::function<void()>)> post;
    /// Makes a ring for fn: ringing it from any thread makes the main thread run fn soon after,
    /// at least once after the ring, and the ring itself allocates nothing. The last copy of the
    /// ring goes on the main thread. May be absent, or answer no ring where it cannot make one.
    std::function<std::function<void()>(std::function<void()>)> doorbell;
    /// A repeating timer on the main loop; never stopped.
    std::function<void(double seconds, std::function<void()>)> every;
    /// Monotonic seconds.
    std::function<double()> now;
    /// Wall-clock time, for capture file names and stamps.
    std::function<std::chrono::system_clock::time_point()> wallClock;
    /// A uniform double in [-1, 1].
    std::function<double()> uniform;
    /// The short continuity click; must not block. Answers false when there is no audio output to
    /// play it on.
    std::function<bool()> tink;
    std::vector<std::string> args;
    std::string home;
    /// The user's desktop folder by its configured name (XDG_DESKTOP_DIR), or the pictures folder
    /// where there is no desktop; empty: "Desktop" in the home folder.
    std::string desktop;

    /// fn's ring from the doorbell, or else a ring that posts fn.
    std::function<void()> ringFor(std::function<void()> fn) const {
        if (doorbell)
            if (std::function<void()> ring = doorbell(fn)) return ring;
        return [post = post, fn = std::move(fn)] { post(fn); };
    }

    bool hasArg(const std::string& flag) const {
        for (const auto& a : args)
            if (a == flag) return true;
        return false;
    }
};
