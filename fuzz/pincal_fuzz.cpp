// Every input as the stored "pinCal" preference, and what must hold for any of them:
// - no crash, leak or undefined behaviour (the sanitizers);
// - the table read has 16 entries, each with a known kind and a finite, non-zero scale and a
//   finite zero, so no trace, trigger level or reading can be poisoned by it;
// - a Scope starts with exactly that table, and storing it again reads back the same table.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>

#include "protocol/link.hpp"
#include "scope/scope.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

/// Preferences in memory, as the store hands them back.
class MemoryPrefs final : public Prefs {
public:
    std::optional<std::string> text(const std::string& key) const override {
        const auto it = texts.find(key);
        return it == texts.end() ? std::nullopt : std::optional(it->second);
    }
    void setText(const std::string& key, const std::string& value) override { texts[key] = value; }
    std::optional<double> number(const std::string& key) const override {
        const auto it = numbers.find(key);
        return it == numbers.end() ? std::nullopt : std::optional(it->second);
    }
    void setNumber(const std::string& key, double value) override { numbers[key] = value; }
    std::optional<std::vector<unsigned char>> data(const std::string& key) const override {
        const auto it = blobs.find(key);
        return it == blobs.end() ? std::nullopt : std::optional(it->second);
    }
    void setData(const std::string& key, const std::vector<unsigned char>& value) override { blobs[key] = value; }

    std::map<std::string, std::string> texts;
    std::map<std::string, double> numbers;
    std::map<std::string, std::vector<unsigned char>> blobs;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto prefs = std::make_shared<MemoryPrefs>();
    prefs->blobs["pinCal"] = std::vector<unsigned char>(data, data + size);
    const auto table = Scope::loadCal(prefs.get());
    for (const PinCal& c : table) {
        const int kind = static_cast<int>(c.kind);
        check(kind >= 0 && kind <= 2);
        check(std::isfinite(c.zeroFrac) && std::isfinite(c.scale) && c.scale != 0);
    }

    Ports ports;
    ports.prefs = prefs;
    Scope scope(ports, std::make_unique<NullLink>());
    check(scope.cal() == table);
    scope.saveCal();
    check(Scope::loadCal(prefs.get()) == table);
    return 0;
}
