#pragma once
// Which other processes have a device open, read from /proc. An unprivileged process sees only
// its own user's processes there; a system daemon's open files stay hidden from it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PortHolder {
    int pid = 0;
    std::string name;  // the process's command name, as /proc/<pid>/comm gives it

    bool operator==(const PortHolder&) const = default;
};

/// Every other process that has the file at `path` open, in pid order. A device is matched by its
/// device number, so any link or alias to it counts; empty when nothing can be seen.
std::vector<PortHolder> portHolders(const std::string& path, const std::string& procDir = "/proc");

/// The first running process with the given command name, in pid order.
std::optional<PortHolder> findProcess(std::string_view name, const std::string& procDir = "/proc");
