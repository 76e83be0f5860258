/*
 * Lets the user correct the board's rail reading from a voltage typed off a meter. A 500 ms timer
 * runs refresh(), which copies the board's reading and any reason against calibrating from the
 * Scope into the labels and enables or disables the input. calibrate() goes the other way: it
 * parses the field, hands the number to the Scope and closes the dialog only if the Scope reports
 * no problem. The Scope is held by reference and must outlive the dialog.
 */
#include "ui/rail_cal.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "scope/scope.hpp"
#include "ui/number_field.hpp"
#include "ui/panel_look.hpp"
#include "ui/ui_style.hpp"

RailCalDialog::RailCalDialog(Scope& s, QWidget* parent) : QDialog(parent), s_(s) {
    setWindowTitle(QStringLiteral("Calibrate rail"));
    setModal(true);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(10);
    // The layout holds the dialog at its size hint, so it grows by itself when the hidden problem
    // line appears, and the user cannot resize it.
    col->setSizeConstraint(QLayout::SetFixedSize);

    auto* title = new QLabel(QStringLiteral("Calibrate rail"), this);
    title->setFont(Style::title());
    col->addWidget(title);
    auto* why = new QLabel(
        QStringLiteral("The board measures its USB rail against its own bandgap, which differs from chip to chip "
                       "(1.0 to 1.2 V): until the board knows its own, every voltage it reads and every level the "
                       "generator makes can be up to \u00B19 % off.\n\nMeasure between the Mega's 5V and GND pins with "
                       "a meter you trust, with the board plugged in as it is now, and type what the meter reads. The "
                       "board keeps the result, also when unplugged."),
        this);
    why->setWordWrap(true);
    why->setFixedWidth(440);
    why->setFont(Style::callout());
    col->addWidget(why);

    auto* grid = new QVBoxLayout;
    grid->setSpacing(6);
    auto* boardRow = Look::row();
    boardRow->addWidget(Look::fieldLabel(QStringLiteral("Board reads"), 110));
    board_ = new QLabel(this);
    board_->setFont(Style::font(12, QFont::Normal, Style::Design::mono));
    boardRow->addWidget(board_);
    boardRow->addStretch(1);
    grid->addLayout(boardRow);
    auto* meterRow = Look::row();
    meterRow->addWidget(Look::fieldLabel(QStringLiteral("Meter reads"), 110));
    // The predicate turns down only infinities and NaN; this dialog checks no voltage range
    // itself.
    meter_ = new NumberField([](double v) { return std::isfinite(v); }, this);
    meter_->setFixedWidth(90);
    meter_->setPlaceholderText(QStringLiteral("5.000"));
    meter_->setText(QString());
    meterRow->addWidget(meter_);
    meterRow->addWidget(new QLabel(QStringLiteral("V"), this));
    meterRow->addStretch(1);
    grid->addLayout(meterRow);
    col->addLayout(grid);

    problem_ = new QLabel(this);
    problem_->setWordWrap(true);
    problem_->setFixedWidth(440);
    problem_->setStyleSheet("color: " + Style::orange.name());
    problem_->setVisible(false);
    col->addWidget(problem_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    calibrate_ = new QPushButton(QStringLiteral("Calibrate"), this);
    calibrate_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(calibrate_);
    col->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(calibrate_, &QPushButton::clicked, this, [this] { calibrate(); });
    // The board's reading is no observable property: it is shown on a schedule, as the status
    // line's rail is.
    connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
    timer_.start(500);
    // The first tick comes only after 500 ms; without this call the dialog would open with an
    // empty reading and its button enabled.
    refresh();
}

// open() returns at once, so the dialog lives on the heap and deletes itself when it closes.
void RailCalDialog::openFor(Scope& s, QWidget* parent) {
    auto* d = new RailCalDialog(s, parent);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->open();
}

void RailCalDialog::refresh() {
    const auto rail = s_.boardRail();
    QString text = rail ? QString::number(*rail, 'f', 3) + QStringLiteral(" V") : QStringLiteral("\u2014");
    // The bandgap comes in millivolts: 1100 is shown as 1.100 V. Without a known bandgap the rail
    // stands alone.
    if (s_.bandgapMv())
        text += QStringLiteral("  (bandgap %1 V, %2)")
                    .arg(QString::number(*s_.bandgapMv() / 1000.0, 'f', 3),
                         s_.railCalibrated() ? QStringLiteral("calibrated") : QStringLiteral("nominal"));
    if (board_->text() != text) board_->setText(text);
    // Asked again on each tick, so the button and the field follow a change of state within about
    // half a second while the dialog is open.
    const auto blocker = s_.railCalBlocker();
    calibrate_->setEnabled(!blocker);
    meter_->setEnabled(!blocker);
    if (blocker) {
        problem_->setText(Look::qs(*blocker));
        problem_->setVisible(true);
    }
}

void RailCalDialog::calibrate() {
    const auto v = NumberField::parse(meter_->text());
    if (!v) {
        problem_->setText(QStringLiteral("Type the meter's reading in volts, e.g. 4.98."));
        problem_->setVisible(true);
        return;
    }
    // A returned value is the text of a failure and an empty one means success. After a failure
    // the dialog stays open with the typed number in place for another try.
    if (const auto problem = s_.calibrateRail(*v)) {
        problem_->setText(Look::qs(*problem));
        problem_->setVisible(true);
        return;
    }
    accept();
}
