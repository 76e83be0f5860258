// Why a device is not the board, told on real devices: a pseudo-terminal that an ordinary user may
// not open (the permission check is the kernel's, with root dropped in a child process) and one
// that another process holds for its exclusive use.
#include "protocol/port_diagnosis.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/temp_dir.hpp"
#include "protocol/serial_link.hpp"

namespace fs = std::filesystem;

namespace {

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;  // nobody's own group in the user database

/// A temporary folder an unprivileged child can look inside.
struct OpenDir : TempDir {
    OpenDir() : TempDir("tavrel-why") {
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                  fs::perms::group_read | fs::perms::others_read);
    }
};

/// A pseudo-terminal whose other side stays silent, linked into a folder as ttyACM0.
struct Device {
    OpenDir dir;
    int master = -1;
    std::string slave;
    std::string path;
    Device() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        slave = ::ptsname(master);
        path = (dir.path / "ttyACM0").string();
        fs::create_symlink(slave, path);
    }
    ~Device() {
        if (master >= 0) ::close(master);
    }
    /// Rules folder with nothing in it: the tests do not depend on what this machine has installed.
    std::vector<std::string> noRules() const { return {(dir.path / "rules").string()}; }
};

/// One search by a link that tries only the device's folder, as lines joined by line feeds.
std::string search(const Device& dev) {
    SerialLinkOptions opt;
    opt.dir = dev.dir.path.string();
    opt.prefixes = {"ttyACM"};
    opt.answerSeconds = 0.3;  // long enough to hear a byte; the device says nothing anyway
    opt.helloSeconds = 0.1;
    const std::vector<std::string> rules = dev.noRules();
    opt.explainOpen = [rules](const std::string& path, int err) {
        return PortDiagnosis::openFailure(path, err, rules);
    };
    SerialLink link(nullptr, opt);
    std::vector<std::string> why;
    if (link.connect(&why)) return "connected";
    std::string out;
    for (const auto& l : why) out += l + "\n";
    return out;
}

