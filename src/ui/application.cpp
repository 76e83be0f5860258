/*
 * Builds the QApplication and returns it as its QGuiApplication base.
 */
#include "ui/application.hpp"

#include <QApplication>

std::unique_ptr<QGuiApplication> makeWidgetApplication(int& argc, char** argv) {
    return std::make_unique<QApplication>(argc, argv);
}
