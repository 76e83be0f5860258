#pragma once
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QToolButton;

/// A minus button, the value per division and a plus button, walking a fixed ascending list.
class Stepper125 : public QWidget {
public:
    Stepper125(const QString& label, const std::vector<double>& values, std::string unit, std::function<double()> get,
               std::function<void(double)> set, QWidget* parent = nullptr);

    /// Moves d places along the list from the entry nearest to the current value.
    void step(int d);
    /// Shows the bound value again.
    void refresh();

    /// Index of the entry nearest to v on a log scale; the earlier entry wins a tie.
    static std::size_t nearest(const std::vector<double>& values, double v);
    static double stepped(const std::vector<double>& values, double v, int d);

    QToolButton* minus() const { return minus_; }
    QToolButton* plus() const { return plus_; }
    QLabel* valueLabel() const { return text_; }

private:
    std::vector<double> values_;
    std::string unit_;
    std::function<double()> get_;
    std::function<void(double)> set_;
    QToolButton* minus_;
    QToolButton* plus_;
    QLabel* text_;
};
