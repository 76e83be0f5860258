/*
 * Builds the window's two columns and keeps them in step with the scope model. The constructor
 * creates all the screens once inside a stacked widget, and refresh() then only switches between
 * them. The model's watcher calls refresh(), which also opens or closes the about sheet to match
 * the model's flag.
 */
#include "ui/content_view.hpp"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "scope/scope.hpp"
#include "ui/about.hpp"
#include "ui/bode/sweep_plot.hpp"
#include "ui/controls.hpp"
#include "ui/multimeter/dmm_screen.hpp"
#include "ui/oscilloscope/live_screen.hpp"
#include "ui/scale_bar.hpp"
#include "ui/spectrum/spectrum_screen.hpp"
#include "ui/status_bar.hpp"
#include "ui/ui_style.hpp"

ContentView::ContentView(Scope& s, DmmState& dmm, QWidget* parent)
    : QWidget(parent), s_(s), watch_(s, this, [this] { refresh(); }) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* left = new QWidget(this);
    left->setAutoFillBackground(true);
    QPalette pal = left->palette();
    pal.setColor(QPalette::Window, Style::displayBG);
    left->setPalette(pal);
    auto* col = new QVBoxLayout(left);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    status_ = new StatusBar(s, left);
    col->addWidget(status_);

    screens_ = new QStackedWidget(left);
    auto* scopePage = new QWidget(screens_);
    auto* scopeCol = new QVBoxLayout(scopePage);
    scopeCol->setContentsMargins(0, 0, 0, 0);
    scopeCol->setSpacing(0);
    auto* padded = new QVBoxLayout;
    padded->setContentsMargins(8, 8, 8, 8);
    live_ = new LiveScreen(s, scopePage);
    padded->addWidget(live_);
    scopeCol->addLayout(padded, 1);
    legend_ = new ScaleBar(s, scopePage);
    scopeCol->addWidget(legend_);
    screens_->addWidget(scopePage);
    dmm_ = new DmmScreen(dmm, screens_);
    // The view number is used directly as the page index, so pages must be added in the order of
    // the Screen values.
    screens_->addWidget(dmm_);
    // The analyser screens sit in the same 8-point frame as the live screen.
    const auto framed = [this](QWidget* screen) {
        auto* page = new QWidget(screens_);
        auto* lay = new QVBoxLayout(page);
        lay->setContentsMargins(8, 8, 8, 8);
        // The analyser screens are created without a parent; this gives them an owner.
        screen->setParent(page);
        lay->addWidget(screen);
        screens_->addWidget(page);
    };
    sweep_ = new SweepPlot(s);
    framed(sweep_);
    spectrum_ = new SpectrumScreen(s);
    framed(spectrum_);
    col->addWidget(screens_, 1);
    row->addWidget(left, 1);

    controls_ = new Controls(s, dmm, this);
    controls_->setFixedWidth(380);
    row->addWidget(controls_);
    refresh();
}

int ContentView::shownView() const { return screens_->currentIndex(); }

void ContentView::refresh() {
    // A view number outside the known range, such as -1, falls back to the oscilloscope.
    const int view = s_.view() >= 0 && s_.view() < Screen::count ? s_.view() : Screen::oscilloscope;
    if (screens_->currentIndex() != view) {
        // Coming back to the scope, the drag state starts afresh, as on a rebuilt screen.
        if (view == Screen::oscilloscope) live_->endDrag();
        screens_->setCurrentIndex(view);
    }

    if (s_.showAbout() && !about_) {
        about_ = new About([this] { s_.showAbout.set(false); }, this);
        // The dialog deletes itself on closing, so about_ must be cleared whenever it closes.
        about_->setAttribute(Qt::WA_DeleteOnClose);
        // Any other way of closing the sheet (Escape, the window manager) clears the flag too.
        connect(about_, &QDialog::finished, this, [this] {
            // Cleared before the flag changes, so a refresh caused by that change finds no sheet
            // left to close.
            about_ = nullptr;
            if (s_.showAbout()) s_.showAbout.set(false);
        });
        // open() returns at once, so refresh() doesn't block while the sheet is up.
        about_->open();
    } else if (!s_.showAbout() && about_) {
        // The member is emptied first; the finished handler then runs with the flag already false
        // and leaves the model alone.
        About* sheet = about_;
        about_ = nullptr;
        sheet->close();
    }
}
