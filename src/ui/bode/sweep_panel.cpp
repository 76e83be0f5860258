/*
 * Puts the sweep's controls on the screen and keeps them in step with the model. User input goes
 * one way, from a widget's callback into the sweeper's settings, cursors, start or stop; what is
 * shown comes back the other way, through refresh(), which the two model watches call. No widget
 * state is treated as the truth, so a refresh can run at any moment and rewrites the fields, texts
 * and enabled state from the model. The channel pickers are the one part built again later, when
 * the number of pins changes.
 */
#include "ui/bode/sweep_panel.hpp"

#include <fmt/format.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "analysis/units.hpp"
#include "scope/scope.hpp"
#include "scope/sweep.hpp"
#include "ui/model_watch.hpp"
#include "ui/number_field.hpp"
#include "ui/panel_look.hpp"
#include "ui/segmented.hpp"
#include "ui/ui_style.hpp"
#include "ui/bode/sweep_plot.hpp"

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Each field takes three grid columns, for label, editor and unit, so `col` counts groups: 0 uses
// columns 0 to 2 and 1 would use 3 to 5. The widgets get their parent when the grid is added to
// the panel's layout.
NumberField* field(QGridLayout* grid, int row, int col, const QString& label, const QString& unit,
                   NumberField::Check check) {
    grid->addWidget(Look::fieldLabel(label, 70), row, col * 3);
    auto* f = new NumberField(std::move(check));
    f->setFixedWidth(70);
    grid->addWidget(f, row, col * 3 + 1);
    auto* u = new QLabel(unit);
    Look::makeSecondary(u);
    grid->addWidget(u, row, col * 3 + 2);
    return f;
}

// Every settings change of this panel passes through here, so it reaches the model as an update of
// the whole Settings value and not as a write behind its back.
template <class F>
void edit(Scope& s, F&& fn) {
    s.sweeper->settings.update([&](Sweep::Settings& st) { fn(st); });
}

}  // namespace

