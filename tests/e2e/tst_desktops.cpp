// The real programs on the desktops people use, each started afresh in an
// X server of its own by tests/support/with-desktop.sh: where the Server's
// frame lands, whether the Client can be found and reached, where a box
// opens, that closing ends each with status 0, and that the Client on
// Wayland itself lives through being maximised.
#include "common/CodeWordLink.h"
#include "tests/fixture/ProgramUnderTest.h"
#include "tests/support/OutsideClient.h"
#include "tests/support/TestPeer.h"
#include "tests/support/XServerView.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>
#include <functional>
#include <memory>

namespace {

// The layouts' pixels at 96 dpi.
const QRect kServerFrame(192, 103, 178, 97);

QRect Scaled(const QRect& rect, double scale)
{
    return QRect(qRound(rect.x() * scale), qRound(rect.y() * scale), qRound(rect.width() * scale),
        qRound(rect.height() * scale));
}

// One desktop of the test's own, up while its script waits on its input:
// closing that (or the test ending in any way) takes it all down.
class Desktop {
public:
    bool Start(const QString& name, int dpi)
    {
        // The command tells the desktop's variables, then waits.
        const QString report
            = "for name in DISPLAY XAUTHORITY WAYLAND_DISPLAY XDG_RUNTIME_DIR "
              "WESTON_OUTPUT_DISPLAY DBUS_SESSION_BUS_ADDRESS LPT_DESKTOP_LOGS; do "
              "eval \"echo $name=\\${$name-}\"; done; "
              "echo up; exec cat >/dev/null";
        m_script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_script.start(
            WITH_DESKTOP, { "--dpi", QString::number(dpi), name, "--", "sh", "-c", report });
        QByteArray seen;
        while (!seen.endsWith("up\n")) {
            if (!m_script.waitForReadyRead(60000)) {
                qWarning("the desktop %s did not start", qPrintable(name));
                return false;
            }
            seen += m_script.readAllStandardOutput();
        }
        for (const QByteArray& line : seen.split('\n')) {
            const qsizetype equals = line.indexOf('=');
            if (equals > 0 && equals + 1 < line.size())
                m_variables.insert(
                    QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
        }
        // The desktop's own, not the session's programs'.
        m_logs = m_variables.take("LPT_DESKTOP_LOGS");
        // An X server that wants a cookie (GNOME Shell's Xwayland) names
        // its file; the view's connection reads it from the environment.
        if (m_variables.contains("XAUTHORITY"))
            qputenv("XAUTHORITY", m_variables.value("XAUTHORITY").toLocal8Bit());
        else
            qunsetenv("XAUTHORITY");
        m_view = std::make_unique<XServerView>(Display());
        return m_view->IsOpen();
    }

    ~Desktop()
    {
        m_view.reset();
        m_script.closeWriteChannel();
        if (!m_script.waitForFinished(30000))
            m_script.kill();
        m_script.waitForFinished(5000);
    }

    QByteArray Display() const { return m_variables.value("DISPLAY").toUtf8(); }
    QString Variable(const QString& name) const { return m_variables.value(name); }
    const XServerView& View() const { return *m_view; }

    // For a failure (longer than QTest keeps of a message): every window
    // there is, and what the X server, the bus and the window manager said.
    QByteArray Explained() const
    {
        QByteArray text = m_view->Windows().toUtf8();
        for (const QFileInfo& log : QDir(m_logs).entryInfoList({ "*.log" }, QDir::Files)) {
            QFile file(log.filePath());
            if (file.open(QIODevice::ReadOnly))
                text += "---- " + log.fileName().toUtf8() + "\n" + file.readAll().right(4000);
        }
        return text;
    }

    // The window titled title of a program, once it is there; if it never
    // comes, what there is instead is told.
    xcb_window_t WaitForWindow(const QString& title, const QProcess& program) const
    {
        xcb_window_t window = XCB_NONE;
        if (QTest::qWaitFor(
                [&] {
                    return (
                        window = m_view->Managed(title, program.processId()).value(0, XCB_NONE));
                },
                20000))
            return window;
        qWarning("%s", Explained().constData());
        return XCB_NONE;
    }

    // What a program started from this desktop's session finds: no Qt
    // platform chosen, as a user's session has none.
    QProcessEnvironment Environment(QProcessEnvironment base) const
    {
        for (const char* name :
            { "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "SESSION_MANAGER", "XAUTHORITY" })
            base.remove(name);
        for (auto it = m_variables.begin(); it != m_variables.end(); ++it)
            base.insert(it.key(), it.value());
        return base;
    }

private:
    QProcess m_script;
    QHash<QString, QString> m_variables;
    QString m_logs;
    std::unique_ptr<XServerView> m_view;
};

// What the session gave a program it started.
QProcessEnvironment EnvironmentOf(qint64 pid)
{
    QProcessEnvironment environment;
    QFile file(QString("/proc/%1/environ").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return environment;
    for (const QByteArray& entry : file.readAll().split('\0')) {
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0)
            environment.insert(QString::fromLocal8Bit(entry.left(equals)),
                QString::fromLocal8Bit(entry.mid(equals + 1)));
    }
    return environment;
}

// Every process of program that this test's session started: those that
// write to its record.
int ProcessesWriting(const QString& record, const QString& program)
{
    int count = 0;
    const QString wanted = QFileInfo(program).canonicalFilePath();
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        if (pid.toLongLong() <= 0
            || QFileInfo("/proc/" + pid + "/exe").canonicalFilePath() != wanted)
            continue;
        if (EnvironmentOf(pid.toLongLong()).value("LPT_IO_RECORD") == record)
            ++count;
    }
    return count;
}

// xfce4-session's state: 1 once it has started everything of a login.
QString XfceSessionState(const QProcessEnvironment& session)
{
    QProcess call;
    call.setProcessEnvironment(session);
    call.start("dbus-send",
        { "--session", "--print-reply=literal", "--dest=org.xfce.SessionManager",
            "/org/xfce/SessionManager", "org.xfce.Session.Manager.GetState" });
    call.waitForFinished(5000);
    return QString::fromUtf8(call.readAllStandardOutput()).simplified();
}

// Whether xfce4-session has started everything of a login within timeout
// ms, asked four times a second: each question is a process of its own.
bool XfceSessionIdleWithin(const QProcessEnvironment& session, int timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (XfceSessionState(session) != QLatin1String("uint32 1")) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(250);
    }
    return true;
}

// A whole desktop session, with all it starts: a process group of its own,
// ended with the test should the session not end itself.
class SessionGroup : public QProcess {
public:
    ~SessionGroup()
    {
        if (state() == QProcess::NotRunning)
            return;
        ::kill(-pid_t(processId()), SIGTERM);
        if (!waitForFinished(10000))
            ::kill(-pid_t(processId()), SIGKILL);
        waitForFinished(5000);
    }
    void Start(const QStringList& command) { start("setsid", command); }
};

// Where weston shows the window titled title, title bar included, as its
// scene graph says (weston started with --debug); null while it shows none.
QRect WestonWindow(const Desktop& weston, const QString& title)
{
    QProcess dump;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR" })
        environment.insert(name, weston.Variable(name));
    dump.setProcessEnvironment(environment);
    dump.start("weston-debug", { "scene-graph" });
    if (!dump.waitForFinished(10000))
        return {};
    const QString graph = QString::fromUtf8(dump.readAllStandardOutput());
    const QRegularExpression view("top-level window '" + QRegularExpression::escape(title)
        + "'.*\\n\\s*position: \\((-?\\d+), (-?\\d+)\\) -> \\((-?\\d+), (-?\\d+)\\)");
    const QRegularExpressionMatch match = view.match(graph);
    if (!match.hasMatch())
        return {};
    const auto at = [&](int i) { return match.captured(i).toInt(); };
    return QRect(QPoint(at(1), at(2)), QPoint(at(3) - 1, at(4) - 1));
}

// Input to weston through the X server that shows its output, as a user's
// pointer and keyboard give it.
bool WestonInput(const Desktop& weston, const QStringList& xdotool)
{
    QProcess input;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", weston.Variable("WESTON_OUTPUT_DISPLAY"));
    input.setProcessEnvironment(environment);
    input.start("xdotool", xdotool);
    return input.waitForFinished(10000) && input.exitCode() == 0;
}

// Whether a frame that a client asked to be told of after `from` in its
// protocol log (WAYLAND_DEBUG) has been shown: the compositor took what it
// drew.
bool FrameShownSince(const QString& log, qsizetype from)
{
    static const QRegularExpression asked(
        "-> wl_surface@\\d+\\.frame\\(new id wl_callback@(\\d+)\\)");
    for (QRegularExpressionMatchIterator frames = asked.globalMatch(log, from); frames.hasNext();) {
        const QRegularExpressionMatch frame = frames.next();
        if (log.indexOf("wl_callback@" + frame.captured(1) + ".done(", frame.capturedEnd()) >= 0)
            return true;
    }
    return false;
}

// The buttons of Qt's own title bar on Wayland (Debian 12's Qt 6.4): 18
// pixels square in a 30-pixel bar, 5 apart, the close button 8 from the
// right edge.
QPoint TitleBarButton(const QRect& window, int fromTheRight)
{
    return QPoint(
        window.right() + 1 - 8 - 18 * fromTheRight - 5 * (fromTheRight - 1) + 9, window.top() + 15);
}

int ExitCode(QProcess& program)
{
    if (!program.waitForFinished(10000))
        return -1;
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -2;
}

} // namespace

class DesktopsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void programsOnEachDesktop_data();
    void programsOnEachDesktop();
    void xfceSessionKeepsOneServer();
    void clientOnWaylandSurvivesMaximising_data();
    void clientOnWaylandSurvivesMaximising();

private:
    QTemporaryDir m_dir;
    ProgramUnderTest m_server;
    ProgramUnderTest m_client;
};

