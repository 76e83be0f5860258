// avrboard_rate: how many scope frames per second the real firmware on the simulated Mega
// delivers, per channel count and timebase, against the physical limit (capture time and transfer
// time at 1 Mbaud), with the generator off and on; and how the serial port's receiver fares while
// it streams with the generator on: a burst of command lines sent at the full line rate, the
// longest a received byte waited for the firmware, and the bytes lost. Timed on the board's own
// simulated clock, so a busy host does not skew it. Prints Markdown tables.
// Usage: avrboard_rate [--fastest] [FIRMWARE_ELF]   (--fastest: only the 50 µs rows)
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/rate.hpp"
#include "mega.hpp"
#include "protocol/frame_parser.hpp"

namespace fs = std::filesystem;

namespace {

std::string fixed(double v, int digits) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
    return std::string(buf, r.ptr);
}

/// The board and the host's parser, stepped together one simulated millisecond at a time.
class Bench {
public:
    explicit Bench(std::unique_ptr<avrboard::Mega> m) : mega_(std::move(m)) {}

    void send(const std::string& line) {
        const std::string l = line + "\n";
        mega_->input(reinterpret_cast<const std::uint8_t*>(l.data()), l.size());
    }
    avrboard::Mega& mega() { return *mega_; }
    int banners() const { return banners_; }
    /// Runs `seconds` of simulated time; counts the data frames of this shape that complete.
    int run(double seconds, int nch, int n) {
        int frames = 0;
        const double end = mega_->now() + seconds;
        while (mega_->now() < end) {
            if (!mega_->run(16000)) return -1;
            const auto bytes = mega_->takeOutput();
            text_.append(bytes.begin(), bytes.end());
            for (std::size_t at = text_.find(banner); at != std::string::npos; at = text_.find(banner, at + 1))
                ++banners_;
            // Keep only what may be the start of a banner split across two slices.
            if (text_.size() > banner.size()) text_.erase(0, text_.size() - banner.size() + 1);
            for (auto& pkt : parser_.feed(std::span<const std::uint8_t>(bytes.data(), bytes.size())))
                if (auto* f = std::get_if<Frame>(&pkt))
                    frames += !(f->flags & Frame::flagStatusOnly) && f->n == n && f->nch() == nch;
        }
        return frames;
    }

private:
    static constexpr std::string_view banner = "ID Tavrel";
    std::unique_ptr<avrboard::Mega> mega_;
    FrameParser parser_;
    std::string text_;
    int banners_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    avrboard::MegaConfig cfg;
#ifdef TAVREL_FW_ELF
    cfg.firmware = TAVREL_FW_ELF;
#endif
    bool fastest = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--fastest")
            fastest = true;
        else
            cfg.firmware = argv[i];
    }
    // A 1 kHz sine on every channel: the trigger is never waited for long.
    for (auto& s : cfg.signals) s = {simboard::Signal::Kind::sine, 1000, 3.0, 2.5, 0.5, 0.0};
    std::string error;
    auto mega = avrboard::Mega::create(cfg, error);
    if (!mega) {
        std::fprintf(stderr, "avrboard_rate: %s\n", error.c_str());
        return 1;
    }
    Bench bench(std::move(mega));
    bench.run(0.3, 0, 0);  // the banner after the reset

    // A burst as long as the amplifier preset's (19 lines, some 320 bytes) of lines that each
    // get an answer, so that every line lost shows.
    constexpr int burstLines = 80;
    struct Row {
        int nch;
        std::string name;
        double off, on;
        std::uint64_t wait, lost;
        int answered;
    };
    std::vector<Row> rows;
    std::printf("| channels | time/div | samples/ch | capture ms | transfer ms | limit frames/s | frames/s, generator off | frames/s, generator on |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    std::vector<std::pair<double, std::string>> timebases{
        {50e-6, "50 µs"}, {200e-6, "200 µs"}, {500e-6, "500 µs"}, {1e-3, "1 ms"},
        {5e-3, "5 ms"},   {10e-3, "10 ms"},   {50e-3, "50 ms"}};
    if (fastest) timebases.resize(1);
    for (int nch : {1, 2, 4}) {
        for (const auto& [tdiv, name] : timebases) {
            const auto plan = Rate::plannedRate(nch, tdiv);
            std::string pins;
            for (int k = 0; k < nch; ++k) pins += (k ? "," : "") + std::to_string(k);
            const double window = std::max(2.0, 40 * 10 * tdiv);
            double rate[2] = {0, 0};
            for (int gen : {0, 1}) {
                bench.send(gen ? "GEN 1000.00 0.550 S 0.500" : "GEN 0");
                for (const std::string& l : {std::string("MODE S"), "CH " + pins, "N " + std::to_string(plan.n),
                                             "RATE " + fixed(plan.perChannel, 3), std::string("TRIG 0 R 512 8 A 50"),
                                             std::string("RUN")})
                    bench.send(l);
                bench.run(std::max(0.2, 3 * 10 * tdiv), nch, plan.n);  // the new set-up takes over
                const int frames = bench.run(window, nch, plan.n);
                if (frames < 0) {
                    std::fprintf(stderr, "avrboard_rate: the firmware stopped\n");
                    return 1;
                }
                rate[gen] = frames / window;
            }
            // Still streaming with the generator on: the burst, all at once.
            bench.mega().takeLongestRxWait();
            const auto lost = bench.mega().overruns();
            const int banners = bench.banners();
            std::string burst;
            for (int k = 0; k < burstLines; ++k) burst += "ID?\n";
            bench.mega().input(reinterpret_cast<const std::uint8_t*>(burst.data()), burst.size());
            bench.run(std::max(2.0, 4 * 10 * tdiv), nch, plan.n);
            rows.push_back({nch, name, rate[0], rate[1], bench.mega().takeLongestRxWait(),
                            bench.mega().overruns() - lost, bench.banners() - banners});
            const auto timer = Rate::timer(plan.perChannel, nch);
            const double samplePeriod = timer ? timer->tps * (timer->ttop + 1) / 16e6 : 0;
            const double capture = samplePeriod * nch * plan.n;
            const double transfer = (26.0 + 2.0 * nch * plan.n) * 10e-6;
            // With one block captured while the other is sent, the slower of the two sets the pace.
            const double limit = 1 / std::max(capture, transfer);
            std::printf("| %d | %s | %d | %s | %s | %s | %s | %s |\n", nch, name.c_str(), plan.n,
                        fixed(capture * 1e3, 2).c_str(), fixed(transfer * 1e3, 2).c_str(), fixed(limit, 1).c_str(),
                        fixed(rate[0], 1).c_str(), fixed(rate[1], 1).c_str());
            std::fflush(stdout);
        }
    }
    std::printf("\n| channels | time/div | longest wait of a received byte, cycles | bytes lost | of %d lines, answered |\n",
                burstLines);
    std::printf("|---|---|---|---|---|\n");
    for (const Row& r : rows)
        std::printf("| %d | %s | %llu | %llu | %d |\n", r.nch, r.name.c_str(), static_cast<unsigned long long>(r.wait),
                    static_cast<unsigned long long>(r.lost), r.answered);
    std::printf("\nDeepest stack since the reset: %d bytes\n", bench.mega().deepestStack());
    return 0;
}
