// Saving the oscilloscope's settings to a setup file and opening one again.
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "scope/file_write.hpp"
#include "scope/scope.hpp"
#include "scope/setup.hpp"

namespace {

// A setup is a few hundred bytes; anything this large is some other file chosen by mistake.
constexpr std::uintmax_t maxSetupBytes = 1 << 20;

// Written by both a successful save and a successful open, so lastSetup() names whichever came
// later.
const char* const lastSetupKey = "lastSetup";

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

// The values are matched to Setup by position alone: a new setting must take the same place here
// as there. Neighbours of one type, such as ampRs, ampRL1 and ampRL2, would swap without a compile
// error.
Setup Scope::setup() const {
    return {pins(),    vdiv(),  offset(),  ac(),   tdiv(),     trigCh(),   trigRising(), trigLevel(), trigMode(),
            average(), xy(),    cursors(), curT(), curV(),     genOn(),    genShape(),   genFreq(),   genAmp(),
            genOffset(), sqOn(), sqFreq(), sqDuty(), ampRs(),  ampRL1(),   ampRL2()};
}

// Checks no range itself: openSetup hands it only what SetupCodec::decode accepted.
void Scope::applySetup(const Setup& s) {
    // Written quietly and sent once as a whole, so the board never sees a mix of the old and the
    // new setup line by line.
    pins.init(s.pins);
    vdiv.init(s.vdiv);
    offset.init(s.offset);
    ac.init(s.ac);
    tdiv.init(s.tdiv);
    trigCh.init(s.trigCh);
    trigRising.init(s.trigRising);
    trigLevel.init(s.trigLevel);
    trigMode.init(s.trigMode);
    average.init(s.average);
    xy.init(s.xy);
    cursors.init(s.cursors);
    curT.init(s.curT);
    curV.init(s.curV);
    genOn.init(s.genOn);
    genShape.init(s.genShape);
    genFreq.init(s.genFreq);
    genAmp.init(s.genAmp);
    genOffset.init(s.genOffset);
    sqOn.init(s.sqOn);
    sqFreq.init(s.sqFreq);
    sqDuty.init(s.sqDuty);
    ampRs.init(s.ampRs);
    ampRL1.init(s.ampRL1);
    ampRL2.init(s.ampRL2);
    // Has to follow the last init, or the board would get a partly old setup.
    sendAll();
    notify();
}

bool Scope::saveSetup(const std::string& path) {
    if (auto why = FileWrite::atomically(path, SetupCodec::encode(setup()))) {
        note.set(fmt::format("Could not save setup {}: {}", fileName(path), *why));
        return false;
    }
    // Only after the file is written, so a failed save leaves the earlier path remembered.
    if (ports_.prefs) ports_.prefs->setText(lastSetupKey, path);
    note.set(fmt::format("Saved setup {}", fileName(path)));
    return true;
}

// Every check comes before applySetup, so a refused file changes nothing but the note: the
// settings, the board and the remembered path stay as they were.
bool Scope::openSetup(const std::string& path) {
    const auto refuse = [&](const std::string& why) {
        note.set(fmt::format("Could not open setup {}: {}", fileName(path), why));
        return false;
    };
    // With an error_code a missing file becomes a refusal with the system's message instead of an
    // exception.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return refuse(ec.message());
    // Asked before reading, so a huge file is never loaded; exactly 1048576 bytes still passes.
    if (size > maxSetupBytes) return refuse("not a setup file (too large)");
    std::ifstream in(path, std::ios::binary);
    if (!in) return refuse("cannot be read");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return refuse("cannot be read");
    const SetupRead r = SetupCodec::decode(text);
    if (!r.setup) return refuse(r.problem);
    applySetup(*r.setup);
    if (ports_.prefs) ports_.prefs->setText(lastSetupKey, path);
    note.set(fmt::format("Opened setup {}", fileName(path)));
    return true;
}

// Empty when there is no preference store.
std::optional<std::string> Scope::lastSetup() const {
    return ports_.prefs ? ports_.prefs->text(lastSetupKey) : std::nullopt;
}
