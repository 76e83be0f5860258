/*
 * Builds the multimeter's controls and keeps them in step with DmmState and Scope. Click handlers
 * write to the model rather than to other widgets; a ModelWatch on each model then calls refresh,
 * which reads the state back into every control. The handlers use clicked and activated, which Qt
 * emits for user actions but not for setChecked or setCurrentIndex, so refresh does not trigger
 * them in turn.
 */
#include "ui/multimeter/dmm_controls.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "dmm/dmm_state.hpp"
#include "scope/scope.hpp"
#include "ui/model_watch.hpp"
#include "ui/panel_look.hpp"
#include "ui/section.hpp"
#include "ui/multimeter/trend_chart.hpp"
#include "ui/ui_style.hpp"

namespace {

// HexArgb writes the alpha into the colour's name (#AARRGGBB); the default form would drop it and
// the buttons would turn opaque.
QString functionStyle(bool lit) {
    auto at = [](QColor c, float alpha) {
        c.setAlphaF(alpha);
        return c.name(QColor::HexArgb);
    };
    return QStringLiteral(
               "QPushButton { border: none; border-radius: 6px; padding: 6px 0px; background: %1; }"
               "QPushButton:pressed { background: %2; }")
        .arg(lit ? at(Style::green, 0.35f) : at(Style::gray, 0.15f), at(Style::gray, 0.35f));
}

}  // namespace

std::string DmmControls::pinEntry(int pin, const PinCal& cal) { return fmt::format("A{} · {}", pin, cal.inputLabel()); }

DmmControls::DmmControls(DmmState& dmm, Scope& scope, QWidget* parent) : QWidget(parent), d_(dmm), s_(scope) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(10);

    auto* function = new QWidget;
    auto* fnLay = new QVBoxLayout(function);
    fnLay->setContentsMargins(0, 0, 0, 0);
    fnLay->setSpacing(6);
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(6);
    for (int col = 0; col < 4; ++col) {
        grid->setColumnStretch(col, 1);
        grid->setColumnMinimumWidth(col, 10);
    }
    for (std::size_t i = 0; i < dmmModes.size(); ++i) {
        const DmmMode m = dmmModes[i];
        auto* b = new QPushButton(Look::qs(label(m)));
        // Ignored makes the grid disregard the label's width, so the equal column stretch decides
        // and a long label cannot widen its column.
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        b->setMinimumWidth(10);
        b->setStyleSheet(functionStyle(false));
        // Four to a row: index 5 lands in row 1, column 1.
        grid->addWidget(b, static_cast<int>(i) / 4, static_cast<int>(i) % 4);
        connect(b, &QPushButton::clicked, this, [this, m] { d_.select(m); });
        // The button shares its index with dmmModes, and refresh pairs the two by it. The array
        // has seven slots, so a longer dmmModes needs a larger array.
        functions_[i] = b;
    }
    fnLay->addLayout(grid);

    pinRow_ = new QWidget;
    auto* pinLay = Look::row();
    pinRow_->setLayout(pinLay);
    pinLay->addWidget(Look::fieldLabel(QStringLiteral("Pin")));
    pin_ = new QComboBox;
    pinLay->addWidget(pin_, 1);
    fnLay->addWidget(pinRow_);
    pinCaption_ = Look::captionLabel(
        QStringLiteral("The pin's input type and calibration are set under Oscilloscope → Channels."));
    fnLay->addWidget(pinCaption_);
    lay->addWidget(new Section(QStringLiteral("Function"), function));

    auto* keys = new QWidget;
    auto* keyLay = Look::row();
    keyLay->setSpacing(4);
    keys->setLayout(keyLay);
    null_ = Look::button(QStringLiteral("Null (leads shorted)"));
    rel_ = Look::button(QStringLiteral("REL Δ"));
    hold_ = new QCheckBox(QStringLiteral("Hold"));
    reset_ = Look::button(QStringLiteral("Reset min/max"));
    keyLay->addWidget(null_);
    keyLay->addWidget(rel_);
    keyLay->addWidget(hold_);
    keyLay->addWidget(reset_);
    keyLay->addStretch(1);
    lay->addWidget(new Section(QStringLiteral("Keys"), keys));
    // trend() creates chart_, span_, record_ and recordStatus_, which have no initial value, so it
    // must run before the first refresh reads them.
    lay->addWidget(new Section(QStringLiteral("Trend"), trend()));

    connect(pin_, &QComboBox::activated, this, [this](int i) {
        // The entry's index is the pin number, because refresh fills the list in pin order.
        d_.vPin.set(i);
        // The mode stays the same; select is called again once the new pin is set.
        d_.select(d_.mode());
    });
    connect(null_, &QPushButton::clicked, this, [this] { d_.nullOhms(); });
    connect(rel_, &QPushButton::clicked, this, [this] { d_.toggleRel(); });
    connect(hold_, &QCheckBox::clicked, this, [this](bool on) { d_.hold.set(on); });
    connect(reset_, &QPushButton::clicked, this, [this] { d_.resetMinMax(); });

    // The watches are children of this widget and are deleted with it. Each one unlistens in its
    // destructor, so both models must outlive this widget.
    new ModelWatch(d_, this, [this] { refresh(); });
    // The scope is watched too, because the pin entries are built from its calibration.
    new ModelWatch(s_, this, [this] { refresh(); });
    // The watches react only to later writes, so the pin list and the starting states are filled
    // in here.
    refresh();
}

