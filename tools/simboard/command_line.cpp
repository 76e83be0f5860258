/*
 * Turns a simulator's command line into settings, one word at a time. A single cursor in Args
 * moves forward only: the main loop takes an option, and whichever handler recognises it takes its
 * value from the same cursor. Shared options are tried first, then the simulator's own. The first
 * failure prints its reason and ends parsing, leaving options already stored in place.
 */
#include "simboard/command_line.hpp"

#include <cstdlib>
#include <iostream>

namespace simboard {

namespace {

// Must return unknown without consuming a word, because the caller then offers the same option and
// cursor to the simulator's own handler. A repeated option overwrites the earlier value.
Parsed takeShared(std::string_view option, Args& args, SharedOptions& o) {
    double d = 0;
    if (option == "--link") {
        const auto v = args.value();
        if (!v || v->empty()) return args.fail("--link needs a path");
        o.link = *v;
    } else if (option == "--log") {
        const auto v = args.value();
        if (!v || v->empty()) return args.fail("--log needs a file");
        o.log = *v;
    } else if (option == "--quiet") {
        o.quiet = true;
    } else if (option == "--pin") {
        const auto v = args.value();
        // A missing value also gives npos, so the check below covers both cases before v is
        // dereferenced. For "3=dc:1", eq is 1, the pin is 3 and the signal text is "dc:1".
        const auto eq = v ? v->find('=') : std::string_view::npos;
        if (eq == std::string_view::npos) return args.fail("--pin needs P=SIGNAL");
        const auto pin = number<int>(v->substr(0, eq));
        const auto sig = Signal::parse(v->substr(eq + 1));
        if (!pin || *pin < 0 || *pin > 15 || !sig) return args.fail("bad --pin " + std::string(*v));
        o.signals[static_cast<std::size_t>(*pin)] = *sig;
    } else if (option == "--unplug-after") {
        if (!args.number(d, 0, 1e6)) return args.fail("--unplug-after needs seconds");
        o.unplugAfter = d;
    } else if (option == "--replug-after") {
        if (!args.number(o.replugAfter, 0, 1e6)) return args.fail("--replug-after needs seconds");
    } else if (option == "--cycles") {
        const auto v = args.value();
        const auto n = v ? number<long>(*v) : std::nullopt;
        if (!n || *n < 0) return args.fail("--cycles needs a count");
        o.cycles = *n;
    } else if (option == "--seed") {
        const auto v = args.value();
        const auto n = v ? number<std::uint64_t>(*v) : std::nullopt;
        if (!n) return args.fail("--seed needs a number");
        o.seed = *n;
    } else {
        return Parsed::unknown;
    }
    return Parsed::taken;
}

}  // namespace

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // Runs one past the end so that the last piece is closed like the others: "a::b" gives "a" and
    // "b". The pieces point into s, whose text must outlive them.
    for (std::size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == sep) {
            if (i > start) out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

// Since at_ starts at 0 and is incremented before reading, the program name in argv[0] is skipped.
std::optional<std::string_view> Args::next() {
    if (at_ + 1 >= argc_) return std::nullopt;
    return std::string_view(argv_[++at_]);
}

std::optional<std::string_view> Args::value() { return next(); }

bool Args::number(double& out, double lo, double hi) {
    const auto v = value();
    const auto d = v ? simboard::number<double>(*v) : std::nullopt;
    if (!d || *d < lo || *d > hi) return false;
    out = *d;
    return true;
}

Parsed Args::fail(const std::string& what) const {
    std::cerr << program_ << ": " << what << " (see --help)\n";
    return Parsed::failed;
}

bool parseCommandLine(int argc, char** argv, std::string_view program, const std::string& usage, SharedOptions& shared,
                      const std::function<Parsed(std::string_view, Args&)>& own) {
    Args args(program, argc, argv);
    while (const auto option = args.next()) {
        if (*option == "--help" || *option == "-h") {
            std::cout << usage;
            std::exit(0);
        }
        Parsed p = takeShared(*option, args, shared);
        // An own handler that leaves its value unread would have that word parsed as the next
        // option.
        if (p == Parsed::unknown) p = own(*option, args);
        if (p == Parsed::unknown) p = args.fail("unknown option " + std::string(*option));
        if (p == Parsed::failed) return false;
    }
    if (!shared.link.empty()) return true;
    args.fail("--link is required");
    return false;
}

}  // namespace simboard