/// Runs fn in a child process that has given up root for the user nobody with the given group and
/// supplementary groups, and returns what fn returned there.
std::string asNobody(gid_t gid, const std::vector<gid_t>& groups, const std::function<std::string()>& fn) {
    int p[2];
    if (::pipe(p) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(nobody) != 0) ::_exit(2);
        const std::string out = ::geteuid() == nobody ? fn() : "still root";
        (void)!::write(p[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(p[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(p[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return out;
}

/// Another process that opens the device for its exclusive use under a command name of our
/// choosing, as ModemManager or a terminal program would, and keeps it until destroyed.
class Holder {
public:
    Holder(const std::string& device, const std::string& name) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::prctl(PR_SET_NAME, name.c_str());
            const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
            const char ok = fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char ok = 'n';
        held_ = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
    }
    ~Holder() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    int pid() const { return pid_; }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(PortDiagnosisText, NoPermissionSaysWhatHelps) {
    struct Case {
        PortDiagnosis::Access a;
        std::vector<std::string> says, never;
    };
    const std::vector<Case> cases{
        {{"dialout", false, false, false},
         {"group dialout", "udev rule", "sudo apt install ./tavrel_", "60-tavrel.rules", "plug it in again"},
         {"usermod", "join"}},
        // Joining root (or any group that opens more than the board) is never the advice.
        {{"root", false, false, false}, {"(group root)", "udev rule", "60-tavrel.rules"}, {"usermod", "join", "-aG"}},
        {{"", false, false, false}, {"(its group)", "udev rule"}, {"usermod", "dialout"}},
        {{"uucp", false, false, true}, {"group uucp", "udev rule", "plug it in again"}, {"usermod", "log out"}},
        {{"dialout", true, false, false}, {"member of group dialout", "log out and back in"}, {"usermod", "Install"}},
        {{"dialout", true, true, false}, {"not even for group dialout", "Install the tavrel package"}, {"usermod"}},
        {{"gid 4242", false, false, false}, {"group gid 4242"}, {"usermod"}},
    };
    for (const auto& c : cases) {
        const std::string text = PortDiagnosis::noAccess("/dev/ttyACM0", c.a);
        EXPECT_TRUE(text.starts_with("/dev/ttyACM0: no permission")) << text;
        for (const auto& s : c.says) EXPECT_TRUE(contains(text, s)) << s << " in: " << text;
        for (const auto& s : c.never) EXPECT_FALSE(contains(text, s)) << s << " in: " << text;
    }
}

TEST(PortDiagnosisText, BusyNamesTheHolderAndTheFix) {
    struct Case {
        std::optional<PortHolder> holder;
        bool probable, rule;
        std::vector<std::string> says, never;
    };
    const std::vector<Case> cases{
        {PortHolder{812, "ModemManager"},
         false,
         false,
         {"held by ModemManager (pid 812)", "Install the tavrel package"},
         {}},
        {PortHolder{812, "ModemManager"},
         true,
         true,
         {"probably held by ModemManager (pid 812)", "plug it in again"},
         {"Install"}},
        {PortHolder{4242, "minicom"}, false, false, {"held by minicom (pid 4242)", "Close it"}, {"ModemManager"}},
        {std::nullopt, false, false, {": busy", "Close that program"}, {"held by"}},
    };
    for (const auto& c : cases) {
        const std::string text = PortDiagnosis::busy("/dev/ttyACM0", c.holder, c.probable, c.rule);
        for (const auto& s : c.says) EXPECT_TRUE(contains(text, s)) << s << " in: " << text;
        for (const auto& s : c.never) EXPECT_FALSE(contains(text, s)) << s << " in: " << text;
    }
}

TEST(PortDiagnosisText, RuleFoundInAnyOfUdevsFolders) {
    OpenDir dir;
    const std::vector<std::string> rules{(dir.path / "etc").string(), (dir.path / "lib").string()};
    EXPECT_FALSE(PortDiagnosis::ruleInstalled(rules));
    fs::create_directories(dir.path / "lib");
    std::ofstream(dir.path / "lib" / PortDiagnosis::ruleFile) << "\n";
    EXPECT_TRUE(PortDiagnosis::ruleInstalled(rules));
}

TEST(PortDiagnosisDevice, NoPermissionNamesTheGroupAndWhetherLoggingInAgainHelps) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the device a group and then drop privileges";
    const group* dialoutEntry = ::getgrnam("dialout");
    if (dialoutEntry == nullptr) GTEST_SKIP() << "no dialout group on this system";
    const gid_t dialout = dialoutEntry->gr_gid;

    struct Case {
        const char* what;
        gid_t deviceGroup, userGroup;
        std::vector<gid_t> session;
        std::optional<PortDiagnosis::Access> refused;  // absent: the device opens
    };
    const std::vector<Case> cases{
        {"never joined", dialout, nogroup, {}, PortDiagnosis::Access{"dialout", false, false, false}},
        // The user database makes nogroup nobody's own group; this session started without it.
        {"joined, not logged in again", nogroup, 4242, {}, PortDiagnosis::Access{"nogroup", true, false, false}},
        {"joined and logged in again", dialout, nogroup, {dialout}, std::nullopt},
    };
    for (const auto& c : cases) {
        Device dev;
        ASSERT_FALSE(dev.slave.empty());
        ASSERT_EQ(::chown(dev.slave.c_str(), 0, c.deviceGroup), 0);
        ASSERT_EQ(::chmod(dev.slave.c_str(), 0660), 0);
        const std::string got = asNobody(c.userGroup, c.session, [&] { return search(dev); });
        const std::string expected =
            (c.refused ? PortDiagnosis::noAccess(dev.path, *c.refused) : PortDiagnosis::silent(dev.path)) + "\n";
        EXPECT_EQ(got, expected) << c.what;
    }
}

TEST(PortDiagnosisDevice, ExclusiveHolderNamedFromProc) {
    for (const std::string name : {"ModemManager", "minicom"}) {
        Device dev;
        ASSERT_FALSE(dev.slave.empty());
        ASSERT_EQ(::chmod(dev.slave.c_str(), 0666), 0);
        auto holder = std::make_unique<Holder>(dev.slave, name);
        ASSERT_TRUE(holder->held());
        const PortHolder seen{holder->pid(), name};

        // This process sees the holder's open files (root sees all; a user sees their own).
        EXPECT_EQ(portHolders(dev.path), std::vector<PortHolder>{seen});
        EXPECT_EQ(search(dev), PortDiagnosis::busy(dev.path, seen, false, false) + "\n") << name;

        if (::geteuid() == 0) {
            // An ordinary user cannot see into a root process's files; the kernel says busy, and a
            // running ModemManager is the likely holder.
            const std::string got = asNobody(nogroup, {}, [&] { return search(dev); });
            const std::string expected = name == "ModemManager"
                                             ? PortDiagnosis::busy(dev.path, seen, true, false)
                                             : PortDiagnosis::busy(dev.path, std::nullopt, false, false);
            EXPECT_EQ(got, expected + "\n") << name;

            // Gone holder: a pseudo-terminal keeps the exclusive mark, but nobody holds the device.
            holder.reset();
            EXPECT_EQ(search(dev), PortDiagnosis::silent(dev.path) + "\n") << name;
        }
    }
}
