// The per-pin calibration table: its storage under "pinCal", the input kinds and Zero/Span.
#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <numeric>

#include "scope/scope.hpp"

namespace {

using json = nlohmann::json;
using Table = std::array<PinCal, 16>;

const char* const calKey = "pinCal";

bool usable(const PinCal& c) { return std::isfinite(c.zeroFrac) && std::isfinite(c.scale) && c.scale != 0; }

// Strict about the shape: a wrong type, a missing member or a wrong count means the stored value is
// not our table at all, and a half-read foreign table would silently mis-scale pins. A well-formed
// entry with unusable numbers (a zero scale, say) resets only its own pin: the other pins'
// calibration is measured work that the next write would otherwise destroy for good.
std::optional<Table> decode(const std::vector<unsigned char>& bytes) {
    const json j = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (j.is_discarded() || !j.is_array() || j.size() != 16) return std::nullopt;
    Table table;
    for (std::size_t p = 0; p < 16; ++p) {
        const json& e = j[p];
        if (!e.is_object()) return std::nullopt;
        const auto kind = e.find("kind"), zero = e.find("zeroFrac"), scale = e.find("scale"), name = e.find("name");
        if (kind == e.end() || zero == e.end() || scale == e.end() || name == e.end()) return std::nullopt;
        if (!kind->is_number_integer() || !zero->is_number() || !scale->is_number() || !name->is_string())
            return std::nullopt;
        const auto k = kind->get<std::int64_t>();
        if (k < 0 || k > 2) return std::nullopt;
        PinCal c{static_cast<PinCal::Kind>(k), zero->get<double>(), scale->get<double>(), name->get<std::string>()};
        if (usable(c)) table[p] = std::move(c);
    }
    return table;
}

}  // namespace

Table Scope::loadCal(const Prefs* prefs) {
    if (!prefs) return {};
    const auto bytes = prefs->data(calKey);
    if (!bytes) return {};
    return decode(*bytes).value_or(Table{});
}

void Scope::saveCal() {
    const auto& prefs = ports_.prefs;
    if (!prefs) return;
    json j = json::array();
    for (const PinCal& c : cal())
        j.push_back(
            {{"kind", static_cast<int>(c.kind)}, {"zeroFrac", c.zeroFrac}, {"scale", c.scale}, {"name", c.name}});
    // Replacing bad UTF-8 in a name keeps dump() from throwing; the rest of the table still lands.
    const std::string text = j.dump(-1, ' ', false, json::error_handler_t::replace);
    prefs->setData(calKey, std::vector<unsigned char>(text.begin(), text.end()));
}

std::string PinCal::inputLabel() const {
    switch (kind) {
        case Kind::network:
            return "\u00b110 V";
        case Kind::custom:
            return fmt::format("\u00d7{:.4g}", scale);
        case Kind::direct:
            break;
    }
    return "0\u20135 V";
}

void Scope::calWritten() {
    // A zero scale would make shownToPin divide by zero and a non-finite one poisons every trace,
    // so such an entry keeps what the pin had before the write.
    Table fixed = cal();
    bool refused = false;
    for (std::size_t p = 0; p < fixed.size(); ++p) {
        if (usable(fixed[p])) continue;
        fixed[p] = calKept_[p];
        refused = true;
    }
    if (refused) cal.init(fixed);
    calKept_ = cal();
    saveCal();
}

void Scope::setInput(int ch, PinCal::Kind kind) {
    if (ch < 0 || ch >= static_cast<int>(pins().size())) return;
    const int pin = pins()[static_cast<std::size_t>(ch)];
    if (pin < 0 || pin >= 16) return;
    const auto p = static_cast<std::size_t>(pin);
    PinCal c;
    switch (kind) {
        case PinCal::Kind::direct:
            c = PinCal::directInput();
            break;
        case PinCal::Kind::network:
            c = PinCal::networkInput();
            break;
        case PinCal::Kind::custom:
            c = {PinCal::Kind::custom, 0, cal()[p].kind == PinCal::Kind::custom ? cal()[p].scale : 1.0, ""};
            break;
    }
    cal.update([&](Table& t) { t[p] = c; });
}

void Scope::calibrate(int ch, bool span) {
    const bool haveChannel = frame && ch >= 0 && ch < frame->nch() && ch < static_cast<int>(pins().size());
    const int pin = haveChannel ? pins()[static_cast<std::size_t>(ch)] : -1;
    if (!haveChannel || pin < 0 || pin >= 16) {
        note.set("No capture to calibrate from.");
        return;
    }
    const Trace tr = frame->channel(ch);
    const double mean = tr.v.empty() ? 0.0 : std::accumulate(tr.v.begin(), tr.v.end(), 0.0) / double(tr.v.size());
    const double m = mean / frame->vcc;
    if (!std::isfinite(m)) {  // a frame that reports a zero rail cannot be a reference
        note.set("No capture to calibrate from.");
        return;
    }
    const auto p = static_cast<std::size_t>(pin);
    if (!span) {
        cal.update([&](Table& t) { t[p].zeroFrac = m; });
        note.set(fmt::format("A{} zero: {:.4f} of VCC", pin, m));
        return;
    }
    const double z = cal()[p].zeroFrac;
    if (!(m - z > 0.05)) {
        note.set("Span: the input should be on the 5V pin.");
        return;
    }
    cal.update([&](Table& t) { t[p].scale = 1 / (m - z); });
    note.set(fmt::format("A{} span: \u00d7{:.4f}", pin, cal()[p].scale));
}
