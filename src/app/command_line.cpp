#include "app/command_line.hpp"

#include "protocol/serial_link.hpp"

#ifndef TAVREL_VERSION
#error "TAVREL_VERSION comes from the project version"
#endif

namespace CommandLine {

std::string help() {
    return "Usage: tavrel [--demo] [--dmm] [--fa3] [--selftest]\n"
           "\n"
           "An Arduino Mega 2560 as a USB oscilloscope, signal generator and multimeter.\n"
           "Without flags it looks for the Mega on USB and says on screen why none connects.\n"
           "\n"
           "  --demo      run on a built-in demo instrument; no board needed\n"
           "  --dmm       open on the multimeter screen\n"
           "  --fa3       start with the FA3 preamp preset and no automatic autoset\n"
           "  --selftest  replay the protocol vectors without a window; the exit status is the\n"
           "              number of failures\n"
           "  --help      show this text\n"
           "  --version   show the version and the board firmware it expects\n"
           "\n"
           "Wiring: pins read 0\u20135 V. For \u00B110 V put this network in front of a pin: input \u2192 "
           "10 k\u03A9 \u2192 pin, pin \u2192 10 k\u03A9 \u2192 GND, pin \u2192 5.1 k\u03A9 \u2192 5V\n"
           "(the \u24D8 button in the window shows the rest of the wiring).\n"
           "Captures (Save PNG + CSV) go to ~/Desktop/Tavrel Captures.\n";
}

std::string version() {
    return std::string("Tavrel ") + TAVREL_VERSION + "\nboard firmware " + std::string(SerialLink::firmwareVersion) +
           " (flash it with firmware/upload)\n";
}

}  // namespace CommandLine
