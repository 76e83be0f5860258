// avrboard_rate: how many scope frames per second the real firmware on the simulated Mega
// delivers, per channel count and timebase, against the physical limit (capture time and transfer
// time at 1 Mbaud). Timed on the board's own simulated clock, so a busy host does not skew it.
// Prints a Markdown table. Usage: avrboard_rate [FIRMWARE_ELF]
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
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
    /// Runs `seconds` of simulated time; counts the data frames of this shape that complete.
    int run(double seconds, int nch, int n) {
        int frames = 0;
        const double end = mega_->now() + seconds;
        while (mega_->now() < end) {
            if (!mega_->run(16000)) return -1;
            const auto bytes = mega_->takeOutput();
            for (auto& pkt : parser_.feed(std::span<const std::uint8_t>(bytes.data(), bytes.size())))
                if (auto* f = std::get_if<Frame>(&pkt))
                    frames += !(f->flags & Frame::flagStatusOnly) && f->n == n && f->nch() == nch;
        }
        return frames;
    }

private:
    std::unique_ptr<avrboard::Mega> mega_;
    FrameParser parser_;
};

}  // namespace

int main(int argc, char** argv) {
    avrboard::MegaConfig cfg;
#ifdef TAVREL_FW_ELF
    cfg.firmware = TAVREL_FW_ELF;
#endif
    if (argc > 1) cfg.firmware = argv[1];
    // A 1 kHz sine on every channel: the trigger is never waited for long.
    for (auto& s : cfg.signals) s = {boardsim::Signal::Kind::sine, 1000, 3.0, 2.5, 0.5, 0.0};
    std::string error;
    auto mega = avrboard::Mega::create(cfg, error);
    if (!mega) {
        std::fprintf(stderr, "avrboard_rate: %s\n", error.c_str());
        return 1;
    }
    Bench bench(std::move(mega));
    bench.run(0.3, 0, 0);  // the banner after the reset

    std::printf("| channels | time/div | samples/ch | capture ms | transfer ms | limit frames/s | measured frames/s |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    const std::vector<std::pair<double, std::string>> timebases{
        {50e-6, "50 µs"}, {200e-6, "200 µs"}, {500e-6, "500 µs"}, {1e-3, "1 ms"},
        {5e-3, "5 ms"},   {10e-3, "10 ms"},   {50e-3, "50 ms"}};
    for (int nch : {1, 2, 4}) {
        for (const auto& [tdiv, name] : timebases) {
            const auto plan = Rate::plannedRate(nch, tdiv);
            std::string pins;
            for (int k = 0; k < nch; ++k) pins += (k ? "," : "") + std::to_string(k);
            for (const std::string& l : {std::string("MODE S"), "CH " + pins, "N " + std::to_string(plan.n),
                                         "RATE " + fixed(plan.perChannel, 3), std::string("TRIG 0 R 512 8 A 50"),
                                         std::string("RUN")})
                bench.send(l);
            bench.run(std::max(0.2, 3 * 10 * tdiv), nch, plan.n);  // the new set-up takes over
            const double window = std::max(2.0, 40 * 10 * tdiv);
            const int frames = bench.run(window, nch, plan.n);
            if (frames < 0) {
                std::fprintf(stderr, "avrboard_rate: the firmware stopped\n");
                return 1;
            }
            const auto timer = Rate::timer(plan.perChannel, nch);
            const double samplePeriod = timer ? timer->tps * (timer->ttop + 1) / 16e6 : 0;
            const double capture = samplePeriod * nch * plan.n;
            const double transfer = (26.0 + 2.0 * nch * plan.n) * 10e-6;
            // With one block captured while the other is sent, the slower of the two sets the pace.
            const double limit = 1 / std::max(capture, transfer);
            std::printf("| %d | %s | %d | %s | %s | %s | %s |\n", nch, name.c_str(), plan.n,
                        fixed(capture * 1e3, 2).c_str(), fixed(transfer * 1e3, 2).c_str(), fixed(limit, 1).c_str(),
                        fixed(frames / window, 1).c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
