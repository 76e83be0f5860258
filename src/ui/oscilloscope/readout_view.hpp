#pragma once
#include <QWidget>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "analysis/measure.hpp"
#include "scope/doubt.hpp"
#include "ui/model_watch.hpp"

class QCheckBox;
class QGridLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class Readout;
class Scope;

/// The measurement table: one column per channel, eleven rows, and the gain line with Hold.
/// Channels stand two to a block (one when a pair's values are too wide), each block with its own
/// row labels, so four channels fit the control column and no value is cut or scrolled away.
class ReadoutView : public QWidget {
public:
    ReadoutView(Readout& readout, Scope& scope, QWidget* parent = nullptr);

    void refresh();

    /// One row of the table: its label, what it measures and how a channel's value reads.
    struct Row {
        const char* label;
        Quantity quantity;
        std::string (*text)(const Stats&);
    };
    static const std::array<Row, 11> rows;
    static constexpr int rowCount = static_cast<int>(rows.size());
    /// Channels side by side in one block: two, or one while a pair's values would not fit.
    int channelsPerBlock() const { return perBlock_; }

    /// The text of one table cell; the em dash when the channel has no measurements.
    static std::string cell(int row, const std::optional<Stats>& stats);
    /// 'CH2/CH1 0.50 (-6.0 dB), -90°'; a single blank with fewer than two channels.
    static std::string gainLine(int channels, std::optional<double> gain, std::optional<double> phase);

    /// The label of the cell at (row, channel); row -1 is the header.
    QLabel* cellLabel(int row, int channel) const;
    int columns() const { return columns_; }
    QLabel* gainLabel() const { return gain_; }
    QCheckBox* holdToggle() const { return hold_; }
    /// The scroll areas of the value columns, one per block (they scroll only when a block's values
    /// outgrow the column).
    const std::vector<QScrollArea*>& blockScrolls() const { return scrolls_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild(int columns);
    void fitHeights();
    /// Two channels to a block when their widest cells fit the width, else one; true if it changed.
    bool choosePerBlock();

    Readout& r_;
    Scope& s_;
    QVBoxLayout* blocks_;
    std::vector<QWidget*> blockWidgets_;
    std::vector<QScrollArea*> scrolls_;
    std::vector<QWidget*> valueTables_;
    std::vector<QWidget*> labelColumns_;
    std::vector<QLabel*> cells_;  // row-major, header row first, channel columns only
    int columns_ = -1;
    int perBlock_ = 2;
    QLabel* gain_;
    QCheckBox* hold_;
};
