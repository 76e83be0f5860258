/*
 * Words the one-line explanation shown for a serial device that cannot be opened or is not the
 * instrument. openFailure picks the case by error number: for a refused permission, access gathers
 * facts from the device file, the user database and the running process, and noAccess turns them
 * into advice; for a busy device it looks for the program holding it and passes that to busy. The
 * functions that only word a message take their facts as arguments, and the rule directories are
 * passed in as well.
 */
#include "protocol/port_diagnosis.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace PortDiagnosis {
namespace {

// Falls back to the number, as in "gid 987", when the lookup fails or finds no entry; the latter
// returns 0 with a null result, hence both tests. The name lies in buf, so it is copied into the
// returned string before buf goes.
std::string groupName(gid_t gid) {
    std::vector<char> buf(16384);
    group g{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &g, buf.data(), buf.size(), &found) == 0 && found != nullptr) return found->gr_name;
    return "gid " + std::to_string(gid);
}

/// The groups the user database gives the effective user, its own group included.
std::vector<gid_t> databaseGroups() {
    // Must outlive pw: pw_name points into it and is still needed by getgrouplist.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return {};
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // Negative when the array is too small: a user in 80 groups fails here with count set to 80,
    // and the second call has room.
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));  // count now says how many there are
        if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) return {pw.pw_gid};
    }
    // Cuts the unused slots, which hold 0 and would otherwise read as membership of root's group.
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

// The groups this process runs with. They were set at login, so a group joined since is in
// databaseGroups but not here, and noAccess builds its advice on that difference.
std::vector<gid_t> sessionGroups() {
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    if (count > 0 && ::getgroups(count, groups.data()) < 0) groups.clear();
    // getgroups need not list the effective group, so it is added; a duplicate does no harm to
    // contains.
    groups.push_back(::getegid());
    return groups;
}

bool contains(const std::vector<gid_t>& groups, gid_t gid) {
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// udev applies its rules when a device appears, so plugging in again lets a newly installed rule
// take effect.
const std::string replug = "unplug the Mega and plug it in again";

constexpr std::string_view installRule =
    "The tavrel package's udev rule gives the logged-in user this board: install the package (sudo apt "
    "install ./tavrel_*.deb), or copy packaging/linux/60-tavrel.rules of the source to /etc/udev/rules.d";

}  // namespace

std::vector<std::string> ruleDirs() {
    return {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d",
            "/lib/udev/rules.d"};
}

// Looks only for a file of that name, not at what it says; one hit in any directory is enough, and
// an empty list gives false.
bool ruleInstalled(const std::vector<std::string>& rules) {
    return std::any_of(rules.begin(), rules.end(), [](const std::string& dir) {
        struct stat st {};
        return ::stat((dir + "/" + std::string(ruleFile)).c_str(), &st) == 0;
    });
}

Access access(const std::string& path, const std::vector<std::string>& rules) {
    Access a;
    a.ruleInstalled = ruleInstalled(rules);
    struct stat st {};
    // Without the device file's group there is nothing to compare: group stays empty, which
    // noAccess words as "its group".
    if (::stat(path.c_str(), &st) != 0) return a;
    a.group = groupName(st.st_gid);
    a.member = contains(databaseGroups(), st.st_gid);
    a.inSession = contains(sessionGroups(), st.st_gid);
    return a;
}

std::string noAccess(const std::string& path, const Access& a) {
    const std::string group = a.group.empty() ? std::string("its group") : "group " + a.group;
    // Comes first because a new login alone may cure this case, with nothing to install.
    if (a.member && !a.inSession)
        return path + ": no permission. You are a member of " + group +
               " but not logged in again since joining it: log out and back in (or restart).";
    if (a.inSession)
        // Members may not open it either: the device's own mode shuts its group out.
        return path + ": no permission, not even for " + group + ". " +
               (a.ruleInstalled ? "The tavrel udev rule gives you access: " + replug + "."
                                : "Install the tavrel package (its udev rule gives you access), then " + replug + ".");
    if (a.ruleInstalled)
        return path + ": no permission (" + group + "). The tavrel udev rule gives you access: " + replug + ".";
    // Joining the device's group is never the advice: it may be root, and even dialout opens every
    // serial device of the machine. The rule opens this board alone, to whoever sits at it.
    return path + ": no permission (" + group + "). " + std::string(installRule) + ", then " + replug + ".";
}

// Without a holder the message names no program. probable softens the wording for ModemManager
// alone, whose holding the port may be a guess.
std::string busy(const std::string& path, const std::optional<PortHolder>& holder, bool probable, bool ruleInstalled) {
    if (!holder) return path + ": busy: another program has it open. Close that program and Tavrel connects.";
    const std::string who = holder->name + " (pid " + std::to_string(holder->pid) + ")";
    // A background service that the user has no window to close, so the advice is the udev rule
    // instead.
    if (holder->name == "ModemManager") {
        const std::string fix = ruleInstalled
                                    ? "The tavrel udev rule tells ModemManager to leave the Mega alone: " + replug + "."
                                    : "Install the tavrel package (its udev rule tells ModemManager to leave the Mega "
                                      "alone), then " +
                                          replug + ".";
        return path + (probable ? ": busy, probably held by " : ": held by ") + who + ". " + fix;
    }
    return path + ": held by " + who + ". Close it and Tavrel connects.";
}

std::string silent(const std::string& path) {
    return path + ": answers nothing: is the instrument firmware on it? Flash it with firmware/upload";
}

std::string foreign(const std::string& path) {
    return path + ": talks, but not as the instrument (some other sketch?): flash the firmware";
}

std::string unopenable(const std::string& path, int err) {
    return path + ": cannot be opened (" + std::error_code(err, std::generic_category()).message() + ").";
}

std::string board(const std::string& path, const std::string& version) {
    // The dot belongs to the test: "2.1" passes, "20.1" does not. An empty version is shown as 1.x
    // below.
    if (version.starts_with("2.")) return path + ": the Mega, firmware " + version + ": Tavrel connects to it.";
    return path + ": the Mega, firmware " + (version.empty() ? std::string("1.x") : version) +
           ": Tavrel connects, but flash 2.0 with firmware/upload.";
}

// err is the errno value of the failed open; it selects the wording, and whatever is neither a
// permission nor a busy error gets the system's own text.
std::string openFailure(const std::string& path, int err, const std::vector<std::string>& rules) {
    if (err == EACCES || err == EPERM) return noAccess(path, access(path, rules));
    if (err == EBUSY) {
        const std::vector<PortHolder> seen = portHolders(path);
        // A holder actually seen is stated as fact, hence probable is false; if there are several,
        // only the first is named.
        if (!seen.empty()) return busy(path, seen.front(), false, ruleInstalled(rules));
        // ModemManager runs as root, so an ordinary user cannot see what it holds; it probes every
        // new serial device for several seconds, which is the usual reason for a busy Mega.
        return busy(path, findProcess("ModemManager"), true, ruleInstalled(rules));
    }
    return unopenable(path, err);
}

}  // namespace PortDiagnosis