SweepPanel::SweepPanel(Scope& scope, QWidget* parent) : QWidget(parent), s_(scope) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(8);

    auto* top = Look::row();
    start_ = Look::button(QStringLiteral("Start sweep"));
    start_->setMinimumWidth(110);
    top->addWidget(start_);
    progress_ = new QLabel;
    progress_->setFont(Style::mono(11));
    top->addWidget(progress_, 1);
    lay->addLayout(top);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    // NaN fails this check as well, because both comparisons are false for it.
    const auto positive = [](double v) { return v > 0 && v <= 1e6; };
    from_ = field(grid, 0, 0, QStringLiteral("From"), QStringLiteral("Hz"), positive);
    to_ = field(grid, 1, 0, QStringLiteral("To"), QStringLiteral("Hz"), positive);
    perDecade_ = field(grid, 2, 0, QStringLiteral("Per decade"), QStringLiteral("points"),
                       [](double v) { return v >= 1 && v <= 100 && v == std::floor(v); });
    settle_ = field(grid, 3, 0, QStringLiteral("Settle"), QStringLiteral("s"), [](double v) { return v >= 0 && v <= 60; });
    frames_ = field(grid, 4, 0, QStringLiteral("Median of"), QStringLiteral("frames"),
                    [](double v) { return v >= 1 && v <= 16 && v == std::floor(v); });
    grid->setColumnStretch(2, 1);
    lay->addLayout(grid);
    from_->onEntered = [this](double v) { edit(s_, [v](auto& st) { st.start = v; }); };
    to_->onEntered = [this](double v) { edit(s_, [v](auto& st) { st.stop = v; }); };
    // The field's check admits whole numbers from 1 to 100 only, so the cast to int drops nothing:
    // 2.5 is refused, not cut to 2.
    perDecade_->onEntered = [this](double v) { edit(s_, [v](auto& st) { st.perDecade = static_cast<int>(v); }); };
    settle_->onEntered = [this](double v) { edit(s_, [v](auto& st) { st.settle = v; }); };
    frames_->onEntered = [this](double v) { edit(s_, [v](auto& st) { st.frames = static_cast<int>(v); }); };

    auto* stimRow = Look::row();
    stimRow->addWidget(Look::fieldLabel(QStringLiteral("Stimulus"), 70));
    stimulus_ = new Segmented({QStringLiteral("D10 sine"), QStringLiteral("D6 square")});
    stimRow->addWidget(stimulus_, 1);
    lay->addLayout(stimRow);
    stimulus_->onChosen = [this](int i) {
        edit(s_, [i](auto& st) { st.stimulus = i == 0 ? Sweep::Stimulus::generator : Sweep::Stimulus::square; });
    };

    channelBox_ = new QWidget;
    auto* chLay = new QVBoxLayout(channelBox_);
    chLay->setContentsMargins(0, 0, 0, 0);
    chLay->setSpacing(6);
    lay->addWidget(channelBox_);

    band_ = Look::captionLabel(QString());
    lay->addWidget(band_);
    lay->addWidget(Look::divider());

    corners_ = new QLabel;
    corners_->setFont(Style::mono(11.5, QFont::DemiBold));
    corners_->setTextFormat(Qt::PlainText);
    lay->addWidget(corners_);

    cursors_ = new QCheckBox(QStringLiteral("Cursors"));
    lay->addWidget(cursors_);
    connect(cursors_, &QCheckBox::toggled, this, [this](bool on) {
        // refresh() sets the check box from the model, and that emits toggled too. The comparison
        // stops such an echo from writing the same value back.
        if (s_.sweeper->cursors() != on) s_.sweeper->cursors.set(on);
    });

    auto* exportRow = Look::row();
    save_ = Look::button(QStringLiteral("Save PNG + CSV"));
    folder_ = Look::button(QStringLiteral("Show folder"));
    exportRow->addWidget(save_);
    exportRow->addWidget(folder_);
    exportRow->addStretch(1);
    lay->addLayout(exportRow);
    connect(save_, &QPushButton::clicked, this, [this] { exportSweep(); });
    connect(folder_, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(s_.capturesFolder()))); });
    // One button both starts and stops; the model's state decides which, and refresh() sets the
    // label from that same state.
    connect(start_, &QPushButton::clicked, this, [this] {
        if (s_.sweeper->active())
            s_.sweeper->stop();
        else
            s_.sweeper->start();
    });

    // The box stands in for the two channel pickers, which are replaced when the pin count changes
    // and would leave dangling pointers in this list. Disabling a parent disables its children, so
    // the pickers follow it.
    settingsWidgets_ = {from_, to_, perDecade_, settle_, frames_, stimulus_, channelBox_};
    // The sweeper's changes bring new settings, points and progress; the scope's bring a new pin
    // count, on which the pickers and the trusted band depend.
    new ModelWatch(*s_.sweeper, this, [this] { refresh(); });
    new ModelWatch(s_, this, [this] { refresh(); });
    // This has to come last: refresh() uses widget pointers that have no value until the code
    // above has set them.
    refresh();
}

// Replaces the Input and Output pickers so that they offer one segment per pin, CH1 upwards. The
// early return matters because refresh() calls this each time; without it the pickers would be
// torn down on every model change.
void SweepPanel::rebuildChannels() {
    const int nch = static_cast<int>(s_.pins().size());
    if (nch == shownChannels_) return;
    shownChannels_ = nch;
    auto* lay = static_cast<QVBoxLayout*>(channelBox_->layout());
    // takeAt() hands the item to the caller, so it must be deleted here. Each item is a row layout
    // with a label and a picker inside; the widgets belong to the box, not to the row, and need
    // their own deletion. deleteLater() keeps a widget alive until control is back in the event
    // loop, in case one of its own handlers led here.
    while (auto* item = lay->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        if (auto* l = item->layout()) {
            while (auto* inner = l->takeAt(0)) {
                if (auto* w = inner->widget()) w->deleteLater();
                delete inner;
            }
        }
        delete item;
    }
    QStringList names;
    for (int i = 0; i < nch; ++i) names << QStringLiteral("CH%1").arg(i + 1);
    const auto picker = [&](const QString& label, Segmented*& out, bool input) {
        auto* row = Look::row();
        row->addWidget(Look::fieldLabel(label, 70));
        out = new Segmented(names);
        row->addWidget(out, 1);
        lay->addLayout(row);
        // The conditional yields the chosen field itself, not a copy, so the assignment lands in
        // st.in or st.out.
        out->onChosen = [this, input](int i) { edit(s_, [&](auto& st) { (input ? st.in : st.out) = i; }); };
    };
    picker(QStringLiteral("Input"), in_, true);
    picker(QStringLiteral("Output"), out_, false);
}

