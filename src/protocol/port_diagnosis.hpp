#pragma once
// Why a serial device did not turn out to be the board, in words a user can act on. The facts come
// from the file system, the user and group databases and /proc; nothing here runs a program.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/port_holders.hpp"

namespace PortDiagnosis {

inline constexpr std::string_view noDevice =
    "No USB serial device. Plug the Mega in (a charge-only cable shows nothing).";

/// The package's udev rule, which opens the board to the logged-in user and keeps ModemManager off it.
inline constexpr std::string_view ruleFile = "60-tavrel.rules";

/// Where udev reads rules from, the administrator's folders first.
std::vector<std::string> ruleDirs();

/// What stands between this process and a device it may not open.
struct Access {
    std::string group;       // the device's group by name, or "gid N" when it has none
    bool member = false;     // the group database lists the user in it (or it is the user's own)
    bool inSession = false;  // this process runs with it, i.e. the user logged in since joining
    bool ruleInstalled = false;
};

/// Reads the device's group and the user's memberships as they stand now.
Access access(const std::string& path, const std::vector<std::string>& rules = ruleDirs());

/// True when the rule file is in one of the folders.
bool ruleInstalled(const std::vector<std::string>& rules = ruleDirs());

std::string noAccess(const std::string& path, const Access& a);
/// `holder` is the process seen holding the device, or one that probably does (ModemManager).
std::string busy(const std::string& path, const std::optional<PortHolder>& holder, bool probable, bool ruleInstalled);
std::string silent(const std::string& path);
std::string foreign(const std::string& path);
std::string unopenable(const std::string& path, int err);
/// A device that answered with the banner; `version` is the firmware it named (empty: none).
std::string board(const std::string& path, const std::string& version);

/// The line for a device whose open failed with `err`, from the facts the system gives now.
std::string openFailure(const std::string& path, int err, const std::vector<std::string>& rules = ruleDirs());

}  // namespace PortDiagnosis
