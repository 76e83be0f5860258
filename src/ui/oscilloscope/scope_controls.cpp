/*
 * Builds the column of controls beside the oscilloscope and keeps it in step with the scope's
 * model. User actions write to the scope's properties or call its methods; the model watches then
 * run refresh, which sets the controls from the model again, so the widgets hold no settings of
 * their own. The builder methods for the sections create the widgets that refresh uses and must
 * have run before it. Recording has a second path: a timer runs refreshRecording while a recorder
 * exists. File and folder dialogs sit in replaceable function members, where an empty result means
 * cancelled.
 */
#include "ui/oscilloscope/scope_controls.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "analysis/units.hpp"
#include "protocol/commands.hpp"
#include "scope/chart_recorder.hpp"
#include "scope/file_write.hpp"
#include "scope/limits.hpp"
#include "scope/readout.hpp"
#include "scope/scope.hpp"
#include "ui/model_watch.hpp"
#include "ui/oscilloscope/amp_panel.hpp"
#include "ui/oscilloscope/channel_row.hpp"
#include "ui/oscilloscope/chart_view.hpp"
#include "ui/oscilloscope/readout_view.hpp"
#include "ui/oscilloscope/scope_plot.hpp"
#include "ui/panel_look.hpp"
#include "ui/rail_cal.hpp"
#include "ui/section.hpp"
#include "ui/segmented.hpp"
#include "ui/stepper125.hpp"
#include "ui/ui_style.hpp"
#include "ui/value_slider.hpp"

namespace {

// In the order of the Auto, Normal and Single segments: the segment's index picks the entry here,
// and refresh looks the index up the other way.
const std::array<std::string, 3> modes{"A", "N", "S"};
using Limits::averages;

QWidget* stack(std::initializer_list<QWidget*> items) {
    auto* w = new QWidget;
    auto* lay = new QVBoxLayout(w);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(6);
    for (auto* item : items) lay->addWidget(item);
    return w;
}

// Lets a bare layout go into stack, which takes widgets; the new widget becomes the layout's
// owner.
QWidget* wrap(QLayout* layout) {
    auto* w = new QWidget;
    w->setLayout(layout);
    return w;
}

}  // namespace

ScopeControls::ScopeControls(Scope& scope, QWidget* parent) : QWidget(parent), s_(scope) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(10);
    // Notes a section in scopeOnly_, which refresh hides while the spectrum is on screen. Channels
    // is added without it and so stays visible there.
    const auto scopeOnly = [this](QWidget* w) {
        scopeOnly_.push_back(w);
        return w;
    };
    lay->addWidget(scopeOnly(new Section(QStringLiteral("Acquire"), acquire())));
    lay->addWidget(new Section(QStringLiteral("Channels"), channels()));
    lay->addWidget(scopeOnly(new Section(QStringLiteral("Trigger"), trigger())));
    readout_ = new ReadoutView(*s_.readout, s_);
    lay->addWidget(scopeOnly(new Section(QStringLiteral("Measurements"), readout_)));
    amp_ = new AmpTest(s_, *s_.readout);
    lay->addWidget(scopeOnly(new Section(QStringLiteral("Amplifier test"), amp_)));
    lay->addWidget(scopeOnly(new Section(QStringLiteral("Export"), exporter())));
    new ModelWatch(s_, this, [this] { refresh(); });
    // Frames are not observable; the readout's refresh is the sign that they arrive, and with them
    // the measured rail that bounds the level slider.
    new ModelWatch(*s_.readout, this, [this] { refresh(); });
    // Comes after the sections, because refresh dereferences widgets that acquire, channels,
    // trigger and exporter create.
    refresh();
}