QWidget* DmmControls::trend() {
    auto* box = new QWidget;
    auto* lay = new QVBoxLayout(box);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(6);

    auto* top = Look::row();
    chart_ = new QCheckBox(QStringLiteral("Chart"));
    top->addWidget(chart_);
    top->addWidget(Look::fieldLabel(QStringLiteral("Span"), 40));
    span_ = new QComboBox;
    // The seconds go in as item data, by which refresh finds the entry for the current span.
    for (double s : trendSpans) span_->addItem(TrendChart::spanText(s), s);
    top->addWidget(span_, 1);
    lay->addLayout(top);

    auto* bottom = Look::row();
    record_ = Look::button(QStringLiteral("Record\u2026"));
    bottom->addWidget(record_);
    bottom->addStretch(1);
    lay->addLayout(bottom);
    // On a line of its own and wrapped: the file name and the row count are what a user checks.
    recordStatus_ = Look::captionLabel(QString());
    recordStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lay->addWidget(recordStatus_);

    connect(chart_, &QCheckBox::clicked, this, [this](bool on) { d_.trendShown.set(on); });
    // The clamp to 0–5 counts on six entries in trendSpans; if the number of spans changes, this
    // bound has to follow.
    connect(span_, &QComboBox::activated, this,
            [this](int i) { d_.trendSpan.set(trendSpans[static_cast<std::size_t>(std::clamp(i, 0, 5))]); });
    connect(record_, &QPushButton::clicked, this, [this] { record(); });
    chooseRecordFile = [this](const std::string& suggested) -> std::optional<std::string> {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Record readings"),
                                                          QString::fromStdString(suggested),
                                                          QStringLiteral("CSV files (*.csv)"));
        // The dialog reports a cancel as an empty path.
        if (path.isEmpty()) return std::nullopt;
        return path.toStdString();
    };
    return box;
}

// One button serves both directions: during a recording a click stops it without asking anything,
// otherwise it asks for a file and starts only if one was chosen.
void DmmControls::record() {
    if (d_.recording()) {
        d_.stopRecording();
        return;
    }
    // The captures' folder, made if need be, so the dialog does not open somewhere unrelated.
    const QString folder = QString::fromStdString(s_.capturesFolder());
    QDir().mkpath(folder);
    // The time is written with dashes because Windows does not accept colons in file names.
    const QString name =
        QStringLiteral("dmm_%1.csv").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")));
    if (!chooseRecordFile) return;
    const auto path = chooseRecordFile(QDir(folder).filePath(name).toStdString());
    if (path) d_.startRecording(*path);
}

void DmmControls::refresh() {
    const DmmMode mode = d_.mode();
    for (std::size_t i = 0; i < functions_.size(); ++i) {
        const bool lit = dmmModes[i] == mode;
        // Setting a style sheet makes Qt style the button anew, so it is done only for buttons
        // whose state changed. An unset property reads as false, just like an unlit button; the
        // isNull test makes the first pass record a state for all of them.
        if (functions_[i]->property("lit").toBool() != lit || functions_[i]->property("lit").isNull()) {
            functions_[i]->setProperty("lit", lit);
            functions_[i]->setStyleSheet(functionStyle(lit));
        }
    }
    const bool volts = mode == DmmMode::vdc || mode == DmmMode::vac;
    pinRow_->setVisible(volts);
    pinCaption_->setVisible(volts);
    {
        QSignalBlocker block(pin_);
        const auto& cal = s_.cal();
        for (int p = 0; p < 16; ++p) {
            const QString entry = Look::qs(pinEntry(p, cal[static_cast<std::size_t>(p)]));
            // The first pass adds the sixteen entries; later ones rewrite only the texts that
            // differ, which leaves the list and its selection in place.
            if (p < pin_->count()) {
                if (pin_->itemText(p) != entry) pin_->setItemText(p, entry);
            } else
                pin_->addItem(entry);
        }
        // This has to follow the loop, since on the first pass the index does not exist before it.
        pin_->setCurrentIndex(d_.vPin());
    }
    null_->setVisible(mode == DmmMode::ohm || mode == DmmMode::cont);
    rel_->setText(d_.rel() ? QStringLiteral("REL off") : QStringLiteral("REL Δ"));
    hold_->setChecked(d_.hold());
    chart_->setChecked(d_.trendShown());
    {
        QSignalBlocker block(span_);
        // findData returns -1 for a span that is not in the list, which leaves the box without a
        // selection.
        span_->setCurrentIndex(span_->findData(d_.trendSpan()));
    }
    // Empty while nothing is being recorded. With 42 rows written to /tmp/a.csv the status reads
    // "● a.csv · 42 readings", without the folder.
    const auto& file = d_.recording();
    record_->setText(file ? QStringLiteral("Stop recording") : QStringLiteral("Record\u2026"));
    recordStatus_->setText(file ? QStringLiteral("\u25CF %1 \u00B7 %2 readings")
                                      .arg(QFileInfo(QString::fromStdString(*file)).fileName())
                                      .arg(d_.recordedRows())
                                : QString());
    recordStatus_->setVisible(file.has_value());
}
