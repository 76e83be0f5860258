/*
 * Binds the widget to a scope that must outlive it.
 */
#include "ui/dmm_screen.hpp"

#include "scope/scope.hpp"

DmmScreen::DmmScreen(Scope& scope, QWidget* parent) : QWidget(parent), s_(scope) {}
