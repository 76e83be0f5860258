#pragma once
#include <array>

class Scope;

/// What the plot actually draws while it glides towards the Scope's settings.
class Anim {
public:
    explicit Anim(double createdAt) : last(createdAt) {}

    /// The values the animation glides towards.
    struct Target {
        std::array<double, 4> vdiv;
        std::array<double, 4> offset;
        bool xy;
    };

    std::array<double, 4> vdiv{0.5, 0.5, 0.5, 0.5};
    std::array<double, 4> offset{0, 0, 0, 0};
    double xy = 0;
    double last;  // seconds of the Scope's clock when the animation last advanced

    /// Moves towards the Scope's settings by the time elapsed on its clock since the last step;
    /// with settle, jumps straight there and leaves `last` alone.
    void step(const Scope& s, bool settle);
    /// The same with the target and the clock reading given.
    void step(const Target& target, double now, bool settle);
};
