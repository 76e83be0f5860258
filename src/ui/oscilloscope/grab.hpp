#pragma once
#include <optional>
#include <string>

/// The handle the current drag on the plot holds: "trig", "t0", "t1", "v0", "v1", or nothing.
struct Grab {
    std::optional<std::string> key;
};
