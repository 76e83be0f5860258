#pragma once
#include <QDialog>
#include <QTimer>

class NumberField;
class QLabel;
class QPushButton;
class Scope;

/// "Calibrate rail…": the user types what a trusted meter reads between the 5V and GND pins; the
/// Scope works the board's bandgap out from it and sends it. Shows the board's own reading beside
/// the field, and why it cannot calibrate when it cannot (no board, firmware before 2.1).
class RailCalDialog : public QDialog {
public:
    explicit RailCalDialog(Scope& s, QWidget* parent = nullptr);

    /// Opens one dialog on the scope, modal to the window.
    static void openFor(Scope& s, QWidget* parent);

    NumberField* meterField() const { return meter_; }
    QLabel* boardLabel() const { return board_; }
    QLabel* problemLabel() const { return problem_; }
    QPushButton* calibrateButton() const { return calibrate_; }
    /// Runs the calibration with the field's value, as the button does.
    void calibrate();

private:
    void refresh();

    Scope& s_;
    NumberField* meter_;
    QLabel* board_;
    QLabel* problem_;
    QPushButton* calibrate_;
    QTimer timer_;
};
