#include "ui/controls.hpp"

#include "scope/scope.hpp"

Controls::Controls(Scope& scope, QWidget* parent) : QWidget(parent), s_(scope) { setFixedWidth(380); }
