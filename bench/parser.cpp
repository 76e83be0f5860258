// Stream parser throughput. The board's line carries at most 100 kB/s; the goals are 200 MB/s on
// a realistic stream and 10 MB/s on the worst stream we can construct, so that no byte stream can
// make the program fall behind the line.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "fixtures/packets.hpp"
#include "protocol/frame.hpp"
#include "protocol/frame_parser.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t streamSize = 4 << 20;

void append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

Bytes reading(std::uint32_t k) {
    return Packets::reading({.mode = 'V', .range = 2, .value = 1.0f + static_cast<float>(k % 100) / 100, .raw = 0x0200});
}

/// What the board sends while the scope runs: two-channel 800-sample frames, a multimeter
/// reading now and then, and the odd text line.
Bytes realistic() {
    std::mt19937 rng(1);
    Bytes out;
    std::uint16_t seq = 0;
    while (out.size() < streamSize) {
        std::vector<std::uint16_t> raw(1600);
        for (auto& r : raw) r = static_cast<std::uint16_t>(rng() % 1024);
        append(out, Frame::encode(seq++, 0, {0, 1}, 0, 1, 532, 800, 5000, raw));
        append(out, reading(seq));
        if (seq % 4 == 0) append(out, "OK RATE 15000\r\n");
    }
    return out;
}

Bytes noise() {
    std::mt19937 rng(2);
    Bytes out(streamSize);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

/// A frame header that promises the largest body, with a bad checksum, repeated every 13 bytes:
/// the densest period at which every repeat is itself a valid header (nch 1, n 1600, first 0),
/// because nch, first and n must not fall on another repeat's magic. Each candidate is rejected
/// only once its 3226-byte body is there, and the next begins 13 bytes later inside that body.
Bytes overlappingHeaders() {
    const Bytes period{'T', 'V', '3', '7', 0x11, 0x40, 0x06, 1, 0x22, 0x33, 0x44, 0x55, 0};
    Bytes out;
    while (out.size() < streamSize) append(out, period);
    return out;
}

/// A reading magic every 4 bytes, each with a bad checksum: a rejection per 4 bytes.
Bytes readingMagics() {
    Bytes out;
    while (out.size() < streamSize) append(out, "TVDM");
    return out;
}

/// A frame magic every 4 bytes: each header has nch = '7' and is rejected at once.
Bytes frameMagics() {
    Bytes out;
    while (out.size() < streamSize) append(out, "TV37");
    return out;
}

/// Nothing but the first byte of a magic: the search stops at every byte.
Bytes allT() { return Bytes(streamSize, 'T'); }

void feedChunks(benchmark::State& state, const Bytes& stream) {
    const auto chunk = static_cast<std::size_t>(state.range(0));
    FrameParser parser;
    std::size_t packets = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            const auto out =
                parser.feed(std::span<const std::uint8_t>(stream).subspan(at, std::min(chunk, stream.size() - at)));
            packets += out.size();
        }
        benchmark::DoNotOptimize(packets);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    state.counters["rejected/MB"] =
        static_cast<double>(parser.rejected()) / (static_cast<double>(state.iterations() * stream.size()) / 1e6);
}

void BM_ParserRealistic(benchmark::State& state) {
    static const Bytes stream = realistic();
    feedChunks(state, stream);
}
void BM_ParserNoise(benchmark::State& state) {
    static const Bytes stream = noise();
    feedChunks(state, stream);
}
void BM_ParserWorstOverlappingHeaders(benchmark::State& state) {
    static const Bytes stream = overlappingHeaders();
    feedChunks(state, stream);
}
void BM_ParserWorstReadingMagics(benchmark::State& state) {
    static const Bytes stream = readingMagics();
    feedChunks(state, stream);
}
void BM_ParserWorstFrameMagics(benchmark::State& state) {
    static const Bytes stream = frameMagics();
    feedChunks(state, stream);
}
void BM_ParserWorstAllT(benchmark::State& state) {
    static const Bytes stream = allT();
    feedChunks(state, stream);
}

// 8192 is the serial link's largest read; 64 is a typical read at the line's pace.
BENCHMARK(BM_ParserRealistic)->Arg(8192)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParserNoise)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParserWorstOverlappingHeaders)->Arg(8192)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParserWorstReadingMagics)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParserWorstFrameMagics)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParserWorstAllT)->Arg(8192)->Unit(benchmark::kMillisecond);

}  // namespace
