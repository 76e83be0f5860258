// streamsoak: the program's serial link, stream and chart recorder without a window or a user, for
// measuring a long recording at the board's full rate end to end.
//
//   streamsoak --dir DIR --channels 1|2|4 --seconds N --out FILE.csv
//
// Finds the board in DIR (a board simulator's link, say avrboard --link DIR/ttyACM0), waits for the
// autoset after connecting, then records A0 … A(channels-1) at 30 kS/s over all channels until the
// recording holds N seconds of the board's clock. Beside the program it counts the streamed blocks
// it was handed itself, in the same order: their readings, and every break in their frame numbers
// or continue flags. It prints one line and exits 0 when the file holds exactly one row per round
// sent, with no gap and no break; 1 otherwise.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/qt_ports.hpp"
#include "protocol/frame_parser.hpp"
#include "protocol/serial_link.hpp"
#include "scope/chart_recorder.hpp"
#include "scope/scope.hpp"

namespace {

std::optional<double> number(std::string_view s) {
    double v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

/// What the board streamed in the recording's layout, counted on the main thread right after the
/// program took the same bytes.
struct Count {
    std::vector<int> pins;
    Rate::Timer timer;
    bool on = false;
    FrameParser parser;
    std::optional<std::uint16_t> lastSeq;
    long long blocks = 0, rounds = 0, breaks = 0, dropped = 0;

    void feed(const std::vector<std::uint8_t>& bytes) {
        for (const Packet& p : parser.feed(bytes)) {
            const auto* f = std::get_if<Frame>(&p);
            if (!on || !f || !(f->flags & Frame::flagStreamed)) continue;
            if (f->pins != pins || f->tps != timer.tps || f->ttop != timer.ttop) continue;
            if (lastSeq && (f->seq != static_cast<std::uint16_t>(*lastSeq + 1) || !(f->flags & Frame::flagContinues)))
                ++breaks;
            if (f->flags & Frame::flagDropped) ++dropped;
            lastSeq = f->seq;
            ++blocks;
            rounds += static_cast<long long>(f->raw.size()) / f->nch();
        }
    }
};

/// The serial link, whose chunks go to `take` on the main thread: the program's intake and the
/// count in one piece of work, so the two never stand a chunk apart.
class CountingLink final : public Link {
public:
    CountingLink(std::unique_ptr<SerialLink> inner, std::function<void(std::function<void()>)> post)
        : inner_(std::move(inner)), post_(std::move(post)) {}
    std::function<void(const std::vector<std::uint8_t>&)> take;

    void start() override {
        inner_->onPort = onPort;
        inner_->onSearch = onSearch;
        inner_->onBytes = [this](std::span<const std::uint8_t> bytes) {
            post_([this, bytes = std::vector<std::uint8_t>(bytes.begin(), bytes.end())] { take(bytes); });
        };
        inner_->start();
    }
    void send(std::string_view line) override { inner_->send(line); }

private:
    std::unique_ptr<SerialLink> inner_;
    std::function<void(std::function<void()>)> post_;
};

long long dataRows(const std::string& path, long long* gaps) {
    std::ifstream in(path);
    long long rows = 0;
    *gaps = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line[0] == 't') continue;
        if (line.find_first_not_of(',', line.find(',')) == std::string::npos)
            ++*gaps;
        else
            ++rows;
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir, out;
    int channels = 1;
    double seconds = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        std::optional<double> d;
        if (a == "--dir" && v) {
            dir = argv[++i];
        } else if (a == "--out" && v) {
            out = argv[++i];
        } else if (a == "--channels" && v && (d = number(v)) && (*d == 1 || *d == 2 || *d == 4)) {
            channels = static_cast<int>(*d);
            ++i;
        } else if (a == "--seconds" && v && (d = number(v)) && *d > 0) {
            seconds = *d;
            ++i;
        } else {
            std::fputs("usage: streamsoak --dir DIR --channels 1|2|4 --seconds N --out FILE.csv\n", stderr);
            return 2;
        }
    }
    if (dir.empty() || out.empty()) {
        std::fputs("usage: streamsoak --dir DIR --channels 1|2|4 --seconds N --out FILE.csv\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);
    Ports ports = makeQtPorts({});
    ports.prefs->setText("lastPort", dir + "/ttyACM0");
    SerialLinkOptions options;
    options.dir = dir;
    Count count;
    auto link = std::make_unique<CountingLink>(std::make_unique<SerialLink>(ports.prefs, options), ports.post);
    CountingLink& counting = *link;
    Scope scope(ports, std::move(link));
    counting.take = [&](const std::vector<std::uint8_t>& bytes) {
        scope.ingest(bytes);
        count.feed(bytes);
    };
    scope.start(false);

    enum class Stage { connecting, recording } stage = Stage::connecting;
    QElapsedTimer wall;
    wall.start();
    int status = 1;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (stage == Stage::connecting) {
            if (!scope.port().has_value() || !scope.note().starts_with("Auto-set")) {
                if (wall.elapsed() > 60000) {
                    std::fputs("streamsoak: no board, or no autoset, within a minute\n", stderr);
                    app.exit(1);
                }
                return;
            }
            std::vector<int> pins;
            for (int k = 0; k < channels; ++k) pins.push_back(k);
            scope.pins.set(pins);
            const double perChannel = 30000.0 / channels;
            count.pins = pins;
            count.timer = *Rate::timer(perChannel, channels);
            count.on = true;
            if (auto err = scope.startRecording(out, perChannel, 0)) {
                std::fprintf(stderr, "streamsoak: %s\n", err->c_str());
                app.exit(1);
                return;
            }
            stage = Stage::recording;
            wall.restart();
            return;
        }
        const ChartRecorder* rec = scope.recorder();
        if (!rec) {
            std::fputs("streamsoak: the recording stopped by itself\n", stderr);
            app.exit(1);
            return;
        }
        if (rec->elapsed() < seconds) return;
        const double boardSeconds = rec->elapsed();
        const long long recorded = rec->rows();
        scope.stopRecording();
        count.on = false;
        long long gapRows = 0;
        const long long rows = dataRows(out, &gapRows);
        const bool ok = rows == count.rounds && recorded == rows && gapRows == 0 && count.breaks == 0 &&
                        count.dropped == 0 && scope.streamGaps() == 0 && scope.rejected() == 0;
        std::printf(
            "%d channel(s) at %.1f S/s each: %.1f s of the board's clock in %.1f s; %lld blocks, %lld rounds sent, "
            "%lld breaks, %lld dropped, %lld rejected; file %lld rows, %lld gap rows; %s\n",
            channels, 30000.0 / channels, boardSeconds, static_cast<double>(wall.elapsed()) / 1000, count.blocks,
            count.rounds, count.breaks, count.dropped, static_cast<long long>(scope.rejected()), rows, gapRows,
            ok ? "every round sent is a row" : "MISMATCH");
        status = ok ? 0 : 1;
        app.exit(status);
    });
    tick.start(50);
    return app.exec();
}
