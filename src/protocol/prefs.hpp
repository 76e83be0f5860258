/*
 * Abstracts a keyed settings store behind pure virtual calls, so SerialLink can remember its last
 * port without knowing the storage.
 */
#pragma once
#include <optional>
#include <string>
#include <vector>

/// The user's preference store: text, double and data values by key.
class Prefs {
public:
    virtual ~Prefs() = default;
    virtual std::optional<std::string> text(const std::string& key) const = 0;
    // SerialLink calls this from its own thread, so implementations must cope with other threads
    // using the store meanwhile.
    virtual void setText(const std::string& key, const std::string& value) = 0;
    virtual std::optional<double> number(const std::string& key) const = 0;
    virtual void setNumber(const std::string& key, double value) = 0;
    virtual std::optional<std::vector<unsigned char>> data(const std::string& key) const = 0;
    virtual void setData(const std::string& key, const std::vector<unsigned char>& value) = 0;
};
