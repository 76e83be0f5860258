#pragma once
// The toolkit's application object for the window. It is made here because only src/ui includes
// QtWidgets; the entry point holds it as the GUI application it also is.
#include <QGuiApplication>
#include <memory>

/// The widget application over the given arguments (kept alive by the caller, as Qt asks).
std::unique_ptr<QGuiApplication> makeWidgetApplication(int& argc, char** argv);
