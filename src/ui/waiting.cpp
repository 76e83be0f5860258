#include "ui/waiting.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <vector>

#include "scope/scope.hpp"
#include "ui/ui_style.hpp"
#include "ui/ui_text.hpp"

WaitingDrawn drawWaiting(QPainter& p, const Plot::Geometry& g, const Scope& s) {
    p.setFont(Style::font(18, QFont::Medium, Style::Design::mono));
    p.setPen(Style::over(Style::green, 0.8, Style::gridBG));
    // Centred on a box far wider and taller than the line, so no font or size ever clips it.
    p.drawText(QRectF(g.midX() - 1000, g.midY() - 30 - 100, 2000, 200), Qt::AlignCenter,
               s.port() ? QStringLiteral("Waiting for the first capture\u2026")
                        : QStringLiteral("Waiting for the Mega\u2026 (plug it in over USB)"));
    if (s.port()) return {};

    // Why the search finds no board: one wrapped paragraph per device, under the waiting text, on
    // a panel of its own so the graticule does not run through the words.
    const auto& lines = s.diagnosis();
    if (lines.empty()) return {};
    p.setFont(Style::font(12, QFont::Normal, Style::Design::mono));
    constexpr double pad = 12, gap = 8;
    const double width = std::min(g.w - 24, 760.0);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    const QFontMetricsF fm(p.font());
    const auto box = [&](const QString& text) {
        return fm.boundingRect(QRectF(0, 0, width - 2 * pad, 1e4), flags, text);
    };
    // Whole paragraphs only: as many as fit, then a line that says how many more there are and
    // where to read them all, rather than paragraphs cut off without a word.
    const double room = g.y + g.h - (g.midY() - 6);
    const double moreHeight =
        box(QString::fromStdString(UiText::moreDevices(static_cast<int>(lines.size())))).height() + gap;
    std::vector<QRectF> boxes;
    double height = 2 * pad - gap;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QRectF b = box(QString::fromStdString(lines[i]));
        const bool last = i + 1 == lines.size();
        if (height + b.height() + gap + (last ? 0 : moreHeight) > room) break;
        boxes.push_back(b);
        height += b.height() + gap;
    }
    const int hidden = static_cast<int>(lines.size() - boxes.size());
    const QString more = QString::fromStdString(UiText::moreDevices(hidden));
    if (hidden > 0) height += box(more).height() + gap;
    const QRectF panel(g.midX() - width / 2, g.midY() - 6, width, std::min(height, room));
    p.save();
    p.setPen(QPen(Style::over(Style::gridLine, 0.6, Style::gridBG), 1));
    p.setBrush(Style::gridBG);
    p.drawRoundedRect(panel, 6, 6);
    p.setClipRect(panel);
    p.setPen(Style::over(Style::white, 0.85, Style::gridBG));
    double y = panel.top() + pad;
    WaitingDrawn drawn;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        p.drawText(QRectF(panel.left() + pad, y, width - 2 * pad, boxes[i].height()), flags,
                   QString::fromStdString(lines[i]));
        y += boxes[i].height() + gap;
        ++drawn.lines;
    }
    if (hidden > 0) {
        p.setPen(Style::over(Style::gray, 0.9, Style::gridBG));
        p.drawText(QRectF(panel.left() + pad, y, width - 2 * pad, box(more).height()), flags, more);
        drawn.hidden = hidden;
    }
    p.restore();
    return drawn;
}
