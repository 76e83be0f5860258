#include "ui/scale_bar.hpp"

#include <QHBoxLayout>

#include "scope/scope.hpp"
#include "ui/ui_style.hpp"
#include "ui/ui_text.hpp"

namespace {

QLabel* legendLabel(QWidget* parent, const QColor& color) {
    auto* l = new QLabel(parent);
    l->setFont(Style::font(12, QFont::DemiBold, Style::Design::mono));
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet("color: " + color.name());
    return l;
}

void setText(QLabel* l, const std::string& text) {
    const QString s = QString::fromStdString(text);
    if (l->text() != s) l->setText(s);
}

}  // namespace

ScaleBar::ScaleBar(Scope& s, QWidget* parent) : QWidget(parent), s_(s), watch_(s, this, [this] { refresh(); }) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(12, 0, 12, 8);
    row_->setSpacing(18);
    row_->addStretch(1);
    time_ = legendLabel(this, Style::white);
    cursor_ = legendLabel(this, Style::white);
    row_->addWidget(time_, 0, Qt::AlignVCenter);
    row_->addWidget(cursor_, 0, Qt::AlignVCenter);
    refresh();
}

void ScaleBar::refresh() {
    const auto& pins = s_.pins();
    while (channels_.size() < pins.size()) {
        const int slot = static_cast<int>(channels_.size());
        auto* l = legendLabel(this, Style::channel(slot));
        row_->insertWidget(slot, l, 0, Qt::AlignVCenter);
        channels_.push_back(l);
    }
    while (channels_.size() > pins.size()) {
        delete channels_.back();
        channels_.pop_back();
    }
    for (std::size_t c = 0; c < pins.size() && c < 4; ++c) {
        const int pin = pins[c];
        const PinCal cal = pin >= 0 && pin < 16 ? s_.cal()[static_cast<std::size_t>(pin)] : PinCal{};
        setText(channels_[c], UiText::channelLegend(static_cast<int>(c), pin, cal, s_.vdiv()[c], s_.ac()[c]));
    }
    setText(time_, UiText::timeLegend(s_.tdiv(), s_.average()));
    cursor_->setVisible(s_.cursors());
    if (s_.cursors()) setText(cursor_, UiText::cursorLegend(s_.curT(), s_.curV(), s_.tdiv(), s_.vdiv()[0]));
}
