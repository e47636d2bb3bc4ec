#pragma once

#include <QApplication>

#include <functional>
#include <memory>

// Qt's application object, made by create(). Without a window system the
// process ends there with one line and status 1; Qt's messages of a good
// start follow once it has started.
std::unique_ptr<QApplication> StartQt(const std::function<std::unique_ptr<QApplication>()>& create);
