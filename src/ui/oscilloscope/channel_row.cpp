/*
 * Builds the settings row of one channel and ties it to the scope. Each control writes its change
 * into the scope's model, and the watch on that model calls refresh, which sets all controls from
 * it again. Volts per division, offset and AC are stored by channel slot, but input type and scale
 * belong to the pin the slot reads, so both are looked up through pinOf. A row can briefly outlive
 * its channel, which is why the pin is checked before it is used.
 */
#include "ui/oscilloscope/channel_row.hpp"

#include <fmt/format.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "scope/limits.hpp"
#include "scope/scope.hpp"
#include "ui/model_watch.hpp"
#include "ui/number_field.hpp"
#include "ui/panel_look.hpp"
#include "ui/segmented.hpp"
#include "ui/stepper125.hpp"
#include "ui/ui_style.hpp"
#include "ui/value_slider.hpp"

namespace {

// The channel's colour mark: an antialiased disc that fills a fixed 10 x 10 pixel widget.
class Dot : public QWidget {
public:
    explicit Dot(QColor colour) : colour_(colour) { setFixedSize(10, 10); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour_);
        p.drawEllipse(QRectF(rect()));
    }

private:
    QColor colour_;
};

// Input types in the order of the picker's segments, used to turn a chosen segment into a kind.
// refresh goes the other way by casting the kind to an index, so this order, the segment labels
// and the enum's values must agree.
constexpr PinCal::Kind kinds[] = {PinCal::Kind::direct, PinCal::Kind::network, PinCal::Kind::custom};

}  // namespace

QString ChannelRow::name(int slot) { return QStringLiteral("CH%1").arg(slot + 1); }

QString ChannelRow::offsetLabel(double divisions) { return Look::qs(fmt::format("{:+.1f} div", divisions)); }

ChannelRow::ChannelRow(Scope& scope, int slot, QWidget* parent) : QWidget(parent), s_(scope), c_(slot) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(4);

    auto* head = Look::row();
    head->addWidget(new Dot(Style::channel(c_)));
    auto* title = new QLabel(name(c_));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    head->addWidget(title);
    pin_ = new QComboBox;
    // The item's index is the pin number itself (A0 is 0, A15 is 15); the pin handler and refresh
    // rely on this.
    for (int k = 0; k < 16; ++k) pin_->addItem(QStringLiteral("A%1").arg(k));
    pin_->setFixedWidth(76);
    head->addWidget(pin_);
    ac_ = new QCheckBox(QStringLiteral("AC"));
    head->addWidget(ac_);
    head->addStretch(1);
    remove_ = new QToolButton;
    remove_->setText(QStringLiteral("\u2212"));
    remove_->setToolTip(QStringLiteral("Remove this channel"));
    head->addWidget(remove_);
    lay->addLayout(head);

    auto* inputRow = Look::row();
    inputRow->addWidget(Look::fieldLabel(QStringLiteral("Input")));
    input_ = new Segmented({QStringLiteral("0–5 V"), QStringLiteral("±10 V net"), QStringLiteral("× scale")});
    inputRow->addWidget(input_, 1);
    lay->addLayout(inputRow);

    // A widget of its own rather than a bare layout, so that refresh can hide the label and both
    // buttons together. The scale row below is built the same way.
    calRow_ = new QWidget;
    auto* calLay = Look::row();
    calRow_->setLayout(calLay);
    calLay->addWidget(Look::fieldLabel(QStringLiteral("Calibrate")));
    auto* zero = Look::button(QStringLiteral("Zero (on GND)"));
    auto* span = Look::button(QStringLiteral("Span (on 5V)"));
    calLay->addWidget(zero);
    calLay->addWidget(span);
    calLay->addStretch(1);
    lay->addWidget(calRow_);

    scaleRow_ = new QWidget;
    auto* scaleLay = Look::row();
    scaleRow_->setLayout(scaleLay);
    scaleLay->addWidget(Look::fieldLabel(QStringLiteral("Scale ×")));
    // A zero scale would make every shown voltage map back to an infinite pin voltage.
    scale_ = new NumberField([](double v) { return v != 0 && std::abs(v) < 1e6; });
    scale_->setFixedWidth(90);
    scaleLay->addWidget(scale_);
    calName_ = new ElidedLabel;
    calName_->setFont(Style::caption());
    Look::makeSecondary(calName_);
    scaleLay->addWidget(calName_, 1);
    lay->addWidget(scaleRow_);

    // The stepper holds no copy of the setting: it reads through the first function and writes
    // through the second, both for this row's slot.
    stepper_ = new Stepper125(
        QStringLiteral("Scale"), Scope::vdivs(), "V", [this] { return s_.vdiv()[static_cast<std::size_t>(c_)]; },
        [this](double v) { s_.vdiv.update([&](auto& a) { a[static_cast<std::size_t>(c_)] = v; }); });
    lay->addWidget(stepper_);

    auto* offRow = Look::row();
    offRow->addWidget(Look::fieldLabel(QStringLiteral("Offset")));
    offset_ = new ValueSlider(-Limits::maxOffset, Limits::maxOffset, 1000);
    offRow->addWidget(offset_, 1);
    offsetText_ = new QLabel;
    offsetText_->setFont(Style::mono(11));
    offsetText_->setFixedWidth(62);
    offsetText_->setAlignment(Qt::AlignCenter);
    offRow->addWidget(offsetText_);
    auto* zeroOffset = new QToolButton;
    zeroOffset->setText(QStringLiteral("0"));
    offRow->addWidget(zeroOffset);
    lay->addLayout(offRow);

    const auto slot0 = static_cast<std::size_t>(c_);
    // activated comes only from a choice by the user, so selecting the pin in refresh does not
    // write it back.
    connect(pin_, &QComboBox::activated, this, [this](int k) {
        // The slot may already be gone from the list, and writing to it would then go past the
        // end.
        if (c_ >= static_cast<int>(s_.pins().size())) return;
        s_.pins.update([&](auto& p) { p[static_cast<std::size_t>(c_)] = k; });
    });
    // clicked, unlike toggled, is not sent when refresh calls setChecked, so the model is not
    // written in answer to its own change.
    connect(ac_, &QCheckBox::clicked, this, [this, slot0](bool on) { s_.ac.update([&](auto& a) { a[slot0] = on; }); });
    connect(remove_, &QToolButton::clicked, this, [this] {
        // Channels are removed from the end only, which matches refresh showing this button on the
        // last row alone. The size check keeps at least one channel.
        if (s_.pins().size() >= 2) s_.pins.update([](auto& p) { p.pop_back(); });
    });
    input_->onChosen = [this](int i) { s_.setInput(c_, kinds[i]); };
    connect(zero, &QPushButton::clicked, this, [this] { s_.calibrate(c_, false); });
    connect(span, &QPushButton::clicked, this, [this] { s_.calibrate(c_, true); });
    // The scale is stored under the pin, so a channel moved to another pin shows that pin's scale,
    // and moving back brings the first one back.
    scale_->onEntered = [this](double v) {
        const int p = pinOf();
        if (p >= 0) s_.cal.update([&](auto& cal) { cal[static_cast<std::size_t>(p)].scale = v; });
    };
    // Only the model is written here; the text beside the slider follows in refresh.
    offset_->onMoved = [this, slot0](double v) { s_.offset.update([&](auto& a) { a[slot0] = v; }); };
    connect(zeroOffset, &QToolButton::clicked, this,
            [this, slot0] { s_.offset.update([&](auto& a) { a[slot0] = 0; }); });

    new ModelWatch(s_, this, [this] { refresh(); });
    refresh();
}

