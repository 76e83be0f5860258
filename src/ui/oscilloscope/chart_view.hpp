#pragma once
#include <QWidget>
#include <array>
#include <vector>

#include "scope/trend_history.hpp"

class Scope;
class Segmented;

/// The chart recorder's long view: each recorded channel over the chosen span (1 minute to 24
/// hours) as a min/max band with its mean line, from the recorder's trend memory, so the picture
/// costs the same however long the recording has run.
class ChartView : public QWidget {
public:
    explicit ChartView(Scope& s, QWidget* parent = nullptr);

    /// Takes a fresh picture of the recording (when shown) and repaints.
    void refresh();

    static constexpr std::array<double, 4> spans{60, 600, 3600, 86400};
    double span() const { return span_; }
    void setSpan(double seconds);
    /// The buckets of the picture taken, per channel, oldest first.
    const std::vector<std::vector<TrendBucket>>& shown() const { return buckets_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Scope& s_;
    Segmented* spanPicker_;
    double span_ = 60;
    double end_ = 0;
    std::vector<std::vector<TrendBucket>> buckets_;
};
