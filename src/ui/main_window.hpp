#pragma once
#include <QMainWindow>
#include <QRect>
#include <functional>
#include <optional>
#include <string>

class ContentView;
class DmmState;
class Scope;

/// The single window of the program.
class MainWindow : public QMainWindow {
public:
    MainWindow(Scope& scope, DmmState& dmm, QWidget* parent = nullptr);

    /// Runs once, when the window is first shown (the Scope starts then).
    std::function<void()> onFirstShow;

    ContentView* content() const { return content_; }

    /// The size the window opens at on a screen with room for it.
    static constexpr QSize defaultSize{1360, 820};
    /// Where the window opens: where the user left it, or at the default size in the middle of the
    /// screen; either way within the screen's available area (never smaller than the minimum).
    static QRect placement(const QRect& available, const QSize& minimum, const std::optional<QRect>& remembered);
    /// The remembered geometry as stored ("x y width height"), absent when not readable.
    static std::optional<QRect> readGeometry(const std::string& text);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Scope& scope_;
    ContentView* content_ = nullptr;
    bool shown_ = false;
};
