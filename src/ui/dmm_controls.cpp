/*
 * Lays out the multimeter's function buttons, pin chooser and keys, and ties them to the model.
 * User actions go only to the multimeter state. Changes in that state or in the scope come back
 * through two watchers to refresh(), which sets the widgets from the models. The handlers use
 * signals that only user actions emit, so refresh() can set widgets without triggering them.
 */
#include "ui/dmm_controls.hpp"

#include <fmt/format.h>

#include <QCheckBox>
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
#include "ui/ui_style.hpp"

namespace {

// Builds the style sheet for one function button, tinted green when lit and gray otherwise. The
// colours are written as #AARRGGBB because the tint depends on the alpha part.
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

// Joins the analog pin's name and its input label, so pin 3 reads "A3 · " followed by the label.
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
        // Ignoring the text's preferred width lets the four equally stretched columns stay the
        // same width whatever the labels say.
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        b->setMinimumWidth(10);
        b->setStyleSheet(functionStyle(false));
        // Four buttons to a row: index 5 lands in row 1, column 1.
        grid->addWidget(b, static_cast<int>(i) / 4, static_cast<int>(i) % 4);
        connect(b, &QPushButton::clicked, this, [this, m] { d_.select(m); });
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

    connect(pin_, &QComboBox::activated, this, [this](int i) {
        // The pin is stored before the current mode is selected again, so that the selection
        // already sees the new pin.
        d_.vPin.set(i);
        d_.select(d_.mode());
    });
    connect(null_, &QPushButton::clicked, this, [this] { d_.nullOhms(); });
    connect(rel_, &QPushButton::clicked, this, [this] { d_.toggleRel(); });
    // clicked, unlike toggled, is not emitted by setChecked(), so refresh() doesn't write the
    // value back.
    connect(hold_, &QCheckBox::clicked, this, [this](bool on) { d_.hold.set(on); });
    connect(reset_, &QPushButton::clicked, this, [this] { d_.resetMinMax(); });

    new ModelWatch(d_, this, [this] { refresh(); });
    // The pin entries show the scope's calibration, so its changes need a refresh too.
    new ModelWatch(s_, this, [this] { refresh(); });
    refresh();
}

void DmmControls::refresh() {
    const DmmMode mode = d_.mode();
    for (std::size_t i = 0; i < functions_.size(); ++i) {
        const bool lit = dmmModes[i] == mode;
        // The style sheet is set again only when the state changes, as Qt restyles the button each
        // time. On the first pass the property doesn't exist and would read as false, so the null
        // test makes sure it gets recorded.
        if (functions_[i]->property("lit").toBool() != lit || functions_[i]->property("lit").isNull()) {
            functions_[i]->setProperty("lit", lit);
            functions_[i]->setStyleSheet(functionStyle(lit));
        }
    }
    const bool volts = mode == DmmMode::vdc || mode == DmmMode::vac;
    pinRow_->setVisible(volts);
    pinCaption_->setVisible(volts);
    {
        // Adding the first item or setting the index would otherwise emit index-change signals.
        QSignalBlocker block(pin_);
        const auto& cal = s_.cal();
        for (int p = 0; p < 16; ++p) {
            const QString entry = Look::qs(pinEntry(p, cal[static_cast<std::size_t>(p)]));
            // The first refresh adds the 16 entries; later ones only rewrite texts that differ, so
            // the list never grows.
            if (p < pin_->count()) {
                if (pin_->itemText(p) != entry) pin_->setItemText(p, entry);
            } else
                pin_->addItem(entry);
        }
        pin_->setCurrentIndex(d_.vPin());
    }
    null_->setVisible(mode == DmmMode::ohm || mode == DmmMode::cont);
    rel_->setText(d_.rel() ? QStringLiteral("REL off") : QStringLiteral("REL Δ"));
    hold_->setChecked(d_.hold());
}