QWidget* ScopeControls::acquire() {
    auto* buttons = Look::row();
    run_ = Look::button(QStringLiteral("Stop"));
    single_ = Look::button(QStringLiteral("Single"));
    autoset_ = Look::button(QStringLiteral("Auto-set"));
    run_->setToolTip(QStringLiteral("Run/Stop (Space)"));
    autoset_->setToolTip(
        QStringLiteral("Auto-set (%1)").arg(QKeySequence(Qt::CTRL | Qt::Key_A).toString(QKeySequence::NativeText)));
    preset_ = new QToolButton;
    preset_->setText(QStringLiteral("Preset"));
    preset_->setFixedWidth(90);
    preset_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(preset_);
    menu->addAction(QStringLiteral("General"), this, [this] { s_.generalPreset(); });
    menu->addAction(QStringLiteral("FA3 preamp"), this, [this] { s_.fa3Preset(); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Save setup\u2026"), this, [this] { saveSetup(); });
    menu->addAction(QStringLiteral("Open setup\u2026"), this, [this] { openSetup(); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Calibrate rail\u2026"), this, [this] { RailCalDialog::openFor(s_, window()); });
    // Opens the system's file dialog and turns its empty path, which means cancelled, into
    // nullopt. saveSetup and openSetup go through this member, so another chooser can be put in
    // its place.
    chooseSetupFile = [this](bool save, const std::string& start) -> std::optional<std::string> {
        const QString filter = QStringLiteral("Tavrel setups (*.json)");
        const QString at = QString::fromStdString(start);
        const QString path = save ? QFileDialog::getSaveFileName(this, QStringLiteral("Save setup"), at, filter)
                                  : QFileDialog::getOpenFileName(this, QStringLiteral("Open setup"), at, filter);
        if (path.isEmpty()) return std::nullopt;
        return path.toStdString();
    };
    preset_->setMenu(menu);
    buttons->addWidget(run_);
    buttons->addWidget(single_);
    buttons->addWidget(autoset_);
    buttons->addStretch(1);
    buttons->addWidget(preset_);

    mode_ = new Segmented({QStringLiteral("Auto"), QStringLiteral("Normal"), QStringLiteral("Single")});
    // The stepper gets a reader and a writer instead of a value; refresh tells it to read the
    // timebase again.
    time_ = new Stepper125(
        QStringLiteral("Time"), Scope::timebases(), "s", [this] { return s_.tdiv(); },
        [this](double v) { s_.tdiv.set(v); });

    auto* avg = Look::row();
    avg->addWidget(Look::fieldLabel(QStringLiteral("Average")));
    // These labels must follow the order of Limits::averages, since the chosen index is used
    // directly to look up the value.
    average_ = new Segmented({QStringLiteral("off"), QStringLiteral("4"), QStringLiteral("16")});
    // 150 points wide where the column allows it; a little less on a desktop with wider fonts.
    average_->setMinimumWidth(110);
    average_->setMaximumWidth(150);
    average_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The stretch of 100 against 1 gives this control nearly all the spare width until it reaches
    // its maximum of 150; what is left then goes to the stretch behind it.
    avg->addWidget(average_, 100);
    avg->addStretch(1);
    xy_ = new QCheckBox(QStringLiteral("XY"));
    cursors_ = new QCheckBox(QStringLiteral("Cursors"));
    roll_ = new QCheckBox(QStringLiteral("Roll"));
    roll_->setToolTip(
        QStringLiteral("Scroll the trace, newest at the right (always from 100 ms/div; from 10 ms/div "
                       "on demand)"));
    avg->addWidget(xy_);
    avg->addWidget(cursors_);
    auto* rolling = Look::row();
    rolling->addWidget(roll_);
    rolling->addStretch(1);

    connect(run_, &QPushButton::clicked, this, [this] { s_.runStop(); });
    connect(single_, &QPushButton::clicked, this, [this] { s_.single(); });
    connect(autoset_, &QPushButton::clicked, this, [this] { s_.autoset(); });
    mode_->onChosen = [this](int i) { s_.trigMode.set(modes[static_cast<std::size_t>(i)]); };
    average_->onChosen = [this](int i) { s_.average.set(averages[static_cast<std::size_t>(i)]); };
    // clicked is emitted for the user's clicks and not for setChecked, so the ticks that refresh
    // sets do not come back as new settings. The same holds for the two boxes below.
    connect(xy_, &QCheckBox::clicked, this, [this](bool on) { s_.xy.set(on); });
    connect(cursors_, &QCheckBox::clicked, this, [this](bool on) { s_.cursors.set(on); });
    connect(roll_, &QCheckBox::clicked, this, [this](bool on) { s_.roll.set(on); });

    return stack({wrap(buttons), mode_, time_, wrap(avg), wrap(rolling)});
}

// Starts with the add button alone. rebuildChannels puts the channel rows in front of it and
// relies on it being the last item of the layout.
QWidget* ScopeControls::channels() {
    auto* w = new QWidget;
    channelList_ = new QVBoxLayout(w);
    channelList_->setContentsMargins(0, 0, 0, 0);
    channelList_->setSpacing(6);
    add_ = Look::button(QStringLiteral("+ Add channel"));
    channelList_->addWidget(add_, 0, Qt::AlignLeft);
    connect(add_, &QPushButton::clicked, this, [this] {
        // The button is hidden at four channels, but that happens in refresh; this check keeps the
        // limit by itself.
        if (s_.pins().size() >= 4) return;
        // The next pin after the last one that no channel reads yet: two channels on one pin show
        // nothing new and a setup holding them would not open again.
        s_.pins.update([](std::vector<int>& p) {
            // Pins 0 and 1 give 2. Pins 0 and 15 start at 16, which wraps to 0; that is taken, so
            // the new channel reads pin 1. With at most three pins in use, one of the 16 tries
            // finds a free one.
            const int from = p.empty() ? 0 : p.back() + 1;
            for (int k = 0; k < 16; ++k)
                if (const int pin = (from + k) % 16; std::find(p.begin(), p.end(), pin) == p.end()) {
                    p.push_back(pin);
                    return;
                }
        });
    });
    return w;
}

// Looks at the number of channels and nothing else: a row is made for a channel's index, so
// changing a pin does not call for a new row. Rows are added and dropped at the end, which keeps
// rows_[i] the row of channel i.
void ScopeControls::rebuildChannels() {
    const int count = static_cast<int>(s_.pins().size());
    if (count == static_cast<int>(rows_.size())) return;
    for (auto* d : dividers_) d->deleteLater();
    dividers_.clear();
    while (static_cast<int>(rows_.size()) > count) {
        // deleteLater waits for the event loop, so the row is hidden at once to keep it from
        // lingering on screen. The delay also lets a handler of that row finish, should it be what
        // led here.
        rows_.back()->hide();
        rows_.back()->deleteLater();
        rows_.pop_back();
    }
    QWidget* list = channelList_->parentWidget();
    while (static_cast<int>(rows_.size()) < count)
        rows_.push_back(new ChannelRow(s_, static_cast<int>(rows_.size()), list));
    // Re-place the rows with a divider between neighbours, the add button last.
    for (int i = 0; i < count; ++i) {
        channelList_->removeWidget(rows_[static_cast<std::size_t>(i)]);
        // Inserting at count() - 1 puts the item just before the add button. Doing this for each
        // row in turn yields row 0, divider, row 1 and so on; the rows are taken out first because
        // kept ones would otherwise stay ahead of their new dividers.
        channelList_->insertWidget(channelList_->count() - 1, rows_[static_cast<std::size_t>(i)]);
        rows_[static_cast<std::size_t>(i)]->show();
        if (i + 1 < count) {
            auto* line = Look::divider();
            dividers_.push_back(line);
            channelList_->insertWidget(channelList_->count() - 1, line);
            line->show();
        }
    }
}

// The source list is left empty and the edge unset here; refresh fills in both, along with the
// level's range and text.
QWidget* ScopeControls::trigger() {
    auto* src = Look::row();
    src->addWidget(new QLabel(QStringLiteral("Source")));
    source_ = new QComboBox;
    src->addWidget(source_);
    src->addStretch(1);
    edge_ = new Segmented({QStringLiteral("↗ rising"), QStringLiteral("↘ falling")});
    edge_->setFixedWidth(150);
    src->addWidget(edge_);

    auto* lvl = Look::row();
    lvl->addWidget(Look::fieldLabel(QStringLiteral("Level")));
    // A starting range for the time before refresh sets the bounds from the rail and the channel's
    // scaling.
    level_ = new ValueSlider(0, 5, 1000);
    lvl->addWidget(level_, 1);
    levelText_ = new QLabel;
    levelText_->setFont(Style::monoBody());
    levelText_->setFixedWidth(76);
    levelText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lvl->addWidget(levelText_);

    auto* hint = Look::row();
    auto* drag = Look::captionLabel(QStringLiteral("Drag the ▶ at the screen's right edge."));
    hint->addWidget(drag, 1);
    half_ = Look::button(QStringLiteral("50 %"));
    hint->addWidget(half_);

    // activated reports a choice by the user, not a change made in code, so refilling the list in
    // refresh cannot alter the trigger source.
    connect(source_, &QComboBox::activated, this, [this](int i) { s_.trigCh.set(i); });
    edge_->onChosen = [this](int i) { s_.trigRising.set(i == 0); };
    // The slider moves in the volts shown for the channel, while the model stores the level in
    // volts at the pin; setShownLevel converts.
    level_->onMoved = [this](double x) { setShownLevel(x); };
    connect(half_, &QPushButton::clicked, this, [this] { halfLevel(); });

    // Kept as one widget so that refresh can grey out the source, edge, level and hint rows with a
    // single call.
    triggerBox_ = stack({wrap(src), wrap(lvl), wrap(hint)});
    return triggerBox_;
}

QWidget* ScopeControls::exporter() {
    auto* row = Look::row();
    save_ = Look::button(QStringLiteral("Save PNG + CSV"));
    folder_ = Look::button(QStringLiteral("Show folder"));
    record_ = Look::button(QStringLiteral("Record\u2026"));
    record_->setToolTip(
        QStringLiteral("Chart recorder: the shown channels to CSV, every sample or min/mean/max "
                       "per interval"));
    row->addWidget(save_);
    row->addWidget(folder_);
    row->addWidget(record_);
    row->addStretch(1);
    connect(record_, &QPushButton::clicked, this, [this] { record(); });
    chooseFolder_ = Look::button(QStringLiteral("Folder\u2026"));
    chooseFolder_->setToolTip(QStringLiteral("Choose where captures, sweeps and recordings go"));
    folderText_ = Look::captionLabel(QString());
    connect(save_, &QPushButton::clicked, this, [this] { exportCapture(); });
    connect(folder_, &QPushButton::clicked, this, [this] {
        // Not created here: before the first export there is nothing to show, and the request fails
        // quietly.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(s_.capturesFolder())));
    });
    recordStatus_ = new QLabel;
    recordStatus_->setFont(Style::caption());
    Look::makeSecondary(recordStatus_);
    recordStatus_->setWordWrap(true);
    chart_ = new ChartView(s_);
    recordStatus_->hide();
    chart_->hide();
    // Created idle; refreshRecording starts it when a recorder appears and stops it when there is
    // none.
    recordTimer_ = new QTimer(this);
    connect(recordTimer_, &QTimer::timeout, this, [this] { refreshRecording(); });
    // Asks in two steps, first the settings and then the file, and cancelling either gives
    // nullopt, so nothing is recorded.
    chooseRecording = [this](const RecordChoice& start) -> std::optional<RecordChoice> {
        QDialog dialog(this);
        dialog.setWindowTitle(QStringLiteral("Record"));
        auto* form = new QFormLayout(&dialog);
        auto* rate = new QDoubleSpinBox;
        // The total sample rate is shared by the channels, so four channels may each have a
        // quarter of the limit. The count is taken as at least 1 to avoid dividing by zero when
        // there are no pins.
        const double most = double(Rate::totalLimit) / static_cast<double>(std::max<std::size_t>(s_.pins().size(), 1));
        rate->setRange(1, most);
        rate->setDecimals(0);
        rate->setSuffix(QStringLiteral(" S/s"));
        // Set after the range, because a spin box clamps its value: the default maximum of 99.99
        // would cut a higher rate. A starting rate above the limit is lowered to it.
        rate->setValue(start.rate);
        auto* every = new QComboBox;
        every->addItems({QStringLiteral("Every sample"), QStringLiteral("Min/mean/max per interval")});
        auto* interval = new QDoubleSpinBox;
        interval->setRange(0.001, 86400);
        interval->setDecimals(3);
        interval->setSuffix(QStringLiteral(" s"));
        interval->setValue(1);
        // Matches the list's first entry, every sample, which has no use for an interval; choosing
        // the second entry enables it.
        interval->setEnabled(false);
        connect(every, &QComboBox::currentIndexChanged, interval, [interval](int i) { interval->setEnabled(i == 1); });
        form->addRow(QStringLiteral("Rate per channel"), rate);
        form->addRow(QStringLiteral("Rows"), every);
        form->addRow(QStringLiteral("Interval"), interval);
        auto* length = new QDoubleSpinBox;
        length->setRange(0, 7 * 86400);
        length->setDecimals(1);
        length->setSuffix(QStringLiteral(" s"));
        // A spin box shows this text at its minimum, so a length of 0 is how "no end" is both
        // displayed and passed on.
        length->setSpecialValueText(QStringLiteral("Until stopped"));
        length->setValue(start.length);
        form->addRow(QStringLiteral("Length"), length);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        form->addRow(buttons);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Record to"), QString::fromStdString(start.path), QStringLiteral("CSV files (*.csv)"));
        if (path.isEmpty()) return std::nullopt;
        // An interval of 0 stands for every sample; the interval box's own value is used when the
        // second entry is chosen.
        return RecordChoice{path.toStdString(), rate->value(), every->currentIndex() == 1 ? interval->value() : 0,
                            length->value()};
    };
    chooseCapturesFolder = [this](const std::string& start) -> std::optional<std::string> {
        const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("Folder for captures"),
                                                              QString::fromStdString(start));
        if (dir.isEmpty()) return std::nullopt;
        return dir.toStdString();
    };
    connect(chooseFolder_, &QPushButton::clicked, this, [this] {
        if (!chooseCapturesFolder) return;
        if (const auto dir = chooseCapturesFolder(s_.capturesFolder())) s_.chooseCapturesFolder(*dir);
        // Brings the folder caption up to date right after the choice.
        refresh();
    });
    auto* folderRow = Look::row();
    folderRow->addWidget(chooseFolder_);
    folderRow->addWidget(folderText_, 1);
    return stack({wrap(row), wrap(folderRow), recordStatus_, chart_});
}

// One button both starts and stops. Stopping is handled first, so it does not depend on the checks
// that a new recording must pass.
void ScopeControls::record() {
    if (s_.recording()) {
        s_.stopRecording();
        refreshRecording();
        return;
    }
    if (!s_.streamCapable()) {
        s_.note.set("Recording needs firmware 2.1: run firmware/upload.");
        return;
    }
    const QString folder = QString::fromStdString(s_.capturesFolder());
    // The scope's own clock is used where one is set, so the time in the file name can be
    // controlled from outside; otherwise the system's clock is read.
    const auto now = s_.ports().wallClock ? s_.ports().wallClock() : std::chrono::system_clock::now();
    // Made before the dialog opens, so that the suggested path lies in a folder that exists. It
    // stays even if the dialog is cancelled.
    QDir().mkpath(folder);
    const std::string start =
        QDir(folder).filePath(QString::fromStdString(FileWrite::stampedName("chart", now) + ".csv")).toStdString();
    const auto choice = chooseRecording ? chooseRecording({start, s_.streamRate(), 0, 0}) : std::nullopt;
    if (!choice) return;
    // The result carries a message on failure and is empty on success. refreshRecording follows in
    // both cases and goes by whether a recorder exists, so after a failed start the button still
    // offers to record.
    if (auto err = s_.startRecording(choice->path, choice->rate, choice->interval, choice->length))
        s_.note.set("Could not record: " + *err);
    refreshRecording();
}

// Goes by the recorder alone and can be called at any time. Since the timer calls it too, a
// recording that ends without a click is noticed at the next tick: once recorder() gives null, the
// status and chart are hidden and the timer stops.
void ScopeControls::refreshRecording() {
    const ChartRecorder* rec = s_.recorder();
    record_->setText(rec ? QStringLiteral("Stop recording") : QStringLiteral("Record\u2026"));
    recordStatus_->setVisible(rec != nullptr);
    chart_->setVisible(rec != nullptr);
    if (!rec) {
        recordTimer_->stop();
        return;
    }
    // Starting a running timer begins its 500 ms anew, so calls that come more often than that
    // would keep it from ever firing.
    if (!recordTimer_->isActive()) recordTimer_->start(500);
    QString text = QStringLiteral("\u25CF %1 \u00B7 %2 rows \u00B7 %3")
                       .arg(QFileInfo(QString::fromStdString(rec->path())).fileName())
                       .arg(rec->rows())
                       .arg(Look::qs(Units::eng(rec->elapsed(), "s", 3)));
    if (rec->gaps() > 0) text += QStringLiteral(" \u00B7 %1 gaps").arg(rec->gaps());
    recordStatus_->setText(text);
    chart_->refresh();
}

// Limits the trigger's channel to the ones that exist: with two pins and a trigger on channel 3
// this gives 1. Without pins the inner result is -1 and the outer max makes it 0.
int ScopeControls::levelChannel() const {
    return std::max(0, std::min(static_cast<int>(s_.pins().size()) - 1, s_.trigCh()));
}

// Clamped after the conversion, since the limits of 0 and maxTrigLevel apply to the voltage at the
// pin and not to the scaled one on the slider.
void ScopeControls::setShownLevel(double shown) {
    const double pin = s_.shownToPin(shown, levelChannel());
    s_.trigLevel.set(std::max(std::min(pin, Commands::maxTrigLevel), 0.0));
}

// Needs a captured frame to find the middle of the signal. With no frame, or when midLevel finds
// no value, the trigger level stays as it was.
void ScopeControls::halfLevel() {
    if (!s_.frame) return;
    if (const auto mid = s_.midLevel(*s_.frame, s_.trigCh())) s_.trigLevel.set(*mid);
}

namespace {

/// Where the setup dialogs start: the last setup file, else the captures' folder.
std::string setupStart(const Scope& s) {
    if (auto last = s.lastSetup()) return *last;
    return QDir(QString::fromStdString(s.capturesFolder())).filePath(QStringLiteral("setup.json")).toStdString();
}

}  // namespace

// A cancelled dialog gives no path, and then nothing is written.
void ScopeControls::saveSetup() {
    if (!chooseSetupFile) return;
    if (const auto path = chooseSetupFile(true, setupStart(s_))) s_.saveSetup(*path);
}

void ScopeControls::openSetup() {
    if (!chooseSetupFile) return;
    if (const auto path = chooseSetupFile(false, setupStart(s_))) s_.openSetup(*path);
}

// The picture is rendered from the scope's state at the moment of the call, then handed to the
// scope, which does the export.
void ScopeControls::exportCapture() { s_.exportCapture(renderPlotPng(s_)); }

// Sets every section from the model and can be repeated freely. It runs for changes in the scope
// and in the readout, so the costlier parts, the channel rows and the recording status, are
// touched when they differ from what is shown.
void ScopeControls::refresh() {
    for (QWidget* w : scopeOnly_) w->setVisible(s_.view() != Screen::spectrum);
    run_->setText(s_.running() ? QStringLiteral("Stop") : QStringLiteral("Run"));
    folderText_->setText(QStringLiteral("In ") + Look::qs(s_.capturesFolderText()));
    const auto mode = std::find(modes.begin(), modes.end(), s_.trigMode());
    // -1 lights no segment; it is used for a mode that is not in the list and for a stream, which
    // has no trigger mode.
    mode_->setCurrent(mode == modes.end() || s_.streaming() ? -1 : static_cast<int>(mode - modes.begin()));
    time_->refresh();
    const auto avg = std::find(averages.begin(), averages.end(), s_.average());
    average_->setCurrent(avg == averages.end() ? -1 : static_cast<int>(avg - averages.begin()));
    xy_->setChecked(s_.xy());
    cursors_->setChecked(s_.cursors());
    // Ticked whenever the screen rolls; the box only chooses between the on-demand timebases.
    roll_->setChecked(s_.streaming() || (s_.roll() && s_.tdiv() >= Scope::rollOnDemandFrom * 0.999));
    // The factor 0.999 keeps a timebase that is a rounding error below a threshold on the right
    // side of it. With the tooltip's 10 ms and 100 ms, the box can be used from 9.99 ms up to just
    // under 99.9 ms per division: 20 ms qualifies, 100 ms does not, as it rolls anyway. A
    // recording locks the box.
    roll_->setEnabled(s_.tdiv() >= Scope::rollOnDemandFrom * 0.999 && s_.tdiv() < Scope::rollFrom * 0.999 &&
                      !s_.recording());
    // The button's text serves as the record of the state last shown, so a recording begun or
    // ended elsewhere is picked up here. The text must stay identical to the one refreshRecording
    // sets, or this would run on each refresh.
    if ((record_->text() == QStringLiteral("Stop recording")) != s_.recording().has_value()) refreshRecording();

    rebuildChannels();
    add_->setVisible(s_.pins().size() <= 3);

    const int count = static_cast<int>(s_.pins().size());
    {
        // Keeps the list quiet while entries are added or removed, since those can change its
        // current index. Entries go on and off at the end, so CH1 stays at index 0.
        QSignalBlocker block(source_);
        while (source_->count() > count) source_->removeItem(source_->count() - 1);
        while (source_->count() < count) source_->addItem(QStringLiteral("CH%1").arg(source_->count() + 1));
        // When the trigger's channel no longer exists the list shows no choice, rather than naming
        // a channel that is not the source.
        source_->setCurrentIndex(s_.trigCh() < count ? s_.trigCh() : -1);
    }
    // A stream has no trigger: its settings, the trigger mode and the single shot wait, greyed in
    // place so the column does not jump, until the timebase takes block captures again. The edge
    // and the mode are lit only while they apply: a lit segment stays bright when its row is
    // greyed, and a lit "rising" or "Auto" on a stream would say it was still in force.
    const bool triggered = !s_.streaming();
    edge_->setCurrent(!triggered ? -1 : s_.trigRising() ? 0 : 1);
    triggerBox_->setEnabled(triggered);
    mode_->setEnabled(triggered);
    single_->setEnabled(triggered);

    const int ch = levelChannel();
    // The measured supply voltage is the top of what a pin can read; 5 V stands in until the first
    // frame brings a measurement.
    const double rail = s_.frame ? s_.frame->vcc : 5.0;
    // The channel's scaling may invert, so the two ends are sorted before use. If a pin voltage is
    // shown times -2, then 0 and 5 V become 0 and -10, and the slider runs from -10 to 0.
    const double a = s_.pinToShown(0, ch), b = s_.pinToShown(rail, ch);
    level_->setBounds(std::min(a, b), std::max(a, b));
    const double shown = s_.pinToShown(s_.trigLevel(), ch);
    level_->showValue(shown);
    levelText_->setText(Look::qs(Units::eng(shown, "V", 3)));
}
