// The engine of the remote commands: the error queue, the walk through a line's commands, the
// lookup of a header in the command table, and the reading of parameters. The table itself is in
// remote_commands.cpp.
#include "remote/remote_control.hpp"

#include <fmt/format.h>

#include <utility>

#include "remote/remote_context.hpp"
#include "scope/scope.hpp"

// The entry is stored as the finished reply text, so popError only hands it out.
void RemoteSession::pushError(Scpi::Error e, std::string_view detail) {
    std::string text(e.text);
    if (!detail.empty()) text += ";" + std::string(detail);
    // The text goes back inside double quotes: a quote in it is doubled, as the standard writes strings.
    std::string quoted;
    // Code -113 with detail A"B ends in ;A""B" so the string's closing quote stays unambiguous.
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    std::string entry = fmt::format("{},\"{}\"", e.code, quoted);
    // With 20 entries held, the next error overwrites the 20th with the overflow entry and is
    // itself dropped. The 19 older ones stay, and more errors rewrite that same last entry until a
    // pop makes room.
    if (errors_.size() >= errorCapacity) {
        errors_.back() = fmt::format("{},\"{}\"", Scpi::queueOverflow.code, Scpi::queueOverflow.text);
        return;
    }
    errors_.push_back(std::move(entry));
}

std::string RemoteSession::popError() {
    if (errors_.empty()) return fmt::format("{},\"{}\"", Scpi::noError.code, Scpi::noError.text);
    std::string e = std::move(errors_.front());
    errors_.pop_front();
    return e;
}

// table() runs while the object is still being built. It may use the references and the identity
// because entries_ is declared after them and so is initialized last.
RemoteControl::RemoteControl(Scope& scope, DmmState& dmm, RemoteIdentity id)
    : scope_(scope), dmm_(dmm), id_(std::move(id)), entries_(table()) {}

std::optional<std::string> RemoteControl::execute(RemoteSession& s, std::string_view line) {
    // A line may not overtake one that waits: the server holds a waiting client's lines back, and
    // one given anyway is refused whole.
    if (s.wait_) return std::nullopt;
    s.answers_.clear();
    // The whole line is parsed before its first command runs, but parse errors are queued only
    // when run reaches them, so the error queue follows the order of the line.
    for (auto& p : Scpi::parseLine(line)) s.rest_.push_back(std::move(p));
    return run(s);
}

// May be called repeatedly: until the wait is ready, run returns nothing and leaves the session as
// it was.
std::optional<std::string> RemoteControl::resume(RemoteSession& s) { return run(s); }

std::optional<std::string> RemoteControl::run(RemoteSession& s) {
    while (true) {
        // Checked before the next command is taken, and so also right after a dispatch that set a
        // wait. An operation that is already finished then holds nothing up.
        if (s.wait_) {
            // The deadline is a point in time on this clock, not a duration. Without a clock the
            // time stays 0, and a deadline above 0 never expires.
            const double now = scope_.ports().now ? scope_.ports().now() : 0;
            auto answer = s.wait_->ready(now >= s.wait_->deadline);
            // rest_ and answers_ keep their contents here, which is what lets resume carry on in
            // the middle of a line.
            if (!answer) return std::nullopt;
            s.wait_.reset();
            // An empty text means the command answers nothing; adding it would put a stray ";"
            // into the reply.
            if (!answer->empty()) s.answers_.push_back(std::move(*answer));
        }
        if (s.rest_.empty()) break;
        Scpi::Parsed p = std::move(s.rest_.front());
        s.rest_.pop_front();
        // A bad command costs only itself: the ones after it on the line still run.
        if (p.error) {
            s.pushError(*p.error, p.header);
            continue;
        }
        dispatch(s, *p.command);
    }
    std::string reply;
    for (std::size_t i = 0; i < s.answers_.size(); ++i) reply += (i ? ";" : "") + s.answers_[i];
    // The count decides, not the text: one empty answer still sends "\n", while a line whose
    // queries all failed sends nothing.
    const bool asked = !s.answers_.empty();
    s.answers_.clear();
    return asked ? reply + "\n" : std::string();
}

