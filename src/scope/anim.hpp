#pragma once
#include <array>

/// What the plot actually draws while it glides towards the Scope's settings.
class Anim {
public:
    explicit Anim(double createdAt) : last(createdAt) {}

    std::array<double, 4> vdiv{0.5, 0.5, 0.5, 0.5};
    std::array<double, 4> offset{0, 0, 0, 0};
    double xy = 0;
    double last;  // seconds of the Scope's clock when the animation last advanced
};
