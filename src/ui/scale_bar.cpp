/*
 * Draws the legend as plain labels that are placed by hand instead of by a layout. refresh()
 * matches the number of channel labels to the Scope's pins, rewrites the texts and calls
 * arrange(), which positions the labels and sets the widget's height. A resize calls arrange()
 * alone, since the width changes only the line breaks.
 */
#include "ui/scale_bar.hpp"

#include <algorithm>

#include "scope/scope.hpp"
#include "ui/ui_style.hpp"
#include "ui/ui_text.hpp"

namespace {

// The row's padding and the space between its texts, in points.
constexpr int sidePad = 12;
constexpr int bottomPad = 8;
constexpr int gap = 18;
constexpr int lineGap = 2;

QLabel* legendLabel(QWidget* parent, const QColor& color) {
    auto* l = new QLabel(parent);
    l->setFont(Style::font(12, QFont::DemiBold, Style::Design::mono));
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet("color: " + color.name());
    return l;
}

// Leaves the label untouched when the text is the same, as refresh() passes over all texts
// whichever setting changed.
void setText(QLabel* l, const std::string& text) {
    const QString s = QString::fromStdString(text);
    if (l->text() != s) l->setText(s);
}

int widthOf(const QLabel* l) { return l->sizeHint().width(); }

}  // namespace

ScaleBar::ScaleBar(Scope& s, QWidget* parent) : QWidget(parent), s_(s), watch_(s, this, [this] { refresh(); }) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Both labels must exist before refresh(), which writes to them without a check.
    time_ = legendLabel(this, Style::white);
    cursor_ = legendLabel(this, Style::white);
    refresh();
}

void ScaleBar::refresh() {
    const auto& pins = s_.pins();
    while (channels_.size() < pins.size()) {
        const int slot = static_cast<int>(channels_.size());
        auto* l = legendLabel(this, Style::channel(slot));
        // A child added to a parent that is already on screen stays hidden until it is shown.
        l->show();
        channels_.push_back(l);
    }
    while (channels_.size() > pins.size()) {
        delete channels_.back();
        channels_.pop_back();
    }
    // The bound of four keeps the index within the settings read per channel. A pin outside 0 to
    // 15 has no calibration entry and gets a default PinCal.
    for (std::size_t c = 0; c < pins.size() && c < 4; ++c) {
        const int pin = pins[c];
        const PinCal cal = pin >= 0 && pin < 16 ? s_.cal()[static_cast<std::size_t>(pin)] : PinCal{};
        setText(channels_[c], UiText::channelLegend(static_cast<int>(c), pin, cal, s_.vdiv()[c], s_.ac()[c]));
    }
    setText(time_, UiText::timeLegend(s_.tdiv(), s_.average()));
    cursor_->setVisible(s_.cursors());
    if (s_.cursors()) setText(cursor_, UiText::cursorLegend(s_.curT(), s_.curV(), s_.tdiv(), s_.vdiv()[0]));
    arrange();
}

void ScaleBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void ScaleBar::arrange() {
    // The channel texts run from the left; the timebase and the cursor readings keep to the right,
    // on the channels' last line when there is room, else on lines of their own.
    const int room = std::max(1, width() - 2 * sidePad);
    int lineHeight = time_->sizeHint().height();
    for (const QLabel* l : channels_) lineHeight = std::max(lineHeight, l->sizeHint().height());

    int line = 0;
    int x = 0;  // used width of the current line
    for (QLabel* l : channels_) {
        const int w = widthOf(l);
        // With a room of 400 and texts of 150, the second ends at 150 + 18 + 150 = 318 and stays;
        // the third would end at 486 and opens a new line. A text that starts a line is placed
        // even if it is too wide.
        if (x > 0 && x + gap + w > room) {
            ++line;
            x = 0;
        }
        l->setGeometry(sidePad + x + (x > 0 ? gap : 0), line * (lineHeight + lineGap), w, lineHeight);
        x += (x > 0 ? gap : 0) + w;
    }

    std::vector<QLabel*> right{time_};
    // isHidden() tells whether the label itself was hidden. isVisible() would also be false while
    // the window is not yet shown and would leave the cursor text out.
    if (!cursor_->isHidden()) right.push_back(cursor_);
    int rightWidth = 0;
    for (const QLabel* l : right) rightWidth += (rightWidth > 0 ? gap : 0) + widthOf(l);
    // The right group shares the line when a gap at least as wide as the spacing is left.
    std::vector<std::vector<QLabel*>> rightLines;
    if (x == 0 || x + gap + rightWidth <= room) {
        rightLines.push_back(right);
    } else if (rightWidth <= room) {
        ++line;
        rightLines.push_back(right);
    } else {
        ++line;
        for (QLabel* l : right) rightLines.push_back({l});
    }
    for (std::size_t k = 0; k < rightLines.size(); ++k) {
        int end = sidePad + room;
        const int y = (line + static_cast<int>(k)) * (lineHeight + lineGap);
        // Placed from the right edge inwards, so the list is walked backwards to keep the timebase
        // left of the cursor text.
        for (auto it = rightLines[k].rbegin(); it != rightLines[k].rend(); ++it) {
            const int w = widthOf(*it);
            (*it)->setGeometry(end - w, y, w, lineHeight);
            end -= w + gap;
        }
    }
    lines_ = line + static_cast<int>(rightLines.size());
    const int h = lines_ * lineHeight + (lines_ - 1) * lineGap + bottomPad;
    // A changed height brings another resizeEvent() and so another arrange(); the comparison ends
    // that round once the height fits.
    if (height() != h) setFixedHeight(h);
}