// Tries the entries in table order and returns the first that fits, as a pointer into entries_.
// The suffixes are written only on a match.
const RemoteControl::Entry* RemoteControl::find(const Scpi::Command& c, std::vector<int>& suffixes,
                                                bool& badSuffix) const {
    for (const Entry& e : entries_) {
        std::vector<std::string_view> keys;
        std::string_view pat = e.pattern;
        while (true) {
            const auto colon = pat.find(':');
            keys.push_back(pat.substr(0, colon));
            if (colon == std::string_view::npos) break;
            pat.remove_prefix(colon + 1);
        }
        const bool isCommon = !keys.empty() && keys.front().starts_with('*');
        // The depth must agree exactly: a pattern of two keywords never matches a header of one or
        // three.
        if (isCommon != c.common || keys.size() != c.path.size()) continue;
        std::vector<int> got;
        bool ok = true, suffixWrong = false;
        for (std::size_t i = 0; i < keys.size() && ok; ++i) {
            std::string_view k = keys[i];
            if (isCommon) k.remove_prefix(1);
            const bool takesSuffix = k.ends_with('#');
            if (takesSuffix) k.remove_suffix(1);
            if (!Scpi::matches(k, c.path[i].name)) {
                ok = false;
            } else if (takesSuffix) {
                // One number for each "#" keyword, in header order; a suffix left out counts as 1.
                // "CHANnel#:SCALe" against "CHAN2:SCAL" gives {2}.
                got.push_back(c.path[i].suffix.value_or(1));
            } else if (c.path[i].suffix && *c.path[i].suffix != 1) {
                // A keyword without "#" still accepts the suffix 1, the same as none; 2 or 0 is
                // refused.
                suffixWrong = true;
            }
        }
        if (!ok) continue;
        if (suffixWrong) {
            // The search goes on, since a later entry may accept this header. The flag is not
            // cleared then, but dispatch reads it only when it has no handler to call.
            badSuffix = true;
            continue;
        }
        suffixes = std::move(got);
        return &e;
    }
    return nullptr;
}

void RemoteControl::dispatch(RemoteSession& s, const Scpi::Command& c) {
    std::vector<int> suffixes;
    bool badSuffix = false;
    const Entry* e = find(c, suffixes, badSuffix);
    // An entry may lack one of its two forms. Its handler is then empty, and the header is
    // reported as undefined just like an unknown one.
    const Handler* h = e ? (c.query ? &e->query : &e->set) : nullptr;
    if (!h || !*h) {
        s.pushError(badSuffix ? Scpi::suffixOutOfRange : Scpi::undefinedHeader, c.header);
        return;
    }
    // The context, and the command it refers to, live only for this step of the line. A wait's
    // check outlasts them in the session, so it must hold its own copies of what it needs from
    // either.
    Context ctx{*this, s, c, std::move(suffixes), scope_, dmm_, std::nullopt, std::nullopt, false};
    (*h)(ctx);
    // A wait wins over an answer set by the same handler, which is dropped; the text then comes
    // from the wait's check.
    if (ctx.wait) {
        s.wait_ = RemoteSession::Wait{std::move(ctx.wait->first), ctx.wait->second};
    } else if (ctx.answer) {
        s.answers_.push_back(std::move(*ctx.answer));
    }
}

// Parameters.

void RemoteControl::Context::error(Scpi::Error e, std::string_view detail) {
    // Without a detail the header as typed is quoted, which tells the client which command failed.
    session.pushError(e, detail.empty() ? std::string_view(command.header) : detail);
    // Stays set for the rest of the command, so the readers called afterwards return nothing and
    // queue no second error.
    failed = true;
}

bool RemoteControl::Context::params(std::size_t least, std::size_t most) {
    const std::size_t n = command.params.size();
    if (n < least)
        error(Scpi::missingParameter);
    else if (n > most)
        error(Scpi::parameterNotAllowed);
    // Also false when an earlier reader has failed, even if the count is right.
    return !failed;
}

std::optional<double> RemoteControl::Context::number(std::size_t i, std::string_view unit) {
    if (failed) return std::nullopt;
    if (i >= command.params.size()) {
        error(Scpi::missingParameter);
        return std::nullopt;
    }
    const auto n = Scpi::number(command.params[i], unit);
    // With the unit "V", "5s" is an invalid suffix, while "abc" is no number at all and gives the
    // data type error.
    if (!n.value) error(n.badSuffix ? Scpi::invalidSuffix : Scpi::dataTypeError);
    return n.value;
}