void SweepPanel::refresh() {
    const Sweeper& sw = *s_.sweeper;
    const Sweep::Settings& st = sw.settings();
    // Comes before the pickers are used below, since it may replace both of them.
    rebuildChannels();
    from_->showValue(st.start);
    to_->showValue(st.stop);
    perDecade_->showValue(st.perDecade);
    settle_->showValue(st.settle);
    frames_->showValue(st.frames);
    stimulus_->setCurrent(st.stimulus == Sweep::Stimulus::generator ? 0 : 1);
    if (in_) in_->setCurrent(st.in);
    if (out_) out_->setCurrent(st.out);
    for (auto* w : settingsWidgets_) w->setEnabled(!sw.active());
    start_->setText(sw.active() ? QStringLiteral("Stop sweep") : QStringLiteral("Start sweep"));

    const auto count = Sweep::frequencies(st.start, st.stop, st.perDecade).size();
    // The step under way is not among the points yet, hence the plus one: with 4 points done of 31
    // planned it reads "step 5/31". A sweep that is no longer running shows the points it got, and
    // with no points at all the label tells how many the present settings would give.
    if (const auto f = sw.current())
        progress_->setText(q(fmt::format("step {}/{} \u00b7 {}", sw.points().size() + 1, sw.planned(), Units::eng(*f, "Hz"))));
    else if (!sw.points().empty())
        progress_->setText(q(fmt::format("{} of {} points", sw.points().size(), sw.planned())));
    else
        progress_->setText(q(fmt::format("{} points", count)));

    // With no pins the band is worked out and worded for one channel, so the count given to it is
    // never zero.
    const int nch = std::max(static_cast<int>(s_.pins().size()), 1);
    const Sweep::Band b = Sweep::band(nch, st.stimulus);
    std::string band = fmt::format("Trusted from {} to {} with {} channel{}", Units::eng(b.low, "Hz"),
                                   Units::eng(b.high, "Hz"), nch, nch == 1 ? "" : "s");
    if (std::isfinite(b.filter)) band += fmt::format("; the D10 filter is 20 dB down at {}", Units::eng(b.filter, "Hz"));
    band += ". Hollow points could not be trusted: hover for why.";
    band_->setText(q(band));

    const Sweep::Corners c = Sweep::corners(sw.points());
    std::string text;
    // Three cases: no reference gives a single dash, a reference without a crossing gives the
    // reference and a dash, and otherwise each crossing gets a line with an arrow for its
    // direction.
    if (!c.refDb) {
        text = "\u22123 dB  \u2014";
    } else {
        text = fmt::format("Reference   {:.2f} dB", *c.refDb);
        if (c.at.empty()) text += "\n\u22123 dB      \u2014";
        for (const auto& k : c.at)
            text += fmt::format("\n\u22123 dB {}  {:>9}  {:.1f}\u00b0", k.rising ? "\u2197" : "\u2198",
                                Units::eng(k.f, "Hz"), k.phase);
    }
    corners_->setText(q(text));
    cursors_->setChecked(sw.cursors());
}

// The picture is drawn from the current model first; if it could not be encoded, the empty
// optional is passed on as it is.
void SweepPanel::exportSweep() { s_.sweeper->exportSweep(renderSweepPng(s_)); }
