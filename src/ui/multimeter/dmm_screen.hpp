#pragma once
#include <QWidget>
#include <string_view>

#include "dmm/dmm_state.hpp"
#include "ui/model_watch.hpp"

class QLabel;
class TrendChart;

/// The texts the multimeter views show for one function.
struct DmmText {
    std::string_view title;  // shown upper-cased above the reading
    std::string_view hint;   // how to connect the probes
};
const DmmText& dmmText(DmmMode m);

/// One line of text drawn as large as it was made, shrunk down to 0.3 of that when it does not
/// fit the width, and cut with an ellipsis only below that.
class FitLabel : public QWidget {
public:
    explicit FitLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    /// The point size the text is drawn at for the current width.
    double drawnPixelSize() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

/// The large multimeter display that replaces the live screen in multimeter view.
class QSpacerItem;

class DmmScreen : public QWidget {
public:
    explicit DmmScreen(DmmState& dmm, QWidget* parent = nullptr);

    void refresh();

    QLabel* titleLabel() const { return title_; }
    FitLabel* reading() const { return reading_; }
    QLabel* detailLabel() const { return detail_; }
    QLabel* minLabel() const { return min_; }
    QLabel* maxLabel() const { return max_; }
    QLabel* holdLabel() const { return hold_; }
    QLabel* hintLabel() const { return hint_; }
    TrendChart* trend() const { return trend_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DmmState& d_;
    QLabel* title_;
    FitLabel* reading_;
    QLabel* detail_;
    QLabel* min_;
    QLabel* max_;
    QLabel* hold_;
    QLabel* hint_;
    TrendChart* trend_;
    QSpacerItem* belowReading_;  // takes the trend's room while it is hidden
};
