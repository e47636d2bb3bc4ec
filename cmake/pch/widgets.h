// Headers most translation units of Qt Widgets targets include, parsed once
// per build tree (cmake/LptPrecompile.cmake).
#include "cmake/pch/core.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
