#pragma once
// What a command's handler gets: the command, its session, the models, and the readers of its
// parameters. Each reader reports its own error to the session's queue and answers nothing.
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "remote/remote_control.hpp"

struct RemoteControl::Context {
    RemoteControl& control;
    RemoteSession& session;
    const Scpi::Command& command;
    std::vector<int> suffix;
    Scope& scope;
    DmmState& dmm;

    std::optional<std::string> answer;
    /// Set by a handler whose answer (or whose line's rest) waits: the check and its deadline.
    std::optional<std::pair<std::function<std::optional<std::string>(bool)>, double>> wait;
    bool failed = false;

    void error(Scpi::Error e, std::string_view detail = {});
    /// Checks the parameter count; false (with the error queued) when it is wrong.
    bool params(std::size_t least, std::size_t most);
    std::optional<double> number(std::size_t i, std::string_view unit);
    /// A number that must lie in low ... high ("Data out of range" otherwise).
    std::optional<double> number(std::size_t i, std::string_view unit, double low, double high);
    /// The index of the pattern the parameter names.
    std::optional<int> choice(std::size_t i, std::span<const std::string_view> patterns);
    std::optional<int> choice(std::size_t i, std::initializer_list<std::string_view> patterns) {
        return choice(i, std::span<const std::string_view>(patterns.begin(), patterns.size()));
    }
    std::optional<bool> boolean(std::size_t i);
    /// "CH1" ... "CH4" (or "CHANnel1" ...) as a channel slot; CH1 when the parameter is left out.
    std::optional<int> channelParam(std::size_t i);
    /// The header's first numeric suffix as a channel slot (":CHANnel2" is slot 1).
    std::optional<int> suffixChannel();

    void reply(std::optional<double> v);
    void reply(std::string text) { answer = std::move(text); }
};
