#include "Forms.h"

#include "Application.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>
#include <QWindow>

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

QMargins FrameMargins(const QWidget& window)
{
    // The native window's: the widget's own frame geometry follows only
    // when the window next moves or is resized.
    if (const QWindow* handle = window.windowHandle())
        return handle->frameMargins();
    return {};
}

QMargins LastSeenFrame() { return g_lastSeenFrame; }

FrameWatcher::FrameWatcher(QWidget& window, QMargins assumed, Changed changed)
    : QObject(&window)
    , m_window(&window)
    , m_frame(assumed)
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
    const QMargins now = FrameMargins(*m_window);
    if (now == m_frame && m_checked)
        return;
    const QMargins before = std::exchange(m_frame, now);
    m_checked = true;
    g_lastSeenFrame = now;
    if (m_changed)
        m_changed(before, now);
}

TForm::TForm(const TFormLayout& layout)
    : QWidget(nullptr)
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
        setWindowFlags(
            Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        setFixedSize(client);
    } else {
        setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
            | Qt::WindowCloseButtonHint);
        resize(client);
    }
    // Top-level move() places the outer frame, as a stored layout means it.
    move(layout.left, layout.top);

    // An outer size holds whatever frame the window manager draws: the client
    // area gives what the frame takes more than assumed, and again whenever
    // the frame changes. A size the user chose is kept the same way.
    if (layout.sizeOf == TFormSizeOf::Outer) {
        m_frameWatcher
            = new FrameWatcher(*this, kAssumedFrame, [this](QMargins before, QMargins now) {
                  if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
                      return;
                  const QSize grown = size().grownBy(before).shrunkBy(now);
                  if (maximumSize() == minimumSize())
                      setFixedSize(grown);
                  else
                      resize(grown);
              });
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

void TForm::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (Application && Application->MainForm() == this)
        Application->Terminate();
}
