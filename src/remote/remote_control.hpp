#pragma once
// The remote-control commands: what a script's line does to the instrument and what it answers.
// Every setting goes through the same model properties and operations the window's panels use,
// so the window shows a remote change at once and a query returns what the window shows.
// Main thread only.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/scpi.hpp"

class DmmState;
class Scope;

/// One client's state: its error queue, its waveform choices, and the rest of a line that waits
/// for an operation to finish.
class RemoteSession {
public:
    /// Errors kept before the newest is replaced by "Queue overflow".
    static constexpr std::size_t errorCapacity = 20;

    void pushError(Scpi::Error e, std::string_view detail = {});
    /// The oldest error as "-113,\"Undefined header;FOO\"", or "0,\"No error\"".
    std::string popError();
    std::size_t errorCount() const { return errors_.size(); }
    void clearErrors() { errors_.clear(); }

    /// Whether the rest of a line waits for an operation (a sweep that `*OPC?` waits for).
    bool waiting() const { return wait_.has_value(); }

    int waveSource = 0;    // channel slot of `:WAVeform:DATA?`
    bool waveReal = true;  // REAL (float32 block) or ASCii

private:
    friend class RemoteControl;
    /// Answers with the reply once ready (an empty text for a command that answers nothing), or
    /// nothing yet; `expired` says the deadline has passed and an answer is due now.
    struct Wait {
        std::function<std::optional<std::string>(bool expired)> ready;
        double deadline = 0;
    };
    std::deque<std::string> errors_;
    std::deque<Scpi::Parsed> rest_;
    std::vector<std::string> answers_;
    std::optional<Wait> wait_;
};

/// What the program says in `*IDN?` besides the board's firmware.
struct RemoteIdentity {
    std::string maker = "Tavrel";
    std::string model = "Tavrel";
    std::string version;
};

class RemoteControl {
public:
    RemoteControl(Scope& scope, DmmState& dmm, RemoteIdentity id);

    /// Executes one line. Returns the reply to send (the queries' answers joined by ";" and ended
    /// by "\n"; empty when the line asked nothing), or nothing while the session waits: then
    /// `resume` finishes the line. A line given while the session waits is not executed.
    std::optional<std::string> execute(RemoteSession& session, std::string_view line);
    /// Goes on with a waiting session's line when its operation has finished or timed out.
    std::optional<std::string> resume(RemoteSession& session);

    /// The longest `*OPC?` waits before it answers anyway, in seconds: a script's own timeout is
    /// the better judge, so this is long.
    static constexpr double opcTimeout = 600;
    /// How long `*OPC?` waits for an autoset's passes, which need a few frames at most.
    static constexpr double autosetTimeout = 10;
    /// How long `:DMM:READ?` waits for a first reading after a change of function.
    static constexpr double readTimeout = 5;

    struct Context;
    using Handler = std::function<void(Context&)>;
    struct Entry {
        std::string pattern;  // "MEASure:FREQuency", "#" marks a keyword that takes a suffix
        Handler set;
        Handler query;
    };

private:
    std::optional<std::string> run(RemoteSession& s);
    void dispatch(RemoteSession& s, const Scpi::Command& c);
    const Entry* find(const Scpi::Command& c, std::vector<int>& suffixes, bool& badSuffix) const;
    std::vector<Entry> table();

    Scope& scope_;
    DmmState& dmm_;
    RemoteIdentity id_;
    std::vector<Entry> entries_;
};
