/*
 * Stacks an upper-case heading over the given content widget and paints the rounded background
 * itself in the palette's base colour.
 */
#include "ui/section.hpp"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/panel_look.hpp"
#include "ui/ui_style.hpp"

Section::Section(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), title_(title), content_(content) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(10, 10, 10, 10);
    lay->setSpacing(6);
    auto* head = new QLabel(title.toUpper());
    head->setFont(Style::font(10, QFont::Bold));
    Look::makeSecondary(head);
    lay->addWidget(head);
    lay->addWidget(content);
    // Maximum makes the size hint the upper limit of the height, so spare room in a panel does not
    // stretch the box.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

void Section::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Base));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}
