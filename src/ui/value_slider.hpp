#pragma once
#include <QSlider>
#include <functional>

/// A horizontal slider over a range of doubles, in equal steps.
class ValueSlider : public QSlider {
public:
    /// `steps` positions between lo and hi; 1000 makes it practically continuous.
    explicit ValueSlider(double lo, double hi, int steps, QWidget* parent = nullptr);

    void setBounds(double lo, double hi);
    double lo() const { return lo_; }
    double hi() const { return hi_; }
    /// Moves the knob to the model's value without reporting it.
    void showValue(double v);
    double valueAt(int position) const;

    /// Called with the value of every position the user moves to.
    std::function<void(double)> onMoved;

private:
    double lo_, hi_;
    bool quiet_ = false;
};