void DesktopsTest::initTestCase() { QVERIFY(m_dir.isValid()); }

void DesktopsTest::cleanup()
{
    m_client.Stop();
    m_server.Stop();
}

void DesktopsTest::programsOnEachDesktop_data()
{
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("scaleFactor"); // QT_SCALE_FACTOR, if any
    QTest::addColumn<double>("scale");
    // What a frame window holds round the frame drawn, where the window
    // manager reports no extents: weston's shadow, 32 pixels each side.
    QTest::addColumn<int>("shadow");

    for (const char* desktop : { "openbox", "xfwm4", "mutter", "kwin", "metacity" })
        QTest::newRow(desktop) << desktop << 96 << QString() << 1.0 << 0;
    QTest::newRow("weston") << "weston" << 96 << QString() << 1.0 << 32;
    for (const char* desktop : { "fluxbox", "icewm" })
        QTest::newRow(desktop) << desktop << 96 << QString() << 1.0 << 0;
    // The programs on KWin's Xwayland, as in a Plasma session on Wayland.
    QTest::newRow("kwin-wayland") << "kwin-wayland" << 96 << QString() << 1.0 << 0;
    QTest::newRow("gnome") << "gnome" << 96 << QString() << 1.0 << 0;
    QTest::newRow("openbox, QT_SCALE_FACTOR=2") << "openbox" << 96 << "2" << 2.0 << 0;
    QTest::newRow("openbox, QT_SCALE_FACTOR=1.5") << "openbox" << 96 << "1.5" << 1.5 << 0;
    QTest::newRow("xfwm4, Xft.dpi 192") << "xfwm4" << 192 << QString() << 2.0 << 0;
}

