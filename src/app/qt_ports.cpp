#include "app/qt_ports.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QSettings>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>

namespace {

/// Every call opens its own QSettings: instances are cheap, share one cache, and may be used from
/// the link thread (which stores "lastPort") while the main thread reads.
class QtPrefs final : public Prefs {
public:
    std::optional<std::string> text(const std::string& key) const override {
        const QVariant v = value(key);
        if (!v.isValid()) return std::nullopt;
        return v.toString().toStdString();
    }
    void setText(const std::string& key, const std::string& v) override {
        settings().setValue(QString::fromStdString(key), QString::fromStdString(v));
    }
    std::optional<double> number(const std::string& key) const override {
        const QVariant v = value(key);
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (!v.isValid() || !ok) return std::nullopt;
        return d;
    }
    void setNumber(const std::string& key, double v) override { settings().setValue(QString::fromStdString(key), v); }
    std::optional<std::vector<unsigned char>> data(const std::string& key) const override {
        const QVariant v = value(key);
        if (!v.isValid()) return std::nullopt;
        const QByteArray b = v.toByteArray();
        return std::vector<unsigned char>(b.begin(), b.end());
    }
    void setData(const std::string& key, const std::vector<unsigned char>& v) override {
        settings().setValue(QString::fromStdString(key),
                            QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size())));
    }

private:
    static QSettings settings() { return QSettings("Tavrel", "Tavrel"); }
    static QVariant value(const std::string& key) { return settings().value(QString::fromStdString(key)); }
};

/// The main loop watches an eventfd; a ring adds to its count, which takes no memory and never
/// blocks, and any number of rings before the main loop looks is one call.
class Bell {
public:
    explicit Bell(std::function<void()> fn) : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ < 0) return;
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [fd = fd_, fn = std::move(fn)] {
            std::uint64_t count = 0;
            (void)!::read(fd, &count, sizeof count);
            fn();
        });
    }
    ~Bell() {
        notifier_.reset();
        if (fd_ >= 0) ::close(fd_);
    }
    Bell(const Bell&) = delete;
    Bell& operator=(const Bell&) = delete;

    bool ok() const { return fd_ >= 0; }
    void ring() const {
        const std::uint64_t one = 1;
        (void)!::write(fd_, &one, sizeof one);
    }

private:
    int fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

void post(std::function<void()> fn) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

}  // namespace

Ports makeQtPorts(std::vector<std::string> args) {
    Ports p;
    p.prefs = std::make_shared<QtPrefs>();
    p.post = post;
    p.doorbell = [](std::function<void()> fn) -> std::function<void()> {
        auto bell = std::make_shared<Bell>(fn);
        if (!bell->ok()) return {};
        return [bell = std::move(bell)] { bell->ring(); };
    };
    p.every = [](double seconds, std::function<void()> fn) {
        auto* timer = new QTimer(QCoreApplication::instance());  // owned by the application; timers are never stopped
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(static_cast<int>(std::lround(seconds * 1000.0)));
        QObject::connect(timer, &QTimer::timeout, QCoreApplication::instance(), std::move(fn));
        timer->start();
    };
    p.now = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    p.wallClock = [] { return std::chrono::system_clock::now(); };
    auto rng = std::make_shared<std::mt19937_64>(std::random_device{}());
    p.uniform = [rng] { return std::uniform_real_distribution<double>(-1.0, 1.0)(*rng); };
    // The window supplies the continuity click (a bundled sound); until then there is none.
    p.tink = [] { return false; };
    p.args = std::move(args);
    p.home = QDir::homePath().toStdString();
    // The desktop under whatever name the user's folders give it; many desktops show none, and
    // the pictures folder is the next place a user looks for pictures.
    for (const auto where : {QStandardPaths::DesktopLocation, QStandardPaths::PicturesLocation}) {
        const QString dir = QStandardPaths::writableLocation(where);
        if (!dir.isEmpty() && dir != QDir::homePath() && QFileInfo(dir).isDir()) {
            p.desktop = dir.toStdString();
            break;
        }
    }
    return p;
}
