#include "platform/forms/QtStart.h"

#include "platform/forms/ApplicationTexts.h"

#include <QFileInfo>
#include <QList>

#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// Without a window system Qt ends the process with abort() after several
// lines of its own. Whoever starts a desktop program there gets one line
// and status 1 instead; what Qt said on a good start is passed on after it.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};
QList<HeldMessage>* g_heldMessages = nullptr;
QString g_startingProgram;

void HoldStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtFatalMsg) {
        if (g_heldMessages)
            g_heldMessages->push_back({ type, context.category ? context.category : "", text });
        return;
    }
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray line
        = (g_startingProgram + QStringLiteral(": keine grafische Anzeige erreichbar (")
            + (display.isEmpty() ? QStringLiteral("DISPLAY ist nicht gesetzt")
                                 : QStringLiteral("DISPLAY=") + QString::fromLocal8Bit(display))
            + QStringLiteral(")\n"))
              .toLocal8Bit();
    (void)!write(STDERR_FILENO, line.constData(), static_cast<std::size_t>(line.size()));
    _exit(1);
}

bool XServerAnswers()
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

// On X, Qt hands a window's pixels over through shared memory and, before it
// paints into a region the X server may still be reading, waits for a reply
// from the server: a round trip per repaint, stalling every socket
// notification behind it. Our windows are a few thousand pixels; sending
// them over the connection costs less and waits for nothing.
} // namespace

WindowSystemEnvironment CurrentWindowSystemEnvironment()
{
    return {
        .platformChosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"),
        .waylandDisplay = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"),
        .waylandSession = qgetenv("XDG_SESSION_TYPE") == "wayland",
        .display = !qEnvironmentVariableIsEmpty("DISPLAY"),
    };
}

QByteArray PreferredPlatform(
    const WindowSystemEnvironment& environment, const std::function<bool()>& xServerAnswers)
{
    // Qt 6 tries Wayland first wherever either says Wayland, and without
    // its plugin it warns before it falls back to X.
    const bool qtWouldTryWayland = environment.waylandDisplay || environment.waylandSession;
    if (environment.platformChosen || !qtWouldTryWayland || !environment.display)
        return {};
    return xServerAnswers() ? QByteArrayLiteral("xcb") : QByteArray();
}

std::unique_ptr<QApplication> StartQt(const std::function<std::unique_ptr<QApplication>()>& create)
{
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    if (const QByteArray platform
        = PreferredPlatform(CurrentWindowSystemEnvironment(), XServerAnswers);
        !platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
    // Named like its windows, also when started through a link.
    g_startingProgram
        = ApplicationTitleFromPath(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    QList<HeldMessage> held;
    g_heldMessages = &held;
    const QtMessageHandler previous = qInstallMessageHandler(HoldStartupMessage);
    auto application = create();
    qInstallMessageHandler(previous);
    g_heldMessages = nullptr;
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
        qt_message_output(message.type, context, message.text);
    }
    return application;
}