void DesktopsTest::programsOnEachDesktop()
{
    QFETCH(QString, desktop);
    QFETCH(int, dpi);
    QFETCH(QString, scaleFactor);
    QFETCH(double, scale);
    QFETCH(int, shadow);

    Desktop session;
    QVERIFY(session.Start(desktop, dpi));
    const XServerView& view = session.View();
    QProcessEnvironment environment
        = session.Environment(RecordingPortEnvironment(m_dir.filePath("calls.txt")));
    if (!scaleFactor.isEmpty())
        environment.insert("QT_SCALE_FACTOR", scaleFactor);

    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.setProcessEnvironment(environment);
    m_server.start(SERVER_BINARY, {});
    const xcb_window_t server = session.WaitForWindow("Server LPT", m_server);
    QVERIFY2(server, "no window \"Server LPT\": " + m_server.readAll());
    // The layout's outer frame, whatever the window manager draws inside it.
    const QRect frame = Scaled(kServerFrame, scale);
    const auto drawn = [&](xcb_window_t window) {
        return view.OuterFrame(window).marginsRemoved(QMargins(shadow, shadow, shadow, shadow));
    };
    QTRY_COMPARE_WITH_TIMEOUT(drawn(server), frame, 10000);

    m_client.setProcessChannelMode(QProcess::MergedChannels);
    m_client.setProcessEnvironment(environment);
    m_client.start(CLIENT_BINARY, {});
    const xcb_window_t client = session.WaitForWindow("Client LPT", m_client);
    QVERIFY2(client, "no window \"Client LPT\": " + m_client.readAll());
    // Opened over the Server, it is where the user looks: focused, on top,
    // and a window that taskbars and Alt-Tab list.
    QTRY_COMPARE_WITH_TIMEOUT(view.ActiveWindow(), client, 10000);
    QTRY_COMPARE(view.TopLevel(view.TopmostOver(view.OuterFrame(client))), view.TopLevel(client));
    const QList<QByteArray> state = view.AtomNames(client, "_NET_WM_STATE");
    QVERIFY2(!state.contains("_NET_WM_STATE_SKIP_TASKBAR"), state.join(' '));
    QVERIFY2(!state.contains("_NET_WM_STATE_SKIP_PAGER"), state.join(' '));
    const QList<QByteArray> type = view.AtomNames(client, "_NET_WM_WINDOW_TYPE");
    QCOMPARE(type.value(0), QByteArray("_NET_WM_WINDOW_TYPE_NORMAL"));
    // Fixed size with a close button only: asked for, and granted where the
    // window manager says what it allows (minimising is its own to offer).
    constexpr quint32 kMinimize[] = { 8, 32 }, kMaximize[] = { 16, 64 }, kResize[] = { 2, 4 };
    QVERIFY(view.AsksWithout(client, kMinimize[0], kMinimize[1]));
    QVERIFY(view.AsksWithout(client, kMaximize[0], kMaximize[1]));
    QVERIFY(view.AsksWithout(client, kResize[0], kResize[1]));
    if (view.ReportsAllowedActions(client)) {
        const QList<QByteArray> allowed = view.AtomNames(client, "_NET_WM_ALLOWED_ACTIONS");
        for (const char* action : { "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                 "_NET_WM_ACTION_RESIZE" })
            QVERIFY2(!allowed.contains(action), qPrintable(action + (" in " + allowed.join(' '))));
        QVERIFY2(allowed.contains("_NET_WM_ACTION_CLOSE"), allowed.join(' '));
    }

    // A rejected word's box belongs to the Server, above its windows
    // (transient for the program's leader window, which every window
    // manager here takes as all of them: the Server's window and any other
    // box), and opens where boxes open: centred in what the panels leave of
    // the screen (GNOME Shell's top bar, fluxbox's toolbar, icewm's taskbar).
    QTRY_VERIFY(TestPeer::Connect(CODE_WORD_PORT).IsOpen());
    QVERIFY(SendWith("socat", "kein Wort"));
    xcb_window_t box = XCB_NONE;
    QTRY_VERIFY_WITH_TIMEOUT(
        (box = view.Managed("Server", m_server.processId()).value(0, XCB_NONE)), 10000);
    QVERIFY(view.ClientLeader(server) != XCB_NONE);
    QCOMPARE(view.TransientFor(box), view.ClientLeader(server));
    const QRect workArea = view.WorkArea();
    const int near = qCeil(4 * scale);
    QRect boxFrame;
    QTRY_VERIFY2_WITH_TIMEOUT(
        ((boxFrame = view.OuterFrame(box)).center() - workArea.center()).manhattanLength() <= near,
        qPrintable("box " + Describe(boxFrame) + " in the work area " + Describe(workArea)), 10000);
    view.Close(box);
    QTRY_VERIFY(view.Managed("Server", m_server.processId()).isEmpty());

    view.Close(client);
    QCOMPARE(ExitCode(m_client), 0);
    // Nothing else happened to the Server's frame meanwhile.
    QCOMPARE(drawn(server), frame);
    view.Close(server);
    QCOMPARE(ExitCode(m_server), 0);
    const QByteArray output = m_server.readAll() + m_client.readAll();
    QVERIFY2(!output.contains("Could not find the Qt platform plugin"), output.constData());

    // Started again, the Server gets the same frame: nothing that the
    // window manager kept of its first window counts (fluxbox was seen
    // putting the frame at 191, 83 from the second start on).
    m_server.start(SERVER_BINARY, {});
    const xcb_window_t again = session.WaitForWindow("Server LPT", m_server);
    QVERIFY2(again, "no window \"Server LPT\" at the second start: " + m_server.readAll());
    QTRY_COMPARE_WITH_TIMEOUT(drawn(again), frame, 10000);
    view.Close(again);
    QCOMPARE(ExitCode(m_server), 0);
}

void DesktopsTest::xfceSessionKeepsOneServer()
{
    // One X server for every login, as a display manager keeps it: the
    // saved session is the display's.
    Desktop display;
    QVERIFY(display.Start("none", 96));
    const XServerView& view = display.View();
    // A user's own home, whose session starts the Server at every login.
    const QString home = m_dir.filePath("home");
    QVERIFY(QDir().mkpath(home + "/.config/autostart"));
    QFile entry(home + "/.config/autostart/lpt-server.desktop");
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=LPT-Server\nExec=" SERVER_BINARY "\n");
    entry.close();
    // No ssh-agent or gpg-agent: the session would start them at each
    // login, and they outlive it.
    const QString settings = home + "/.config/xfce4/xfconf/xfce-perchannel-xml";
    QVERIFY(QDir().mkpath(settings));
    QFile agents(settings + "/xfce4-session.xml");
    QVERIFY(agents.open(QIODevice::WriteOnly));
    agents.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<channel name=\"xfce4-session\" version=\"1.0\">\n"
                 "  <property name=\"startup\" type=\"empty\">\n"
                 "    <property name=\"ssh-agent\" type=\"empty\">\n"
                 "      <property name=\"enabled\" type=\"bool\" value=\"false\"/>\n"
                 "    </property>\n"
                 "    <property name=\"gpg-agent\" type=\"empty\">\n"
                 "      <property name=\"enabled\" type=\"bool\" value=\"false\"/>\n"
                 "    </property>\n"
                 "  </property>\n"
                 "</channel>\n");
    agents.close();
    const QString record = m_dir.filePath("session-calls.txt");
    QProcessEnvironment environment = display.Environment(RecordingPortEnvironment(record));
    for (const char* name : { "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
             "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_DIRS", "XDG_RUNTIME_DIR" })
        environment.remove(name);
    environment.insert("HOME", home);

    for (int login = 1; login <= 4; ++login) {
        const QByteArray when = "login " + QByteArray::number(login);
        qInfo("%s", when.constData());
        SessionGroup session;
        session.setProcessChannelMode(QProcess::MergedChannels);
        session.setProcessEnvironment(environment);
        // The session's bus, where its manager tells how far it has come.
        const QString busFile = m_dir.filePath("bus-" + QString::number(login));
        session.Start({ "dbus-run-session", "--", "sh", "-c",
            "echo \"$DBUS_SESSION_BUS_ADDRESS\" >\"$0\"; exec startxfce4", busFile });
        QVERIFY2(session.waitForStarted(), when);
        // What the session said, should this login fail.
        const auto tell = qScopeGuard([&] {
            if (QTest::currentTestFailed())
                qWarning(
                    "%s, the session said:\n%s", when.constData(), session.readAll().constData());
        });
        QProcessEnvironment onBus = environment;
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(busFile).size() > 0, 30000);
        QFile address(busFile);
        QVERIFY(address.open(QIODevice::ReadOnly));
        onBus.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(address.readAll().trimmed()));
        // Its manager starts the autostart entries, the Server's among them,
        // once it has started the rest of the login: at the first, the
        // failsafe session's clients one after the other, each given seconds
        // to register. That goes at the pace the machine allows, and it
        // says when it is done: idle from then on.
        QVERIFY2(XfceSessionIdleWithin(onBus, 150000), when + ": the session was still starting");
        xcb_window_t server = XCB_NONE;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (server = view.Managed("Server LPT").value(0, XCB_NONE)), when, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(view.OuterFrame(server), kServerFrame, 10000);
        const QProcessEnvironment inSession = EnvironmentOf(view.Pid(server));
        QVERIFY2(view.Managed("Server LPT").size() == 1, when);
        QCOMPARE(ProcessesWriting(record, SERVER_BINARY), 1);
        QCOMPARE(view.OuterFrame(server), kServerFrame);
        QProcess logout;
        logout.setProcessEnvironment(inSession);
        logout.start("xfce4-session-logout", { "--logout" });
        QVERIFY2(logout.waitForFinished(10000) && logout.exitCode() == 0,
            when + logout.readAllStandardError());
        QVERIFY2(session.waitForFinished(60000), when + session.readAll());
        QTRY_VERIFY_WITH_TIMEOUT(view.Managed("Server LPT").isEmpty(), 10000);
        // The logout's Server may still be ending after its window went.
        QTRY_COMPARE_WITH_TIMEOUT(ProcessesWriting(record, SERVER_BINARY), 0, 10000);
    }
}

