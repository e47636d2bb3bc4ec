#include "platform/forms/FrameWatcher.h"

#include "platform/forms/X11Properties.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QList>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <string_view>
#include <utility>

#include <xcb/xcb.h>

namespace {

QMargins g_lastSeenFrame = kAssumedFrame;

// weston's window manager (10, Debian 12's) reports no frame extents, and
// the frame window it puts a window into holds a shadow round what it
// draws: its theme's margin, 32 pixels on every side (theme_create in
// weston's shared/cairo-util.c). It places that window as far up and left
// of the position asked for, so the frame drawn lands there. Later
// versions report the extents.
int ShadowInFrameWindow(xcb_connection_t* connection, xcb_window_t window)
{
    xcb_get_geometry_reply_t* geometry
        = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    const xcb_window_t root = geometry ? geometry->root : xcb_window_t(XCB_NONE);
    free(geometry);
    const QList<uint32_t> check = Cardinals(
        connection, root, InternAtom(connection, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 1);
    if (check.size() != 1)
        return 0;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection,
        xcb_get_property(connection, 0, check[0], InternAtom(connection, "_NET_WM_NAME"),
            InternAtom(connection, "UTF8_STRING"), 0, 16),
        nullptr);
    const bool weston = reply
        && QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
               xcb_get_property_value_length(reply))
            == "Weston WM";
    free(reply);
    return weston ? 32 : 0;
}

} // namespace

xcb_connection_t* X11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

QSize InDevicePixels(QSize size, qreal scale)
{
    return { qRound(size.width() * scale), qRound(size.height() * scale) };
}

QMargins DeviceFrameMargins(const QWidget& window)
{
    const QWindow* handle = window.windowHandle();
    if (!handle)
        return {};
    // Qt gives the frame in the window's own pixels, each side rounded: at
    // 1.5 or 2 device pixels each that is a pixel off here and there.
    xcb_connection_t* connection = X11Connection();
    if (connection) {
        const auto id = xcb_window_t(handle->winId());
        const QList<uint32_t> extents = Cardinals(
            connection, id, InternAtom(connection, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 4);
        // left, right, top, bottom
        if (extents.size() == 4)
            return QMargins(int(extents[0]), int(extents[2]), int(extents[1]), int(extents[3]));
    }
    const QMargins frame = handle->frameMargins();
    const qreal scale = handle->devicePixelRatio();
    const QMargins frameWindow(qRound(frame.left() * scale), qRound(frame.top() * scale),
        qRound(frame.right() * scale), qRound(frame.bottom() * scale));
    if (!connection)
        return frameWindow;
    const int shadow = ShadowInFrameWindow(connection, xcb_window_t(handle->winId()));
    return frameWindow - QMargins(shadow, shadow, shadow, shadow);
}

QMargins FrameMargins(const QWidget& window)
{
    // Not Qt's: it reads the frame anew only after some events of its own.
    const QMargins device = DeviceFrameMargins(window);
    const qreal scale = window.windowHandle() ? window.windowHandle()->devicePixelRatio() : 1.0;
    return { qRound(device.left() / scale), qRound(device.top() / scale),
        qRound(device.right() / scale), qRound(device.bottom() / scale) };
}

QMargins LastSeenFrame() { return g_lastSeenFrame; }

std::optional<QSize> ClientAreaWithin(QSize outer, QMargins frame, qreal scale, QSize least)
{
    const QSize client = InDevicePixels(outer, scale).shrunkBy(frame);
    if (client.width() < least.width() * scale || client.height() < least.height() * scale)
        return std::nullopt;
    return client;
}

FrameWatcher::FrameWatcher(QWidget& window, Changed changed)
    : QObject(&window)
    , m_window(&window)
    , m_changed(std::move(changed))
{
    window.installEventFilter(this);
    if (QWindow* handle = window.windowHandle())
        handle->installEventFilter(this);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

FrameWatcher::~FrameWatcher()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

bool FrameWatcher::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
        // The native window exists from here on; it tells when it is mapped.
        if (watched == m_window && m_window->windowHandle())
            m_window->windowHandle()->installEventFilter(this);
        break;
    case QEvent::Expose:
    case QEvent::Move:
    case QEvent::Resize:
        CheckSoon();
        break;
    default:
        break;
    }
    return false;
}

bool FrameWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !m_window || !m_window->windowHandle())
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The window manager announces its frame in a property of our window.
    if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (property->window == m_window->windowHandle()->winId())
            CheckSoon();
    }
    return false;
}

void FrameWatcher::CheckSoon()
{
    // Qt reads the frame anew only after it has seen the event itself.
    if (m_checkQueued)
        return;
    m_checkQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_checkQueued = false;
        Check();
    });
}

void FrameWatcher::Check()
{
    // Before the window is mapped there is no frame to ask about.
    if (!m_window || !m_window->isVisible() || !m_window->windowHandle()
        || !m_window->windowHandle()->isExposed())
        return;
    const QMargins now = DeviceFrameMargins(*m_window);
    if (now == m_frame && m_checked)
        return;
    m_frame = now;
    m_checked = true;
    g_lastSeenFrame = FrameMargins(*m_window);
    if (m_changed)
        m_changed(now);
}
