#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "scope/row_file.hpp"

/// One interpreted multimeter reading, as a row of a recording.
struct DmmSample {
    std::string function;         // "vdc", "ohm", …
    std::optional<double> value;  // after the ohms null, before the relative offset; absent for a message
    std::string unit;             // "V", "Ω", "F", "Hz"
    std::string range;            // "A2", "2 kΩ", … or empty
    std::string flags;            // "OL", "OPEN", "SHORT", "BUSY", "< 90 nF", "no edges" or empty
    std::optional<double> rel;    // the relative reference in force
    std::optional<double> null;   // the ohms null subtracted, for resistance and continuity
};

/// Writes multimeter readings to a CSV file as they arrive, every row through the file before the
/// call returns, so a crash or SIGKILL of the program loses nothing already recorded. Numbers are written with "."
/// whatever the locale. After the first failed write the recorder is closed and stays closed.
class DmmRecorder {
public:
    using Clock = std::chrono::system_clock;

    DmmRecorder() = default;
    ~DmmRecorder();
    DmmRecorder(const DmmRecorder&) = delete;
    DmmRecorder& operator=(const DmmRecorder&) = delete;

    /// Creates or truncates the file and writes the header row; answers the reason on failure.
    std::optional<std::string> open(const std::string& path, double now);
    /// A reading row; answers the reason when the write failed (the recorder is then closed).
    std::optional<std::string> reading(const DmmSample& s, Clock::time_point wall, double now);
    /// An event row (start, unplug, function change, stop) under the given function.
    std::optional<std::string> event(const std::string& function, const std::string& what, Clock::time_point wall,
                                     double now);
    void close();

    bool active() const { return file_.active(); }
    const std::string& path() const { return file_.path(); }
    long long rows() const { return rows_; }

    /// The column names, the first line of every recording.
    static const char* header();
    /// "2026-12-16T12:34:56.789Z".
    static std::string isoUtc(Clock::time_point wall);

private:
    std::optional<std::string> put(const std::string& line);

    RowFile file_;
    double start_ = 0;
    long long rows_ = 0;
};
