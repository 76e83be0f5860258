/*
 * Declares the settings row of one channel slot. The row keeps no settings itself: edits go into
 * the Scope, and refresh reads them back into the widgets that the getters expose.
 */
#pragma once
#include <QWidget>

#include "ui/model_watch.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QToolButton;
class QPushButton;
class Scope;
class Segmented;
class NumberField;
class Stepper125;
class ValueSlider;

/// The settings of one displayed channel: colour, pin, AC display, the pin's input type and
/// calibration, volts per division and vertical offset.
class ChannelRow : public QWidget {
public:
    // The scope is held by reference and must outlive the row. The slot counts from 0.
    ChannelRow(Scope& scope, int slot, QWidget* parent = nullptr);

    int slot() const { return c_; }
    void refresh();

    QComboBox* pinPicker() const { return pin_; }
    QCheckBox* acToggle() const { return ac_; }
    QToolButton* removeButton() const { return remove_; }
    Segmented* inputPicker() const { return input_; }
    QWidget* calibrateRow() const { return calRow_; }
    QWidget* scaleRow() const { return scaleRow_; }
    NumberField* scaleField() const { return scale_; }
    Stepper125* stepper() const { return stepper_; }
    ValueSlider* offsetSlider() const { return offset_; }
    QLabel* offsetText() const { return offsetText_; }

    /// 'CH1'.
    static QString name(int slot);
    /// '-3.0 div', '+0.0 div'.
    static QString offsetLabel(double divisions);

private:
    // Looked up anew at each call, because the slot's pin can change while the row exists.
    int pinOf() const;

    Scope& s_;
    // Fixed for the row's life, since the handlers index the scope's per-channel arrays with it.
    const int c_;
    QComboBox* pin_;
    QCheckBox* ac_;
    QToolButton* remove_;
    Segmented* input_;
    QWidget* calRow_;
    QWidget* scaleRow_;
    NumberField* scale_;
    QLabel* calName_;
    Stepper125* stepper_;
    ValueSlider* offset_;
    QLabel* offsetText_;
};
