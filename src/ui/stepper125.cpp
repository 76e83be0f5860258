/*
 * Steps a bound value through a fixed list without keeping a copy of the value. A click reads it
 * through the getter, finds the closest entry, moves along the list and hands the result to the
 * setter, then the label is read back.
 */
#include "ui/stepper125.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "analysis/units.hpp"
#include "ui/panel_look.hpp"
#include "ui/ui_style.hpp"

Stepper125::Stepper125(const QString& label, const std::vector<double>& values, std::string unit,
                       std::function<double()> get, std::function<void(double)> set, QWidget* parent)
    : QWidget(parent), values_(values), unit_(std::move(unit)), get_(std::move(get)), set_(std::move(set)) {
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(Look::fieldLabel(label));
    minus_ = new QToolButton;
    minus_->setText(QStringLiteral("\u2212"));
    plus_ = new QToolButton;
    plus_->setText(QStringLiteral("+"));
    for (auto* b : {minus_, plus_}) b->setMinimumWidth(26);
    text_ = new QLabel;
    text_->setFont(Style::monoBody());
    // A fixed width keeps the plus button in place while the text changes length.
    text_->setFixedWidth(std::max(96, text_->fontMetrics().horizontalAdvance(QStringLiteral("500 µs/div")) + 8));
    text_->setAlignment(Qt::AlignCenter);
    lay->addWidget(minus_);
    lay->addWidget(text_);
    lay->addWidget(plus_);
    lay->addStretch(1);
    connect(minus_, &QToolButton::clicked, this, [this] { step(-1); });
    connect(plus_, &QToolButton::clicked, this, [this] { step(+1); });
    refresh();
}

// Compares ratios, so v and the entries must be positive. In 1, 2, 5 the value 3.2 goes to 5
// (ratio 1.56) rather than 2 (ratio 1.6). An empty list gives 0, which is no valid index.
std::size_t Stepper125::nearest(const std::vector<double>& values, double v) {
    std::size_t i = 0;
    for (std::size_t j = 1; j < values.size(); ++j)
        if (std::abs(std::log(values[j] / v)) < std::abs(std::log(values[i] / v))) i = j;
    return i;
}

double Stepper125::stepped(const std::vector<double>& values, double v, int d) {
    if (values.empty()) return v;
    const long last = static_cast<long>(values.size()) - 1;
    // Signed arithmetic lets a step below the first entry reach -1 and be clamped to 0.
    const long k = std::clamp(static_cast<long>(nearest(values, v)) + d, 0L, last);
    return values[static_cast<std::size_t>(k)];
}

void Stepper125::step(int d) {
    set_(stepped(values_, get_(), d));
    refresh();
}

void Stepper125::refresh() { text_->setText(Look::qs(Units::eng(get_(), unit_, 3)) + QStringLiteral("/div")); }
