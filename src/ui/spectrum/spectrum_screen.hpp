#pragma once
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "ui/model_watch.hpp"

class QPainter;
class Scope;

/// The spectrum analyser screen: each channel's spectrum of the displayed frame in dBV or dBFS,
/// linear or log frequency, with a peak marker per channel and the fundamental's harmonics marked.
/// Redraws at the display's rate when a new frame or a setting asks for it.
class SpectrumScreen : public QWidget {
public:
    explicit SpectrumScreen(Scope& s, QWidget* parent = nullptr);

    /// Where the peak markers and the text blocks over the plot went, for tests.
    struct Drawn {
        std::vector<QRectF> markers;
        std::vector<QRectF> labels;
    };
    /// Draws the whole picture into any device of the given size in points.
    static Drawn draw(const Scope& s, QPainter& p, QSizeF size);

    long long redraws() const { return redraws_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    Scope& s_;
    QTimer timer_;
    ModelWatch scopeWatch_;
    ModelWatch analyserWatch_;
    ModelWatch framesWatch_;  // a new frame or a rail update
    bool dirty_ = true;
    QSize drawnSize_;
    long long redraws_ = 0;
};
