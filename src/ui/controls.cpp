#include "ui/controls.hpp"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>

#include "dmm/dmm_state.hpp"
#include "dmm/screens.hpp"
#include "scope/scope.hpp"
#include "ui/bode/sweep_panel.hpp"
#include "ui/model_watch.hpp"
#include "ui/multimeter/dmm_controls.hpp"
#include "ui/oscilloscope/generator.hpp"
#include "ui/oscilloscope/scope_controls.hpp"
#include "ui/panel_look.hpp"
#include "ui/section.hpp"
#include "ui/segmented.hpp"
#include "ui/spectrum/spectrum_panel.hpp"
#include "ui/ui_style.hpp"
#include "ui/ui_text.hpp"

Controls::Controls(Scope& scope, DmmState& dmm, QWidget* parent) : QWidget(parent), s_(scope), d_(dmm) {
    setFixedWidth(380);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The screen switch stays above the scrolling part: a user scrolled down to Export can still
    // change screens without scrolling back.
    auto* top = new QWidget;
    top->setBackgroundRole(QPalette::Window);
    top->setAutoFillBackground(true);
    auto* topLay = new QVBoxLayout(top);
    topLay->setContentsMargins(10, 10, 10, 6);
    screen_ = new Segmented({QStringLiteral("Oscilloscope"), QStringLiteral("Multimeter"), QStringLiteral("Bode"),
                             QStringLiteral("Spectrum")});
    topLay->addWidget(screen_);
    outer->addWidget(top);
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll_);

    auto* inner = new QWidget;
    inner->setBackgroundRole(QPalette::Window);
    auto* lay = new QVBoxLayout(inner);
    lay->setContentsMargins(10, 4, 10, 10);
    lay->setSpacing(10);
    spectrum_ = new SpectrumPanel(s_);
    spectrumSection_ = new Section(QStringLiteral("Spectrum"), spectrum_);
    lay->addWidget(spectrumSection_);
    scope_ = new ScopeControls(s_);
    lay->addWidget(scope_);
    dmm_ = new DmmControls(d_, s_);
    lay->addWidget(dmm_);
    sweep_ = new SweepPanel(s_);
    sweepSection_ = new Section(QStringLiteral("Frequency response"), sweep_);
    lay->addWidget(sweepSection_);
    generator_ = new Generator(s_);
    lay->addWidget(new Section(QStringLiteral("Signal generator"), generator_));

    // The message lines sit under the scrolling part, so a note (old firmware, a saved capture)
    // is in view at any window height instead of below the fold.
    messages_ = new QWidget;
    messages_->setBackgroundRole(QPalette::Window);
    messages_->setAutoFillBackground(true);
    auto* msgLay = new QVBoxLayout(messages_);
    msgLay->setContentsMargins(10, 0, 10, 10);
    note_ = Look::captionLabel(QString());
    note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rejected_ = new QLabel;
    rejected_->setFont(Style::caption());
    QPalette orange = rejected_->palette();
    orange.setColor(QPalette::WindowText, Style::orange);
    rejected_->setPalette(orange);
    auto* rule = new QFrame;  // where the scrolling part ends and the pinned lines begin
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Plain);
    rule->setForegroundRole(QPalette::Mid);
    // The multimeter screen has no waiting text, so the reasons no board connects come here there.
    searching_ = Look::captionLabel(QString());
    searching_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    msgLay->addWidget(rule);
    msgLay->addWidget(searching_);
    msgLay->addWidget(note_);
    msgLay->addWidget(rejected_);
    lay->addStretch(1);
    scroll_->setWidget(inner);
    outer->addWidget(messages_);

    screen_->onChosen = [this](int i) { chooseView(i); };

    // Window-wide keys. A text field that has focus keeps space and Ctrl+A for itself, because line
    // edits claim those keys before shortcuts are matched.
    runStop_ = new QShortcut(QKeySequence(Qt::Key_Space), this);
    runStop_->setContext(Qt::WindowShortcut);
    connect(runStop_, &QShortcut::activated, this, [this] { s_.runStop(); });
    autoset_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_A), this);
    autoset_->setContext(Qt::WindowShortcut);
    connect(autoset_, &QShortcut::activated, this, [this] { s_.autoset(); });

    new ModelWatch(s_, this, [this] { refresh(); });
    refresh();
}

void Controls::chooseView(int view) { Screens::choose(s_, d_, view); }

void Controls::refresh() {
    const int view = s_.view() >= 0 && s_.view() < Screen::count ? s_.view() : Screen::oscilloscope;
    // The spectrum shows the oscilloscope's channels (its own section holds the rest).
    const bool scopeShown = view == Screen::oscilloscope || view == Screen::spectrum;
    screen_->setCurrent(view);
    scope_->setVisible(scopeShown);
    dmm_->setVisible(view == Screen::multimeter);
    sweepSection_->setVisible(view == Screen::response);
    spectrumSection_->setVisible(view == Screen::spectrum);
    runStop_->setEnabled(scopeShown);
    // The analyser sets its record up itself: no autoset there.
    autoset_->setEnabled(view == Screen::oscilloscope);

    const bool hasNote = !s_.note().empty();
    const bool hasRejected = s_.rejected() >= 1;
    const bool searching = !scopeShown && !s_.port() && !s_.diagnosis().empty();
    if (searching) {
        // A few devices at most: the lines sit under the scrolling column and would squeeze it away.
        constexpr std::size_t shown = 4;
        const auto& lines = s_.diagnosis();
        QString text = QStringLiteral("Waiting for the Mega\u2026");
        for (std::size_t i = 0; i < std::min(lines.size(), shown); ++i)
            text += QStringLiteral("\n") + Look::qs(lines[i]);
        if (lines.size() > shown)
            text += QStringLiteral("\n") + Look::qs(UiText::moreDevices(static_cast<int>(lines.size() - shown)));
        searching_->setText(text);
    }
    searching_->setVisible(searching);
    note_->setVisible(hasNote);
    note_->setText(Look::qs(s_.note()));
    rejected_->setVisible(hasRejected);
    rejected_->setText(QStringLiteral("%1 corrupt packets dropped").arg(s_.rejected()));
    messages_->setVisible(hasNote || hasRejected || searching);
    // Channel rows come and go with the channel list (their panel refreshes first); new ones are
    // calmed here.
    Look::wheelOnlyWithFocus(scroll_->widget());
}
