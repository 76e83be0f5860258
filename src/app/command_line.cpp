/*
 * Builds the texts for the help and version flags and works out from preferences and arguments
 * whether the remote-control server runs, and where. Nothing is printed here: texts and error
 * messages go back to the caller as strings. The remote settings are built up in one optional that
 * starts absent, may be filled from the preference and is then changed by each matching argument
 * in order, so a later flag wins over an earlier one.
 */
#include "app/command_line.hpp"

#include <charconv>

#include "protocol/prefs.hpp"
#include "protocol/serial_link.hpp"

#ifndef TAVREL_VERSION
#error "TAVREL_VERSION comes from the project version"
#endif

namespace CommandLine {

std::string help() {
    // Every line fits an 80-column terminal.
    return "Usage: tavrel [--demo] [--dmm] [--fa3] [--remote[=PORT]]\n"
           "              [--remote-bind ADDRESS]\n"
           "       tavrel --selftest | --diagnose | --help | --version\n"
           "\n"
           "An Arduino Mega 2560 as a USB oscilloscope, signal generator and multimeter.\n"
           "Without flags it looks for the Mega on USB and says on screen why none connects.\n"
           "\n"
           "  --demo      run on a built-in demo instrument; no board needed\n"
           "  --dmm       open on the multimeter screen\n"
           "  --fa3       start with the FA3 preamp preset and no automatic autoset\n"
           "  --remote[=PORT]\n"
           "              take SCPI commands from scripts on TCP port PORT (5025 when\n"
           "              left out), from this computer only (127.0.0.1 and ::1);\n"
           "              see docs/remote.md\n"
           "  --remote-bind ADDRESS\n"
           "              listen on ADDRESS instead: anyone who reaches it controls the\n"
           "              instrument\n"
           "  --selftest  replay the protocol vectors without a window; the exit status\n"
           "              is the number of failures\n"
           "  --diagnose  say for every serial device whether it is the Mega and, if not,\n"
           "              why; no window (the text to paste when asking for help)\n"
           "  --help      show this text\n"
           "  --version   show the version and the board firmware it expects\n"
           "\n"
           "Wiring: pins read 0\u20135 V. For \u00B110 V put this network in front of a pin:\n"
           "input \u2192 10 k\u03A9 \u2192 pin, pin \u2192 10 k\u03A9 \u2192 GND, pin \u2192 5.1 k\u03A9 \u2192 5V\n"
           "(the \u24D8 button in the window shows the rest of the wiring).\n"
           "Captures (Save PNG + CSV) go to \"Tavrel Captures\" in your desktop folder, or\n"
           "to the folder chosen under Export.\n";
}

std::string version() {
    return std::string("Tavrel ") + TAVREL_VERSION + "\nboard firmware " + std::string(Link::firmwareVersion) +
           " (flash it with firmware/upload)\n";
}

// An absent result means either that no server was asked for or that an argument was bad; a bad
// one also fills error. Error is not cleared here, so pass it in empty. Arguments that match no
// remote flag are skipped without complaint.
std::optional<Remote> remote(const std::vector<std::string>& args, const Prefs* prefs, std::string& error) {
    std::optional<Remote> r;
    const auto portOf = [&](std::string_view text) -> bool {
        int port = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
        // The end check refuses trailing text: "5025x" parses as 5025 but stops at the x. Empty
        // text and numbers too large for an int come back through ec.
        if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
            error = "tavrel: --remote takes a port from 1 to 65535, not \"" + std::string(text) + "\"\n";
            return false;
        }
        if (!r) r = Remote{};
        r->port = port;
        return true;
    };
    // The preference turns the server on; the command line overrides it.
    if (prefs) {
        // A stored port out of range is ignored, whereas one on the command line is an error. The
        // range test comes before the cast to int.
        if (const auto p = prefs->number("remotePort"); p && *p >= 1 && *p <= 65535)
            r = Remote{static_cast<int>(*p), {}};
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--remote") {
            // A port already set by the preference or an earlier flag survives a bare --remote.
            if (!r) r = Remote{};
        } else if (a.starts_with("--remote=")) {
            if (!portOf(std::string_view(a).substr(9))) return std::nullopt;
        } else if (a == "--remote-bind" || a.starts_with("--remote-bind=")) {
            std::string address;
            if (a == "--remote-bind") {
                if (i + 1 >= args.size()) {
                    error = "tavrel: --remote-bind needs an address\n";
                    return std::nullopt;
                }
                // The increment also steps the loop past the address, so it is not matched as a
                // flag itself.
                address = args[++i];
            } else {
                address = a.substr(14);
            }
            if (address.empty()) {
                error = "tavrel: --remote-bind needs an address\n";
                return std::nullopt;
            }
            // Giving an address is enough to turn the server on, without --remote.
            if (!r) r = Remote{};
            r->bind = address;
        }
    }
    return r;
}

}  // namespace CommandLine
