#include "platform/forms/Forms.h"

#include "platform/base/EventDelivery.h"
#include "platform/forms/X11Properties.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QWindow>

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

// Qt asks the window manager for sizes in steps of its own pixel, counted
// from a base of its choosing (WM_NORMAL_HINTS); window managers round any
// other size down to a step. The base is moved so that `size` is one.
void AllowSizeInSteps(xcb_connection_t* connection, xcb_window_t window, QSize size)
{
    // WM_SIZE_HINTS: flags, 4 unused, minimum, maximum, increment, 2
    // aspects, base, gravity; each width before height.
    enum : uint32_t { kFlags = 0, kIncrement = 9, kBase = 15, kFields = 18 };
    enum : uint32_t { kResizeIncrement = 64, kBaseSize = 256 };
    QList<uint32_t> hints
        = Cardinals(connection, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, kFields);
    if (hints.size() != kFields || (hints[kFlags] & kResizeIncrement) == 0)
        return;
    const auto stepped
        = [](int length, uint32_t step) { return step > 1 ? uint32_t(length % int(step)) : 0u; };
    hints[kFlags] |= kBaseSize;
    hints[kBase] = stepped(size.width(), hints[kIncrement]);
    hints[kBase + 1] = stepped(size.height(), hints[kIncrement + 1]);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
        XCB_ATOM_WM_SIZE_HINTS, 32, kFields, hints.constData());
}

// Qt asks for the resize function and resize handles (_MOTIF_WM_HINTS) of
// every window with a border, fixed in size or not; icewm goes by that and
// offers to resize a window whose size cannot change. Both are taken out.
void AskWithoutResizing(xcb_connection_t* connection, xcb_window_t window)
{
    // flags, functions, decorations, input mode, status. The flags say
    // which of the two are given; in each, the value 1 means all but those
    // set.
    enum : uint32_t { kFlags = 0, kFunctions = 1, kDecorations = 2, kFields = 5 };
    enum : uint32_t { kFunctionsGiven = 1, kDecorationsGiven = 2 };
    enum : uint32_t { kAll = 1, kResize = 2, kResizeHandles = 4 };
    const xcb_atom_t hints = InternAtom(connection, "_MOTIF_WM_HINTS");
    QList<uint32_t> values = Cardinals(connection, window, hints, hints, kFields);
    if (values.size() != kFields)
        return;
    const auto without
        = [](uint32_t bits, uint32_t bit) { return (bits & kAll) ? bits | bit : bits & ~bit; };
    if (values[kFlags] & kFunctionsGiven)
        values[kFunctions] = without(values[kFunctions], kResize);
    if (values[kFlags] & kDecorationsGiven)
        values[kDecorations] = without(values[kDecorations], kResizeHandles);
    xcb_change_property(
        connection, XCB_PROP_MODE_REPLACE, window, hints, hints, 32, kFields, values.constData());
    xcb_flush(connection);
}

} // namespace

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
    const qreal scale = handle->devicePixelRatio();
    std::optional<QSize> client;
    QSize own;
    if (m_layout.sizeOf == TFormSizeOf::Outer) {
        const QSize outer(m_layout.width, m_layout.height);
        const QRect controls = childrenRect();
        const QSize least(controls.right() + 1, controls.bottom() + 1);
        client = ClientAreaWithin(outer, deviceFrame, scale, least)
                     .value_or(InDevicePixels(outer.shrunkBy(kAssumedFrame), scale));
        own = QSize(qRound(client->width() / scale), qRound(client->height() / scale));
        handle->resize(own);
    }
    // The frame's place, not the client area's, and last: every resize
    // tells the window manager that the position given is the client
    // area's (gravity Static in WM_NORMAL_HINTS), which KWin honours.
    handle->setFramePosition(QPoint(m_layout.left, m_layout.top));
    // Qt sizes a window in its own pixels, so at 1.5 or 2 device pixels
    // each only some device sizes are reachable through it; X takes any.
    // The size alone, so that the frame stays where it was put.
    xcb_connection_t* connection = X11Connection();
    if (client && connection && InDevicePixels(own, scale) != *client) {
        const auto window = xcb_window_t(handle->winId());
        AllowSizeInSteps(connection, window, *client);
        const uint32_t size[] = { uint32_t(client->width()), uint32_t(client->height()) };
        xcb_configure_window(
            connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(connection);
    }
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

void TForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The native window exists and is not mapped yet: what the window
    // manager reads when it takes the window on is still ours to set.
    xcb_connection_t* connection = X11Connection();
    if (m_layout.border == TFormBorderStyle::ToolWindow && connection && windowHandle())
        AskWithoutResizing(connection, xcb_window_t(windowHandle()->winId()));
}

void TForm::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (OnClosed)
        OnClosed();
}

void TForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange
        || m_layout.border != TFormBorderStyle::ToolWindow
        || !(windowState() & Qt::WindowMaximized))
        return;
    // A window of fixed size is never maximised; on X leaving the state is
    // all it takes. A Wayland compositor may maximise it all the same (Qt's
    // own title bar offers it, weston has a shortcut for it), and by the
    // time the window hears of it, Qt has acknowledged the maximised state,
    // whose size it cannot take. weston ends a client whose next frame is
    // not that size, and does not answer a request to leave the state
    // before such a frame. The window comes back in the normal state
    // instead, as a new one, before it draws again.
    setWindowState(windowState() & ~Qt::WindowMaximized);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        hide();
        show();
    }
}
