#pragma once
// The instrument command language that scripts speak (SCPI over a raw socket): one line is a
// program message of commands chained by ";", each a header of ":"-separated keywords, a "?" for
// a query, and comma-separated parameters. Pure text in, records out.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Scpi {

/// A standard error: its number and text as the error queue reports them.
struct Error {
    int code = 0;
    std::string_view text;
};

// The standard numbers this instrument reports.
inline constexpr Error noError{0, "No error"};
inline constexpr Error invalidCharacter{-101, "Invalid character"};
inline constexpr Error syntaxError{-102, "Syntax error"};
inline constexpr Error dataTypeError{-104, "Data type error"};
inline constexpr Error parameterNotAllowed{-108, "Parameter not allowed"};
inline constexpr Error missingParameter{-109, "Missing parameter"};
inline constexpr Error undefinedHeader{-113, "Undefined header"};
inline constexpr Error suffixOutOfRange{-114, "Header suffix out of range"};
inline constexpr Error invalidSuffix{-131, "Invalid suffix"};
inline constexpr Error executionError{-200, "Execution error"};
inline constexpr Error settingsConflict{-221, "Settings conflict"};
inline constexpr Error dataOutOfRange{-222, "Data out of range"};
inline constexpr Error illegalValue{-224, "Illegal parameter value"};
inline constexpr Error dataStale{-230, "Data corrupt or stale"};
inline constexpr Error queueOverflow{-350, "Queue overflow"};

/// One keyword of a header as typed: upper-cased, with its numeric suffix split off.
struct Node {
    std::string name;
    std::optional<int> suffix;
};

/// One command of a program message, its header resolved against the chain's path.
struct Command {
    bool common = false;     // "*IDN?": name holds "IDN"
    std::vector<Node> path;  // the full path from the root
    bool query = false;
    std::vector<std::string> params;  // trimmed, in order; empty when none
    std::string header;               // as typed, for error messages
};

/// A command, or why it could not be read.
struct Parsed {
    std::optional<Command> command;
    std::optional<Error> error;
    std::string header;
};

/// Splits one line (without its terminator) into its commands. A header without a leading ":"
/// after a ";" continues the previous command's path, as the standard's chaining rule says.
std::vector<Parsed> parseLine(std::string_view line);

/// The short form of a keyword written in the standard's mixed case: "FREQ" for "FREQuency".
std::string shortForm(std::string_view pattern);

/// Whether a typed keyword (upper-cased, suffix removed) names a keyword written in the
/// standard's mixed case: "FREQ" and "FREQUENCY" both name "FREQuency".
bool matches(std::string_view pattern, std::string_view typed);

/// The value of a numeric parameter: a decimal number with an optional unit that must be `unit`
/// (any case) behind an optional SI prefix ("500us", "2 kHz", "10mV"). The standard reads "M" as
/// milli except in "MHZ" and "MOHM". Absent when it is not such a number.
struct Number {
    std::optional<double> value;
    bool badSuffix = false;
};
Number number(std::string_view text, std::string_view unit);

/// A number as sent back: the shortest text that reads back to the same double, "." as the
/// decimal separator whatever the locale; the standard's not-a-number, 9.91E37, when absent or not
/// finite.
std::string format(std::optional<double> v);

/// The standard's not-a-number.
inline constexpr std::string_view notANumber = "9.91E37";

}  // namespace Scpi