// The pin this slot reads now, or -1 when the slot has no channel or the number is outside 0 to
// 15. Callers index the calibrations with the result, so they must test for -1 first.
int ChannelRow::pinOf() const {
    const auto& pins = s_.pins();
    if (c_ >= static_cast<int>(pins.size())) return -1;
    const int p = pins[static_cast<std::size_t>(c_)];
    return p >= 0 && p < 16 ? p : -1;
}

void ChannelRow::refresh() {
    const int count = static_cast<int>(s_.pins().size());
    const int p = pinOf();
    if (p < 0) return;  // the row is about to go: its channel was just removed
    const auto slot = static_cast<std::size_t>(c_);
    const PinCal& cal = s_.cal()[static_cast<std::size_t>(p)];
    {
        QSignalBlocker b(pin_);
        pin_->setCurrentIndex(p);
        // A pin another channel reads is not offered.
        if (auto* model = qobject_cast<QStandardItemModel*>(pin_->model()))
            for (int k = 0; k < 16; ++k) {
                const auto& pins = s_.pins();
                // The row's own pin stays enabled. With CH1 on A0 and CH2 on A3, the CH1 list
                // disables A3 but keeps A0, and the CH2 list does the reverse.
                const bool taken = k != p && std::find(pins.begin(), pins.end(), k) != pins.end();
                model->item(k)->setEnabled(!taken);
            }
    }
    ac_->setChecked(s_.ac()[slot]);
    // With three channels count - 1 is 2, so only CH3 has the button; a single channel has none.
    remove_->setVisible(c_ == count - 1 && count >= 2);
    input_->setCurrent(static_cast<int>(cal.kind));
    // The calibration buttons and the scale field are each tied to one kind, so at most one of the
    // two rows shows, and a direct input shows neither.
    calRow_->setVisible(cal.kind == PinCal::Kind::network);
    scaleRow_->setVisible(cal.kind == PinCal::Kind::custom);
    scale_->showValue(cal.scale);
    const QString calName = Look::qs(cal.name);
    calName_->setText(calName);
    calName_->setToolTip(calName);
    stepper_->refresh();
    offset_->showValue(s_.offset()[slot]);
    offsetText_->setText(offsetLabel(s_.offset()[slot]));
}
