#pragma once
#include <QWidget>

#include "ui/model_watch.hpp"

class QCheckBox;
class QLabel;
class NumberField;
class Scope;
class Segmented;
class ValueSlider;

/// The two signal outputs: the filtered-PWM waveform on D10 and the square wave on D6.
class Generator : public QWidget {
public:
    explicit Generator(Scope& scope, QWidget* parent = nullptr);

    void refresh();

    QCheckBox* genToggle() const { return genOn_; }
    Segmented* shapePicker() const { return shape_; }
    NumberField* genFreqField() const { return genFreq_; }
    ValueSlider* ampSlider() const { return amp_; }
    ValueSlider* offsetSlider() const { return offset_; }
    QLabel* ampText() const { return ampText_; }
    QLabel* offsetText() const { return offsetText_; }
    QCheckBox* sqToggle() const { return sqOn_; }
    NumberField* sqFreqField() const { return sqFreq_; }
    ValueSlider* dutySlider() const { return duty_; }
    QLabel* dutyText() const { return dutyText_; }
    /// Shown while an output is switched on with a setting the board cannot make: it is off.
    QLabel* genOffText() const { return genOff_; }
    QLabel* sqOffText() const { return sqOff_; }

    /// A frequency the fields take: above 0 Hz and at most half the board's 16 MHz clock. Whether
    /// the output can make it is the Scope's genMakes and sqMakes.
    static bool validFrequency(double hz);

private:
    Scope& s_;
    QCheckBox* genOn_;
    Segmented* shape_;
    NumberField* genFreq_;
    QLabel* genOff_;
    ValueSlider* amp_;
    QLabel* ampText_;
    ValueSlider* offset_;
    QLabel* offsetText_;
    QCheckBox* sqOn_;
    NumberField* sqFreq_;
    QLabel* sqOff_;
    ValueSlider* duty_;
    QLabel* dutyText_;
};
