#include "ui/main_window.hpp"

#include "scope/scope.hpp"

MainWindow::MainWindow(Scope& scope, QWidget* parent) : QMainWindow(parent), scope_(scope) {
    setWindowTitle("Tavrel");
    setMinimumSize(1100, 700);
    resize(1360, 820);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_) return;
    shown_ = true;
    if (onFirstShow) onFirstShow();
}
