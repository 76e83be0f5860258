/*
 * Maps integer slider positions linearly onto lo_ to hi_ and back, reporting through onMoved only
 * the changes that showValue did not make.
 */
#include "ui/value_slider.hpp"

#include <algorithm>
#include <cmath>

ValueSlider::ValueSlider(double lo, double hi, int steps, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), lo_(lo), hi_(hi) {
    QSlider::setRange(0, steps);
    setSingleStep(1);
    setPageStep(std::max(1, steps / 10));
    connect(this, &QSlider::valueChanged, this, [this](int pos) {
        if (!quiet_ && onMoved) onMoved(valueAt(pos));
    });
}

// The knob keeps its position, which now stands for another value until showValue is called.
void ValueSlider::setBounds(double lo, double hi) {
    lo_ = lo;
    hi_ = hi;
}

double ValueSlider::valueAt(int position) const {
    const int span = maximum() - minimum();
    if (span <= 0) return lo_;
    return lo_ + (hi_ - lo_) * (position - minimum()) / span;
}

void ValueSlider::showValue(double v) {
    const int span = maximum() - minimum();
    double frac = hi_ != lo_ ? (v - lo_) / (hi_ - lo_) : 0;
    if (!std::isfinite(frac)) frac = 0;
    const int pos = minimum() + static_cast<int>(std::lround(std::clamp(frac, 0.0, 1.0) * span));
    // setValue emits valueChanged before it returns, so the flag must surround the call.
    quiet_ = true;
    setValue(pos);
    quiet_ = false;
}
