#include "protocol/port_holders.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>

namespace {

std::optional<int> pidOf(std::string_view entry) {
    int pid = 0;
    const auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), pid);
    if (ec != std::errc() || end != entry.data() + entry.size() || pid <= 0) return std::nullopt;
    return pid;
}

/// The numeric entries of /proc, ascending, without this process.
std::vector<int> processes(const std::string& procDir) {
    std::vector<int> pids;
    DIR* d = ::opendir(procDir.c_str());
    if (d == nullptr) return pids;
    const int self = ::getpid();
    while (const dirent* e = ::readdir(d))
        if (const auto pid = pidOf(e->d_name); pid && *pid != self) pids.push_back(*pid);
    ::closedir(d);
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::string commandName(const std::string& procDir, int pid) {
    std::ifstream in(procDir + "/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Pseudo-terminal slaves: their numbers are counted per devpts instance.
constexpr unsigned ptyFirstMajor = 136, ptyLastMajor = 143;

bool sameFile(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) || S_ISBLK(a.st_mode)) {
        // Every mount namespace with a devpts of its own (a container, a simulated board in a
        // private /dev) numbers its pseudo-terminals from 0 again, so there the number names the
        // terminal only together with the file system it lives on.
        const unsigned m = major(a.st_rdev);
        if (S_ISCHR(a.st_mode) && m >= ptyFirstMajor && m <= ptyLastMajor && a.st_dev != b.st_dev) return false;
        return (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_rdev == b.st_rdev;
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::vector<PortHolder> portHolders(const std::string& path, const std::string& procDir) {
    std::vector<PortHolder> holders;
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) return holders;
    for (const int pid : processes(procDir)) {
        const std::string fdDir = procDir + "/" + std::to_string(pid) + "/fd";
        DIR* d = ::opendir(fdDir.c_str());
        if (d == nullptr) continue;  // gone, or another user's process
        bool holds = false;
        while (const dirent* e = ::readdir(d)) {
            if (!pidOf(e->d_name) && std::string_view(e->d_name) != "0") continue;
            struct stat st {};
            // stat follows the descriptor's link to the open file itself.
            if (::stat((fdDir + "/" + e->d_name).c_str(), &st) == 0 && sameFile(st, target)) {
                holds = true;
                break;
            }
        }
        ::closedir(d);
        if (holds) holders.push_back({pid, commandName(procDir, pid)});
    }
    return holders;
}

std::optional<PortHolder> findProcess(std::string_view name, const std::string& procDir) {
    for (const int pid : processes(procDir))
        if (commandName(procDir, pid) == name) return PortHolder{pid, std::string(name)};
    return std::nullopt;
}
