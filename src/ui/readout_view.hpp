#pragma once
#include <QWidget>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "analysis/measure.hpp"
#include "ui/model_watch.hpp"

class QCheckBox;
class QGridLayout;
class QLabel;
class QScrollArea;
class Readout;
class Scope;

/// The measurement table: one column per channel, eleven rows, and the gain line with Hold.
class ReadoutView : public QWidget {
public:
    ReadoutView(Readout& readout, Scope& scope, QWidget* parent = nullptr);

    void refresh();

    static constexpr int rowCount = 11;
    static const std::array<const char*, rowCount> rowLabels;
    /// The text of one table cell; the em dash when the channel has no measurements.
    static std::string cell(int row, const std::optional<Stats>& stats);
    /// 'CH2/CH1 0.50 (-6.0 dB), -90°'; a single blank with fewer than two channels.
    static std::string gainLine(int channels, std::optional<double> gain, std::optional<double> phase);

    /// The label of the cell at (row, channel); row -1 is the header.
    QLabel* cellLabel(int row, int channel) const;
    int columns() const { return columns_; }
    QLabel* gainLabel() const { return gain_; }
    QCheckBox* holdToggle() const { return hold_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild(int columns);
    void fitHeight();

    Readout& r_;
    Scope& s_;
    QWidget* table_;
    QScrollArea* scroll_;
    QGridLayout* grid_;
    std::vector<QLabel*> cells_;  // row-major, header row first, channel columns only
    int columns_ = -1;
    QLabel* gain_;
    QCheckBox* hold_;
};
