#pragma once
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "scope/trend_history.hpp"

class DmmState;
class QLabel;

/// The multimeter's trend: the current function's readings over the chosen span, as a min/max
/// band with the mean line, and the span's statistics underneath. It reads the model only while
/// shown, and not at all under hold, so a hidden or held chart costs nothing.
class TrendChart : public QWidget {
public:
    explicit TrendChart(DmmState& dmm, QWidget* parent = nullptr);

    /// Takes a fresh picture of the history (unless held or hidden) and repaints.
    void refresh();

    /// "MIN 1.000 V   MAX …   MEAN …   σ …   N 42" for the picture taken.
    QString statsText() const;
    QLabel* statsLabel() const { return stats_; }
    /// The buckets of the picture taken, oldest first.
    const std::vector<TrendBucket>& shown() const { return buckets_; }

    /// "1 min", "5 min", "1 h", "24 h".
    static QString spanText(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    DmmState& d_;
    QLabel* stats_;
    // The picture: what was in the history at the last refresh, relative to the REL reference then.
    std::vector<TrendBucket> buckets_;
    std::optional<TrendStats> statsNow_;
    double end_ = 0;
    double span_ = 300;
    double offset_ = 0;
    std::string unit_;
};
