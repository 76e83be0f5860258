#pragma once
#include <QWidget>
#include <optional>
#include <string>

#include "ui/model_watch.hpp"

class QLabel;
class QPushButton;
class NumberField;
class Readout;
class Scope;

/// The amplifier test: gain, phase and distortion from CH1 to CH2, and the input and output
/// resistance from two captures each.
class AmpTest : public QWidget {
public:
    AmpTest(Scope& scope, Readout& readout, QWidget* parent = nullptr);

    void refresh();

    /// '0.50 (-6.0 dB)'.
    static std::string gainText(std::optional<double> gain);
    /// '-90.4°'.
    static std::string phaseText(std::optional<double> phase);

    QLabel* gainValue() const { return gain_; }
    QLabel* phaseValue() const { return phase_; }
    QLabel* thdValue() const { return thd_; }
    QLabel* rinValue() const { return rin_; }
    QLabel* routValue() const { return rout_; }
    NumberField* rsField() const { return rs_; }
    NumberField* rl1Field() const { return rl1_; }
    NumberField* rl2Field() const { return rl2_; }

private:
    Scope& s_;
    Readout& r_;
    QLabel* gain_;
    QLabel* phase_;
    QLabel* thd_;
    QLabel* rin_;
    QLabel* rout_;
    NumberField* rs_;
    NumberField* rl1_;
    NumberField* rl2_;
};
