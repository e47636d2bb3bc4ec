#pragma once

#include <QAbstractNativeEventFilter>
#include <QMargins>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>
#include <optional>

struct xcb_connection_t;

// Qt's connection to the X server, or null on another window system.
xcb_connection_t* X11Connection();
// A size of the window's own pixels, `scale` device pixels each, rounded
// as Qt maps it.
QSize InDevicePixels(QSize size, qreal scale);

// The frame assumed around a window until the window manager has said what
// it draws, and where what it says cannot be its frame: the classic one of a
// sizeable window, 4 pixels on each side and a 19-pixel caption.
inline constexpr QMargins kAssumedFrame { 4, 23, 4, 4 };

// What the window manager draws around a top-level widget (left, top,
// right, bottom), in device pixels, as far as it has said: on X its
// _NET_FRAME_EXTENTS, else the window it put ours into.
QMargins DeviceFrameMargins(const QWidget& window);
// The same in the window's own pixels, each side rounded.
QMargins FrameMargins(const QWidget& window);
// The frame of the window seen last, or kAssumedFrame before any: where a
// new window will most likely get the same.
QMargins LastSeenFrame();

// The client area, in device pixels, that puts a window's outer edge at
// `outer` (its own pixels, `scale` device pixels each, rounded as Qt maps
// them) inside `frame` (device pixels, as the window manager reports it).
// It follows from the frame alone, never from the window's size now. None
// when that would leave less than `least` (the window's own pixels): what
// is reported as the frame then holds more than a frame (weston's frame
// window holds its shadow too).
std::optional<QSize> ClientAreaWithin(QSize outer, QMargins frame, qreal scale, QSize least);

// Tells whenever the frame around a top-level widget becomes known or
// changes, once the window is on the screen: on X that is when the window
// manager sets _NET_FRAME_EXTENTS (or moves the window into its frame).
class FrameWatcher : public QObject, public QAbstractNativeEventFilter {
public:
    // The frame in device pixels, as DeviceFrameMargins gives it.
    using Changed = std::function<void(QMargins deviceFrame)>;
    FrameWatcher(QWidget& window, Changed changed);
    ~FrameWatcher() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void CheckSoon();
    void Check();

    QPointer<QWidget> m_window;
    QMargins m_frame;
    bool m_checkQueued = false;
    bool m_checked = false;
    Changed m_changed;
};
