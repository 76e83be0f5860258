// Saving the current capture as CSV text and a PNG picture in the captures' folder.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "scope/file_write.hpp"
#include "scope/scope.hpp"

namespace {

namespace fs = std::filesystem;

// Resolves where captures are written and turns the held frame into files there. The folder is
// looked up afresh on each use, the user's stored choice first and a desktop subfolder otherwise,
// so a new choice applies to the next export without further steps. An export formats the whole
// CSV in memory, writes it, and only then tries the picture. Outcomes reach the user through the
// note; the return value tells only whether a CSV was saved.
const char* const capturesKey = "capturesFolder";

}  // namespace

std::string Scope::capturesFolder() const {
    if (ports_.prefs)
        if (auto chosen = ports_.prefs->text(capturesKey); chosen && !chosen->empty()) return *chosen;
    // The desktop folder by the user's own name for it (the XDG user dirs), found by the app.
    const std::string desktop = !ports_.desktop.empty() ? ports_.desktop
                                : ports_.home.empty()   ? std::string()
                                                        : (fs::path(ports_.home) / "Desktop").string();
    // With neither a desktop nor a home there is no default, and the empty string tells callers
    // so.
    if (desktop.empty()) return {};
    return (fs::path(desktop) / FileWrite::folderName).string();
}

void Scope::chooseCapturesFolder(const std::string& folder) {
    // An empty or relative path is ignored without a note, and the earlier choice stays.
    if (folder.empty() || !fs::path(folder).is_absolute()) return;
    if (ports_.prefs) ports_.prefs->setText(capturesKey, folder);
    // The text is read back through the lookup, so without a preference store it names the default
    // still in force, not the folder just passed.
    note.set(fmt::format("Captures go to {}", capturesFolderText()));
}

std::string Scope::capturesFolderText() const {
    const std::string folder = capturesFolder();
    const std::string home = ports_.home;
    // The slash test keeps a sibling from being shortened: with home /home/ann, /home/ann/x
    // becomes ~/x, but /home/anna/x stays whole. The size test comes first, so the index is in
    // range, and home itself is shown in full.
    if (!home.empty() && folder.size() > home.size() && folder.starts_with(home) && folder[home.size()] == '/')
        return "~" + folder.substr(home.size());
    return folder;
}

std::optional<std::string> Scope::exportCapture(const std::optional<std::vector<std::uint8_t>>& png) {
    if (!frame) {
        note.set("Nothing captured yet.");
        return std::nullopt;
    }
    // The header and the rows below are all built from this one copy.
    const Frame f = *frame;

    // One instant serves both the file name and the header line, so the two cannot disagree.
    const auto when = ports_.wallClock ? ports_.wallClock() : std::chrono::system_clock::now();
    const std::tm utc = FileWrite::brokenDown(when, false);
    const std::string base = FileWrite::stampedName("capture", when);
    const std::string csvName = base + ".csv";

    const FileWrite::Folder where = FileWrite::exportFolder(capturesFolder());
    if (!where.path) {
        note.set(fmt::format("Could not save {}: {}", csvName, where.why));
        return std::nullopt;
    }
    const fs::path folder = *where.path;

    std::string csv;
    csv.reserve(512 + 40 * f.raw.size());
    auto out = std::back_inserter(csv);
    fmt::format_to(out, "# Tavrel capture, {:04}-{:02}-{:02} {:02}:{:02}:{:02} +0000\n", utc.tm_year + 1900,
                   utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    const double rate = f.perChannelRate();
    fmt::format_to(out,
                   "# rate {:.1f} S/s per channel, {} samples per channel, AVCC {:.3f} V, trigger CH{} {} {:.4f} V "
                   "(shown)\n",
                   rate, f.n, f.vcc, trigCh() + 1, trigRising() ? "rising" : "falling",
                   pinToShown(trigLevel(), trigCh()));
    for (int k = 0; k < f.nch(); ++k) {
        const int pin = f.pins[static_cast<std::size_t>(k)];
        csv += FileWrite::channelLine(k + 1, pin, calFor(pin));
    }
    std::vector<Trace> traces;
    for (int k = 0; k < f.nch(); ++k) {
        if (k > 0) csv += ',';
        // Two channels give the heading t1_s,ch1_V,t2_s,ch2_V.
        fmt::format_to(out, "t{0}_s,ch{0}_V", k + 1);
        traces.push_back(trace(f, k));
    }
    // Each channel has its own time column because the board samples the channels in turn.
    std::size_t rows = traces.empty() ? 0 : traces.front().t.size();
    // The shortest column sets the row count, so the indexing below stays inside every trace.
    for (const Trace& tr : traces) rows = std::min({rows, tr.t.size(), tr.v.size()});
    csv += '\n';
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t k = 0; k < traces.size(); ++k) {
            if (k > 0) csv += ',';
            fmt::format_to(out, "{:.9f},{:.5f}", traces[k].t[i], traces[k].v[i]);
        }
        csv += '\n';
    }

    const fs::path stem = folder / base;
    if (auto why = FileWrite::atomically(fs::path(stem.string() + ".csv"), csv)) {
        note.set(fmt::format("Could not save {}: {}", csvName, *why));
        return std::nullopt;
    }
    // An empty picture means the renderer or encoder failed: the CSV alone is still a capture, and
    // the note names only what was written.
    if (!png || png->empty()) {
        note.set(fmt::format("Saved {}.csv in {}", base, capturesFolderText()));
        return stem.string();
    }
    {
        const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
        if (auto why = FileWrite::atomically(fs::path(stem.string() + ".png"), bytes)) {
            note.set(fmt::format("Saved {}; could not save {}.png: {}", csvName, base, *why));
            // The CSV is already on disk, so a failed picture still returns the stem, which has no
            // extension.
            return stem.string();
        }
    }
    note.set(fmt::format("Saved {}.csv + .png in {}", base, capturesFolderText()));
    return stem.string();
}
