#pragma once
#include <QWidget>
#include <vector>

class QComboBox;
class QPushButton;
class QGridLayout;
class QLabel;
class Scope;
class Segmented;

/// The analyser's controls (run/stop, span, window with the resolution bandwidth, averaging,
/// level unit, scale, frequency axis) and its figures table, one column per channel: each
/// figure's definition in its name's tooltip, the reason a value is blank or dimmed in its own.
class SpectrumPanel : public QWidget {
public:
    explicit SpectrumPanel(Scope& scope, QWidget* parent = nullptr);

    void refresh();

    /// Row labels of the figures table, in order, and their definitions.
    static const std::vector<std::pair<QString, QString>>& rows();

    QComboBox* windowPicker() const { return window_; }
    QComboBox* spanPicker() const { return span_; }
    Segmented* averagePicker() const { return average_; }
    QLabel* rbwLabel() const { return rbw_; }
    Segmented* unitPicker() const { return unit_; }
    Segmented* scalePicker() const { return scale_; }
    Segmented* axisPicker() const { return axis_; }
    /// The figures table's cell for a row and a channel; null when not shown.
    QLabel* cell(int row, int ch) const;

private:
    void rebuildTable();

    Scope& s_;
    QPushButton* run_;
    QComboBox* span_;
    QLabel* rbw_;
    Segmented* average_;
    int spanChannels_ = -1;
    QComboBox* window_;
    Segmented* unit_;
    Segmented* scale_;
    Segmented* axis_;
    QWidget* tableBox_;
    QGridLayout* table_ = nullptr;
    int shownChannels_ = -1;
    std::vector<std::vector<QLabel*>> cells_;  // per row, per channel
};
