#include "Forms.h"

#include "Application.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <string_view>
#include <utility>

#include <xcb/xcb.h>

namespace {

void SubstituteLayoutFont()
{
    // The layouts are measured in a font that Linux lacks; these come
    // closest to its widths, so that captions fit their controls.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
        { QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
            QStringLiteral("DejaVu Sans") });
}

QMargins g_lastSeenFrame = kAssumedFrame;

} // namespace

QMargins DeviceFrameMargins(const QWidget& window)
{
    const QWindow* handle = window.windowHandle();
    if (!handle)
        return {};
    // Qt gives the frame in the window's own pixels, each side rounded: at
    // 1.5 or 2 device pixels each that is a pixel off here and there.
    const auto* x11 = QGuiApplication::platformName() == QLatin1String("xcb")
        ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
        : nullptr;
    if (xcb_connection_t* connection = x11 ? x11->connection() : nullptr) {
        static const xcb_atom_t extents = [connection] {
            constexpr std::string_view name = "_NET_FRAME_EXTENTS";
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection,
                xcb_intern_atom(connection, 0, uint16_t(name.size()), name.data()), nullptr);
            const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            free(reply);
            return atom;
        }();
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection,
            xcb_get_property(
                connection, 0, xcb_window_t(handle->winId()), extents, XCB_ATOM_CARDINAL, 0, 4),
            nullptr);
        std::optional<QMargins> reported;
        if (reply && reply->format == 32 && reply->value_len == 4) {
            const auto* value = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            // left, right, top, bottom
            reported = QMargins(int(value[0]), int(value[2]), int(value[1]), int(value[3]));
        }
        free(reply);
        if (reported)
            return *reported;
    }
    const QMargins frame = handle->frameMargins();
    const qreal scale = handle->devicePixelRatio();
    return { qRound(frame.left() * scale), qRound(frame.top() * scale),
        qRound(frame.right() * scale), qRound(frame.bottom() * scale) };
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
    const auto device = [scale](int length) { return qRound(length * scale); };
    // Not every device length is one of the window's own: at 1.5 they go
    // 0, 2, 3, 5, 6 ... The nearest will do where the exact one is not.
    const auto own = [&](int deviceLength) {
        int best = qRound(deviceLength / scale);
        for (const int other : { best - 1, best + 1 }) {
            if (qAbs(device(other) - deviceLength) < qAbs(device(best) - deviceLength))
                best = other;
        }
        return best;
    };
    const QSize client(own(device(outer.width()) - frame.left() - frame.right()),
        own(device(outer.height()) - frame.top() - frame.bottom()));
    if (client.width() < least.width() || client.height() < least.height())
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

TForm::TForm(const TFormLayout& layout)
    : QWidget(nullptr)
    , m_layout(layout)
{
    static const bool substituted = (SubstituteLayoutFont(), true);
    Q_UNUSED(substituted);
    setWindowTitle(layout.caption);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);
    setPalette(QPalette(palette().color(QPalette::Button)));
    setAutoFillBackground(true);

    QSize client(layout.width, layout.height);
    if (layout.sizeOf == TFormSizeOf::Outer)
        client = client.shrunkBy(kAssumedFrame);
    if (layout.border == TFormBorderStyle::ToolWindow) {
        // A window of the normal kind: window managers neither focus nor
        // list a utility window (GNOME leaves it out of the dash and
        // Alt-Tab and stacks it under the active one). What it may keep
        // of the tool window: a caption with a close button only (Motif
        // hints) and a fixed size.
        setWindowFlags(
            Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        setFixedSize(client);
    } else {
        setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
            | Qt::WindowCloseButtonHint);
        resize(client);
    }
    // Before the window exists, a top-level move() places the outer frame,
    // as a stored layout means it; Qt tells the window manager so (gravity
    // NorthWest in WM_NORMAL_HINTS).
    move(layout.left, layout.top);

    // Once the window manager has said what its frame is, the frame is put
    // where the layout has it, and an outer size gets the client area that
    // the frame leaves, again whenever the frame changes.
    m_frameWatcher = new FrameWatcher(*this, [this](QMargins frame) { FitToFrame(frame); });
}

void TForm::FitToFrame(QMargins deviceFrame)
{
    QWindow* handle = windowHandle();
    if (!handle || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    if (m_layout.sizeOf == TFormSizeOf::Outer) {
        const QSize outer(m_layout.width, m_layout.height);
        const QRect controls = childrenRect();
        const QSize least(controls.right() + 1, controls.bottom() + 1);
        handle->resize(ClientAreaWithin(outer, deviceFrame, handle->devicePixelRatio(), least)
                           .value_or(outer.shrunkBy(kAssumedFrame)));
    }
    // The frame's place, not the client area's, and last: every resize
    // tells the window manager that the position given is the client
    // area's (gravity Static in WM_NORMAL_HINTS), which KWin honours.
    handle->setFramePosition(QPoint(m_layout.left, m_layout.top));
}

TForm::~TForm() = default;

void TForm::DoCreate()
{
    if (OnCreate)
        DeliverEvent(OnCreate);
}

void TForm::DestroyForm()
{
    if (OnDestroy)
        DeliverEvent(OnDestroy);
    delete this;
}

void TForm::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (Application && Application->MainForm() == this)
        Application->Terminate();
}
