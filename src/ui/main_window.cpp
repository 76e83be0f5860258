/*
 * Opens the window where it was last left and saves that place when it closes. The constructor
 * parses the stored text with readGeometry, finds the screen under its centre and lets placement
 * fit the rectangle to that screen. closeEvent writes the same four numbers in the same order, so
 * writer and parser must change together. The first show event also runs a one-time callback,
 * which has to be set before the window is shown.
 */
#include "ui/main_window.hpp"

#include <fmt/format.h>

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "scope/scope.hpp"
#include "ui/content_view.hpp"

namespace {

const char* const geometryKey = "windowGeometry";
const char* const maximizedKey = "windowMaximized";

}  // namespace

MainWindow::MainWindow(Scope& scope, DmmState& dmm, QWidget* parent) : QMainWindow(parent), scope_(scope) {
    setWindowTitle("Tavrel");
    setMinimumSize(1100, 700);
    content_ = new ContentView(scope_, dmm, this);
    setCentralWidget(content_);

    const Prefs* prefs = scope_.ports().prefs.get();
    const std::optional<QRect> remembered = prefs ? readGeometry(prefs->text(geometryKey).value_or("")) : std::nullopt;
    // A rectangle whose monitor is gone has its centre on no screen, so the primary one takes
    // over.
    QScreen* screen = remembered ? QGuiApplication::screenAt(remembered->center()) : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), defaultSize);
    setGeometry(placement(available, minimumSize(), remembered));
    if (remembered && prefs && prefs->number(maximizedKey).value_or(0) > 0.5) setWindowState(Qt::WindowMaximized);
}

QRect MainWindow::placement(const QRect& available, const QSize& minimum, const std::optional<QRect>& remembered) {
    // The minimum is applied last and so wins: 1360x820 on a 1024x600 area is cut to 1024x600,
    // then grown to 1100x700.
    const QSize size = (remembered ? remembered->size() : defaultSize).boundedTo(available.size()).expandedTo(minimum);
    const QPoint wanted = remembered ? remembered->topLeft()
                                     : available.topLeft() + QPoint((available.width() - size.width()) / 2,
                                                                    (available.height() - size.height()) / 2);
    // Wholly inside where it fits; on a screen smaller than the minimum, from its top left corner.
    const int x =
        std::clamp(wanted.x(), available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    // QRect::bottom() is top + height - 1, hence the + 1. The inner max keeps the upper bound from
    // dropping below the lower one, which std::clamp requires.
    const int y =
        std::clamp(wanted.y(), available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    return {QPoint(x, y), size};
}

std::optional<QRect> MainWindow::readGeometry(const std::string& text) {
    int v[4] = {};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int& x : v) {
        while (p < end && *p == ' ') ++p;
        const auto r = std::from_chars(p, end, x);
        // Too few numbers, a stray letter and an int overflow all end here.
        if (r.ec != std::errc()) return std::nullopt;
        p = r.ptr;
    }
    // Spaces are skipped only before a number, so anything after the fourth, even a blank, rejects
    // the text.
    if (p != end || v[2] <= 0 || v[3] <= 0 || v[2] > 100000 || v[3] > 100000) return std::nullopt;
    if (std::abs(v[0]) > 100000 || std::abs(v[1]) > 100000) return std::nullopt;
    return QRect(v[0], v[1], v[2], v[3]);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_) return;
    shown_ = true;
    if (onFirstShow) onFirstShow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The size and place the user left it at, for the next start; a maximized window keeps the
    // size it returns to.
    if (Prefs* prefs = scope_.ports().prefs.get()) {
        const QRect r = normalGeometry();
        prefs->setText(geometryKey, fmt::format("{} {} {} {}", r.x(), r.y(), r.width(), r.height()));
        prefs->setNumber(maximizedKey, isMaximized() ? 1 : 0);
    }
    QMainWindow::closeEvent(event);
}
