#pragma once

/// The screens of the view switch, by the number `Scope::view` holds (and setups store).
struct Screen {
    enum Id : int { oscilloscope = 0, multimeter = 1, response = 2, spectrum = 3 };
    static constexpr int count = 4;
};
