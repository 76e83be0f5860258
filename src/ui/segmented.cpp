/*
 * Builds a row of checkable tool buttons and keeps them exclusive by hand. Clicks and outside
 * calls both pass through setCurrent(), but only a click goes on to onChosen, so a caller can show
 * a value without being called back.
 */
#include "ui/segmented.hpp"

#include <QHBoxLayout>
#include <QToolButton>

Segmented::Segmented(const QStringList& labels, QWidget* parent) : QWidget(parent) {
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    // Segments drop their left border so that neighbours share one line; the "seg" property gives
    // it back to the leftmost and rounds the outer corners.
    setStyleSheet(
        "QToolButton { border: 1px solid palette(mid); border-left: none; background: palette(button);"
        " padding: 2px 6px; }"
        "QToolButton:checked { background: palette(highlight); color: palette(highlighted-text); }"
        "QToolButton:pressed { background: palette(midlight); }"
        "QToolButton[seg=\"first\"] { border-left: 1px solid palette(mid);"
        " border-top-left-radius: 5px; border-bottom-left-radius: 5px; }"
        "QToolButton[seg=\"last\"] { border-top-right-radius: 5px; border-bottom-right-radius: 5px; }"
        "QToolButton[seg=\"only\"] { border-left: 1px solid palette(mid); border-radius: 5px; }");
    const int count = static_cast<int>(labels.size());
    for (int i = 0; i < count; ++i) {
        auto* b = new QToolButton(this);
        b->setText(labels[i]);
        b->setCheckable(true);
        b->setFocusPolicy(Qt::TabFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setProperty("seg", count == 1 ? "only" : i == 0 ? "first" : i == count - 1 ? "last" : "mid");
        // The button has already toggled itself by now. setCurrent() lights it again, so a click
        // on the lit segment cannot leave the row dark.
        connect(b, &QToolButton::clicked, this, [this, i] {
            setCurrent(i);
            if (onChosen) onChosen(i);
        });
        lay->addWidget(b, 1);
        buttons_.push_back(b);
    }
}

void Segmented::setCurrent(int i) {
    current_ = (i >= 0 && i < static_cast<int>(buttons_.size())) ? i : -1;
    for (std::size_t j = 0; j < buttons_.size(); ++j) buttons_[j]->setChecked(static_cast<int>(j) == current_);
}
