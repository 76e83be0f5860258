#pragma once
// The command line every simulated board shares: where it appears, its log, the test signals on
// its pins, when it is unplugged and plugged in again, its random seed. Each simulator reads its
// own options through the same `Args`, so the shared ones are spelt, checked and explained alike.
#include <array>
#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simboard/signal.hpp"

namespace simboard {

/// The whole text as a number; nothing for a sign where T has none, spaces or anything after it.
template <class T>
std::optional<T> number(std::string_view s) {
    T v{};
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

/// The non-empty pieces of s between the separators.
std::vector<std::string_view> split(std::string_view s, char sep);

struct SharedOptions {
    std::string link;  // where the device appears
    std::string log;   // every command line received is appended here
    bool quiet = false;
    std::optional<double> unplugAfter;
    double replugAfter = 1;
    long cycles = 1;  // unplug/replug cycles; 0 for ever
    std::array<Signal, 16> signals = defaultSignals();
    std::uint64_t seed = 1;
};

enum class Parsed { taken, unknown, failed };

/// The words of a command line, one option after the other, for a simulator's own options.
class Args {
public:
    Args(std::string_view program, int argc, char** argv) : program_(program), argc_(argc), argv_(argv) {}

    /// The next option, or nothing at the end.
    std::optional<std::string_view> next();
    /// The option's value (the word after it); nothing at the end.
    std::optional<std::string_view> value();
    /// Reads the option's value as a number within [lo, hi] into out; false without touching out.
    bool number(double& out, double lo, double hi);
    /// Says what is wrong on standard error, pointing at --help.
    Parsed fail(const std::string& what) const;

private:
    std::string_view program_;
    int argc_;
    char** argv_;
    int at_ = 0;
};

/// Reads a simulator's command line: --help prints `usage` and ends the program, the shared options
/// go to `shared`, any other is offered to `own`. False, with the reason said, when it is not to run.
bool parseCommandLine(int argc, char** argv, std::string_view program, const std::string& usage, SharedOptions& shared,
                      const std::function<Parsed(std::string_view, Args&)>& own);

/// The --help lines of the shared options, for the simulators' usage texts.
namespace help {
inline constexpr std::string_view link =
    "  --link PATH             where the device appears (required); an existing non-link is refused\n";
inline constexpr std::string_view log =
    "  --log FILE              append every command line received to FILE (events start with \"# \")\n";
/// The --pin grammar, without the line end after its defaults.
inline constexpr std::string_view pin =
    "  --pin P=SIGNAL          signal on analog pin P (0-15). SIGNAL is one of\n"
    "                            sine:HZ:VPP:OFFSET  square:HZ:VPP:OFFSET[:DUTY]\n"
    "                            triangle:HZ:VPP:OFFSET  dc:VOLTS\n"
    "                          optionally followed by @SIGMA (Gaussian noise, volts)\n"
    "                          default: A0 sine:1000:2:2.5@0.005, A1 square:500:3:2@0.005,\n"
    "                          others dc:1@0.003";
inline constexpr std::string_view plugging =
    "  --unplug-after SEC      unplug SEC seconds after each plug-in (remove the link, close the pty)\n"
    "  --replug-after SEC      plug in again SEC seconds after an unplug (default 1)\n"
    "  --cycles N              unplug/replug cycles to run (default 1; 0 = forever)\n";
inline constexpr std::string_view last =
    "  --quiet                 no status lines on standard error\n"
    "  --help                  this text\n";
inline constexpr std::string_view signals =
    "Signals: SIGUSR1 unplugs now, SIGUSR2 plugs in again now; SIGINT and SIGTERM end the program\n"
    "and remove the link.";
}  // namespace help

}  // namespace simboard
