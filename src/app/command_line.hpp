#pragma once
// What the program says about itself on the command line, before any window exists.
#include <optional>
#include <string>
#include <vector>

class Prefs;

namespace CommandLine {

/// Where the remote-control server listens: a port, and an address given by the user (absent:
/// the loopback addresses only).
struct Remote {
    int port = 5025;
    std::optional<std::string> bind;
};

/// The server asked for by "--remote[=PORT]", "--remote-bind ADDRESS" (which implies "--remote")
/// or the preference "remotePort" (a port above 0); absent when off. A malformed option is told
/// in `error` and leaves the server off.
std::optional<Remote> remote(const std::vector<std::string>& args, const Prefs* prefs, std::string& error);

/// Usage: the flags, the first wiring note, and where captures go.
std::string help();

/// The program's version and the board firmware it is made for.
std::string version();

}  // namespace CommandLine
