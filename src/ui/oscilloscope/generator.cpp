/*
 * Builds the controls of the two signal outputs, D10 and D6, and keeps them in step with the
 * scope. Each control writes one setting into the scope's model, and the watch on that model calls
 * refresh, which sets every control and text from it. Levels and duty are kept as fractions from 0
 * to 1 and turned into volts or percent only for display. An output that is switched on with a
 * setting it cannot make shows a warning under its frequency.
 */
#include "ui/oscilloscope/generator.hpp"

#include <fmt/format.h>

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>
#include <array>
#include <cmath>

#include "scope/limits.hpp"
#include "scope/scope.hpp"
#include "ui/model_watch.hpp"
#include "ui/number_field.hpp"
#include "ui/panel_look.hpp"
#include "ui/segmented.hpp"
#include "ui/ui_style.hpp"
#include "ui/value_slider.hpp"

namespace {

// The model's codes for the shapes, in the order of the picker's segments. A chosen segment
// indexes this list and refresh searches it for the way back, so both orders must change together.
const std::array<std::string, 3> shapes{"S", "T", "W"};

// Both outputs use the same check for a typed frequency. A number that passes may still be one the
// output in question cannot make; the label under the row reports that.
NumberField* freqRow(QVBoxLayout* lay) {
    auto* row = Look::row();
    row->addWidget(Look::fieldLabel(QStringLiteral("Freq")));
    auto* field = new NumberField(Generator::validFrequency);
    field->setFixedWidth(80);
    row->addWidget(field);
    row->addWidget(new QLabel(QStringLiteral("Hz")));
    row->addStretch(1);
    lay->addLayout(row);
    return field;
}

// Hands back two widgets: the slider as the result and the label for its value through text, which
// is overwritten. The slider covers 0 to 1 in 100 steps.
ValueSlider* sliderRow(QVBoxLayout* lay, const QString& label, QLabel*& text) {
    auto* row = Look::row();
    row->addWidget(Look::fieldLabel(label));
    auto* slider = new ValueSlider(0, 1, 100);
    row->addWidget(slider, 1);
    text = new QLabel;
    text->setFont(Style::mono(11));
    text->setFixedWidth(78);
    text->setAlignment(Qt::AlignCenter);
    row->addWidget(text);
    lay->addLayout(row);
    return slider;
}

/// Under a frequency row: why the switched-on output is off (the board cannot make the setting,
/// and the program sends the off line for it rather than leave the old signal on the pin).
QLabel* offLabel(QVBoxLayout* lay, const char* text) {
    auto* l = Look::captionLabel(QString::fromUtf8(text));
    l->setStyleSheet("color: " + Style::orange.name());
    l->setVisible(false);
    lay->addWidget(l);
    return l;
}

// Slider positions are hundredths; storing the rounded step keeps 0.55 from becoming 0.5500000001.
double hundredths(double v) { return std::round(v * 100) / 100; }

}  // namespace

// Static, so that freqRow can hand it to a field as its check without a Generator object.
bool Generator::validFrequency(double hz) { return Limits::validFrequency(hz); }

Generator::Generator(Scope& scope, QWidget* parent) : QWidget(parent), s_(scope) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(6);
    genOn_ = new QCheckBox(QStringLiteral("D10: filtered PWM (sine / triangle / saw)"));
    lay->addWidget(genOn_);
    shape_ = new Segmented({QStringLiteral("Sine"), QStringLiteral("Triangle"), QStringLiteral("Saw")});
    lay->addWidget(shape_);
    genFreq_ = freqRow(lay);
    genOff_ = offLabel(lay, "D10 is off: it makes 0.01 Hz to 15 kHz.");
    amp_ = sliderRow(lay, QStringLiteral("Amplitude"), ampText_);
    offset_ = sliderRow(lay, QStringLiteral("Offset"), offsetText_);
    lay->addWidget(Look::captionLabel(
        QStringLiteral("Before any filter. 31.4 kHz carrier: filter it (2 × 220 Ω / 470 nF passes up to ~500 Hz "
                       "cleanly).")));
    lay->addWidget(Look::divider());
    sqOn_ = new QCheckBox(QStringLiteral("D6: square wave (direct, sharp edges)"));
    lay->addWidget(sqOn_);
    sqFreq_ = freqRow(lay);
    sqOff_ = offLabel(lay, "D6 is off: it makes 0.12 Hz at 50 % duty, 0.24 Hz at any other, up to 8 MHz.");
    duty_ = sliderRow(lay, QStringLiteral("Duty"), dutyText_);

    // clicked is sent for the user's action and not for setChecked, so refresh does not write the
    // setting back.
    connect(genOn_, &QCheckBox::clicked, this, [this](bool on) { s_.genOn.set(on); });
    shape_->onChosen = [this](int i) { s_.genShape.set(shapes[static_cast<std::size_t>(i)]); };
    genFreq_->onEntered = [this](double v) { s_.genFreq.set(v); };
    amp_->onMoved = [this](double v) { s_.genAmp.set(hundredths(v)); };
    offset_->onMoved = [this](double v) { s_.genOffset.set(hundredths(v)); };
    connect(sqOn_, &QCheckBox::clicked, this, [this](bool on) { s_.sqOn.set(on); });
    sqFreq_->onEntered = [this](double v) { s_.sqFreq.set(v); };
    duty_->onMoved = [this](double v) { s_.sqDuty.set(hundredths(v)); };

    // Has to follow the building of all controls, because refresh uses each of them.
    new ModelWatch(s_, this, [this] { refresh(); });
    refresh();
}

void Generator::refresh() {
    genOn_->setChecked(s_.genOn());
    // Stays -1 when the model's code is not in the list, an index that stands for no segment.
    int shape = -1;
    for (std::size_t i = 0; i < shapes.size(); ++i)
        if (shapes[i] == s_.genShape()) shape = static_cast<int>(i);
    shape_->setCurrent(shape);
    genFreq_->showValue(s_.genFreq());
    // Needs both conditions: an output that is switched off shows no warning, even if its setting
    // could not be made.
    genOff_->setVisible(s_.genOn() && !s_.genMakes());
    amp_->showValue(s_.genAmp());
    // The fraction is of 5 V: an amplitude of 0.5 reads "2.50 V p-p", and an offset of 0.5 reads
    // "2.50 V".
    ampText_->setText(Look::qs(fmt::format("{:.2f} V p-p", s_.genAmp() * 5)));
    offset_->showValue(s_.genOffset());
    offsetText_->setText(Look::qs(fmt::format("{:.2f} V", s_.genOffset() * 5)));
    sqOn_->setChecked(s_.sqOn());
    sqFreq_->showValue(s_.sqFreq());
    sqOff_->setVisible(s_.sqOn() && !s_.sqMakes());
    duty_->showValue(s_.sqDuty());
    // Duty is a fraction too, shown in whole percent: 0.25 reads "25 %".
    dutyText_->setText(Look::qs(fmt::format("{:.0f} %", s_.sqDuty() * 100)));
}
