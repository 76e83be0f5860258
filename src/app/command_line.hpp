#pragma once
// What the program says about itself on the command line, before any window exists.
#include <string>

namespace CommandLine {

/// Usage: the flags, the first wiring note, and where captures go.
std::string help();

/// The program's version and the board firmware it is made for.
std::string version();

}  // namespace CommandLine
