// Writes the continuity click as a WAV file at build time: 40 ms of a 2.4 kHz tone with a fast
// decay, 48 kHz 16-bit mono, so that the program bundles a sound without shipping a binary file.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <vector>

namespace {

void put16(std::ofstream& out, std::uint16_t v) {
    const char b[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
    out.write(b, 2);
}

void put32(std::ofstream& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xffff));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    constexpr std::uint32_t rate = 48000;
    constexpr double seconds = 0.04;
    constexpr double hz = 2400;
    const auto n = static_cast<std::uint32_t>(rate * seconds);
    std::vector<std::int16_t> samples(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        // A 1 ms attack avoids a pop; the decay (8 ms time constant) makes it a click, not a beep.
        const double envelope = std::min(1.0, t / 0.001) * std::exp(-t / 0.008);
        samples[i] = static_cast<std::int16_t>(std::lround(0.6 * 32767 * envelope * std::sin(2 * std::numbers::pi * hz * t)));
    }
    std::ofstream out(argv[1], std::ios::binary);
    const std::uint32_t dataBytes = n * 2;
    out.write("RIFF", 4);
    put32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, rate);
    put32(out, rate * 2);
    put16(out, 2);
    put16(out, 16);
    out.write("data", 4);
    put32(out, dataBytes);
    for (std::int16_t s : samples) put16(out, static_cast<std::uint16_t>(s));
    return out.good() ? 0 : 1;
}