void DesktopsTest::clientOnWaylandSurvivesMaximising_data()
{
    // How each maximise request comes: a press on the button in Qt's own
    // title bar, or weston's shortcut for the active window.
    QTest::addColumn<QStringList>("requests");
    QTest::newRow("title bar button") << QStringList { "button" };
    QTest::newRow("weston's shortcut") << QStringList { "shortcut" };
    QTest::newRow("again and again") << QStringList { "button", "shortcut", "button" };
}

void DesktopsTest::clientOnWaylandSurvivesMaximising()
{
    QFETCH(QStringList, requests);

    // The Client on weston itself, not its Xwayland, as a user who chose
    // Wayland gets it.
    Desktop weston;
    QVERIFY(weston.Start("weston", 96));
    QProcessEnvironment environment
        = weston.Environment(RecordingPortEnvironment(m_dir.filePath("calls.txt")));
    environment.insert("QT_QPA_PLATFORM", "wayland");
    // Its side of the protocol: when weston has told it to maximise.
    environment.insert("WAYLAND_DEBUG", "client");
    m_client.setProcessChannelMode(QProcess::MergedChannels);
    m_client.setProcessEnvironment(environment);
    m_client.start(CLIENT_BINARY, {});
    QString protocol;
    const auto said
        = [&]() -> const QString& { return protocol += QString::fromUtf8(m_client.readAll()); };
    const auto lastWords = [&] { return said().right(2000).toUtf8(); };

    QRect window;
    // The pointer over a spot of the window, once the Client has seen it
    // there: a press then lands where it was aimed. weston may miss the
    // first motion of the X server's pointer; the pointer is moved again
    // from a pixel aside until the Client has it. Each time the spot is
    // taken from where weston shows the window then: one that came back
    // from a maximise may be placed anew after its first frame.
    const auto pointAt = [&](const std::function<QPoint(const QRect&)>& spotIn) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const QRect shown = WestonWindow(weston, "Client LPT");
            if (!shown.isNull())
                window = shown;
            const QPoint spot = spotIn(window);
            const QPoint local = spot - window.topLeft();
            const qsizetype before = said().size();
            // Within a pixel or two: weston's place for the window and its
            // place for the pointer have been seen to differ by one.
            const auto there = [&] {
                static const QRegularExpression at("wl_pointer@\\d+\\.(?:enter|motion)\\([^)]*, "
                                                   "(-?\\d+)\\.\\d+, (-?\\d+)\\.\\d+\\)");
                QPoint last(-1000, -1000);
                for (auto seen = at.globalMatch(said(), before); seen.hasNext();) {
                    const QRegularExpressionMatch one = seen.next();
                    last = QPoint(one.captured(1).toInt(), one.captured(2).toInt());
                }
                return qAbs(last.x() - local.x()) <= 2 && qAbs(last.y() - local.y()) <= 2;
            };
            // From weston's own background first: weston looks again for
            // the surface under the pointer when it crosses into one.
            if (!WestonInput(weston,
                    { "mousemove", "1", "1", "mousemove", QString::number(spot.x()),
                        QString::number(spot.y()) }))
                return false;
            if (QTest::qWaitFor(there, 500))
                return true;
        }
        // What the Client heard of the pointer instead, for the failure.
        QStringList heard;
        for (const QString& line : said().split('\n'))
            if (line.contains("wl_pointer@"))
                heard.append(line);
        qWarning("the pointer never reached %d,%d of the window at %s; the Client last heard:\n%s",
            spotIn(window).x(), spotIn(window).y(), qPrintable(Describe(window)),
            qPrintable(heard.mid(qMax(0, heard.size() - 8)).join('\n')));
        return false;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(
        !(window = WestonWindow(weston, "Client LPT")).isNull(), lastWords(), 20000);
    const QSize size = window.size();
    // Opened, it has the keyboard, which weston's shortcut acts on.
    QTRY_VERIFY_WITH_TIMEOUT(
        said().contains(QRegularExpression("wl_keyboard@\\d+\\.enter\\(")), 10000);

    const QRegularExpression maximised("xdg_toplevel@\\d+\\.configure\\([1-9]\\d*, [1-9]\\d*,");
    for (const QString& request : requests) {
        const qsizetype before = said().size();
        if (request == "button") {
            QVERIFY(pointAt([](const QRect& at) { return TitleBarButton(at, 2); }));
            QVERIFY(WestonInput(weston, { "click", "1" }));
        } else {
            // Keys go to weston through its window, the one under the pointer.
            QVERIFY(WestonInput(weston,
                { "mousemove", QString::number(window.center().x()),
                    QString::number(window.center().y()), "keydown", "Super_L", "keydown",
                    "Shift_L", "key", "m", "keyup", "Shift_L", "keyup", "Super_L" }));
        }
        // weston maximises it: a configure with the screen's size.
        qsizetype told = -1;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (told = said().indexOf(maximised, before)) >= 0, qPrintable(request), 10000);
        // It lives on once weston has shown a frame that it drew after that,
        // and only then is what weston shows of it the window as it is now.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_client.state() == QProcess::NotRunning || FrameShownSince(said(), told), 10000);
        QVERIFY2(m_client.state() == QProcess::Running, request.toUtf8() + ": " + lastWords());
        window = WestonWindow(weston, "Client LPT");
        QCOMPARE(window.size(), size);
    }

    QVERIFY(pointAt([](const QRect& at) { return TitleBarButton(at, 1); }));
    QVERIFY(WestonInput(weston, { "click", "1" }));
    QCOMPARE(ExitCode(m_client), 0);
    QVERIFY2(!said().contains("Protocol error"), lastWords());
}

QTEST_GUILESS_MAIN(DesktopsTest)
#include "tst_desktops.moc"
