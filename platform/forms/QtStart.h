#pragma once

#include <QApplication>

#include <functional>
#include <memory>

// Qt's application object, made by create(). Without a window system the
// process ends there with one line and status 1; Qt's messages of a good
// start follow once it has started.
std::unique_ptr<QApplication> StartQt(const std::function<std::unique_ptr<QApplication>()>& create);

// What the environment says of the window systems at hand.
struct WindowSystemEnvironment {
    bool platformChosen = false; // QT_QPA_PLATFORM
    bool waylandDisplay = false; // WAYLAND_DISPLAY
    bool waylandSession = false; // XDG_SESSION_TYPE=wayland
    bool display = false; // DISPLAY
};
WindowSystemEnvironment CurrentWindowSystemEnvironment();

// The Qt platform plugin to ask for, or empty to leave Qt its own choice.
// Where Qt would take Wayland while an X server answers on DISPLAY (as
// Xwayland does), the programs take X: only there are their windows' places
// theirs to set. What the user chose in QT_QPA_PLATFORM stands. The X
// server is asked only where it matters.
QByteArray PreferredPlatform(
    const WindowSystemEnvironment& environment, const std::function<bool()>& xServerAnswers);
