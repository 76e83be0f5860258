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

    /// A frequency the outputs can make: above 0 Hz and at most half the board's 16 MHz clock.
    static bool validFrequency(double hz);

private:
    Scope& s_;
    QCheckBox* genOn_;
    Segmented* shape_;
    NumberField* genFreq_;
    ValueSlider* amp_;
    QLabel* ampText_;
    ValueSlider* offset_;
    QLabel* offsetText_;
    QCheckBox* sqOn_;
    NumberField* sqFreq_;
    ValueSlider* duty_;
    QLabel* dutyText_;
};