std::optional<double> RemoteControl::Context::number(std::size_t i, std::string_view unit, double low, double high) {
    const auto v = number(i, unit);
    // Both bounds are allowed, and the comparison uses the scaled value: "500mV" is checked as
    // 0.5. The message quotes the parameter as it was typed.
    if (v && (*v < low || *v > high)) {
        error(Scpi::dataOutOfRange, fmt::format("{} is outside {} ... {}", command.params[i], low, high));
        return std::nullopt;
    }
    return v;
}

std::optional<int> RemoteControl::Context::choice(std::size_t i, std::span<const std::string_view> patterns) {
    if (failed) return std::nullopt;
    if (i >= command.params.size()) {
        error(Scpi::missingParameter);
        return std::nullopt;
    }
    std::string typed = command.params[i];
    // Scpi::matches compares with upper-case forms only, so the typed text has to be raised first.
    for (char& ch : typed) ch = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    int k = 0;
    for (std::string_view p : patterns) {
        // A choice may be a path of keywords itself ("VOLTage:DC"): each part matches on its own.
        bool all = true;
        std::string_view rest = typed, pat = p;
        while (all) {
            // Both sides must run out of colons together. "VOLT:DC" fits "VOLTage:DC" part by
            // part, but "VOLT" alone fails at the first step.
            const auto a = rest.find(':'), b = pat.find(':');
            if ((a == std::string_view::npos) != (b == std::string_view::npos))
                all = false;
            else if (!Scpi::matches(pat.substr(0, b), rest.substr(0, a)))
                all = false;
            if (!all || a == std::string_view::npos) break;
            rest.remove_prefix(a + 1);
            pat.remove_prefix(b + 1);
        }
        if (all) return k;
        ++k;
    }
    error(Scpi::illegalValue, command.params[i]);
    return std::nullopt;
}

std::optional<bool> RemoteControl::Context::boolean(std::size_t i) {
    if (failed) return std::nullopt;
    // Only the exact texts "1" and "0" count as digits here; "2" or a missing parameter goes on to
    // choice, which reports the error.
    if (i < command.params.size() && (command.params[i] == "1" || command.params[i] == "0"))
        return command.params[i] == "1";
    const auto k = choice(i, {"ON", "OFF"});
    if (!k) return std::nullopt;
    return *k == 0;
}

std::optional<int> RemoteControl::Context::channelParam(std::size_t i) {
    if (failed) return std::nullopt;
    if (i >= command.params.size()) return 0;  // the first channel, as a scope's default source
    std::string typed = command.params[i];
    for (char& ch : typed) ch = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    std::size_t letters = 0;
    while (letters < typed.size() && typed[letters] >= 'A' && typed[letters] <= 'Z') ++letters;
    const std::string_view word = std::string_view(typed).substr(0, letters);
    const std::string_view digits = std::string_view(typed).substr(letters);
    // "CH" needs its own test because the short form of "CHANnel" is "CHAN". "chan3" splits into
    // "CHAN" and "3" and gives slot 2; "CH" and "CH12" are refused.
    if ((word == "CH" || Scpi::matches("CHANnel", word)) && digits.size() == 1 && digits[0] >= '1' && digits[0] <= '4')
        return digits[0] - '1';
    error(Scpi::illegalValue, command.params[i] + " (CH1 ... CH4)");
    return std::nullopt;
}

std::optional<int> RemoteControl::Context::suffixChannel() {
    // The list is empty when the pattern has no "#" keyword; channel 1 is meant then.
    const int n = suffix.empty() ? 1 : suffix[0];
    if (n < 1 || n > 4) {
        error(Scpi::suffixOutOfRange, command.header + " (channels 1 ... 4)");
        return std::nullopt;
    }
    return n - 1;
}

// A missing value still produces an answer, the not-a-number text from Scpi::format, so the query
// does not go unanswered.
void RemoteControl::Context::reply(std::optional<double> v) { answer = Scpi::format(v); }
