// The real programs' windows in X under a window manager that reports its
// frame (openbox, as test.sh starts it), how they end on a signal, and what
// they do without a display.
#include "common/CodeWordLink.h"
#include "tests/fixture/ProgramUnderTest.h"
#include "tests/support/OutsideClient.h"
#include "tests/support/RecordFile.h"
#include "tests/support/TestPeer.h"
#include "tests/support/X11Windows.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// One reading of a window from X tools. Outer adds the frame margins to the client rectangle: for
// example, client 202,133 156x53 with frame 10,30,12,14 gives outer 192,103 178x97.
struct Geometry {
    QRect client; // the program's own window, in root coordinates
    QMargins frame; // _NET_FRAME_EXTENTS: left, top, right, bottom
    // Set only when xprop printed _NET_FRAME_EXTENTS. Otherwise the frame stays at zero margins
    // and Outer equals client.
    bool framed = false;
    QRect Outer() const { return client.marginsAdded(frame); }
};

// Parses the text output of xwininfo and xprop for one window id. A field that xwininfo does not
// print becomes -1, so a vanished window gives a rectangle that no expected value matches.
Geometry GeometryOf(const QString& id)
{
    Geometry seen;
    const QString info = X11Windows::Run("xwininfo", { "-id", id });
    const auto field = [&](const char* name) {
        const auto match = QRegularExpression(QString(name) + R"(:\s+(-?\d+))").match(info);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    seen.client = QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"),
        field("Width"), field("Height"));
    const auto extents = QRegularExpression(R"(= (\d+), (\d+), (\d+), (\d+))")
                             .match(X11Windows::Run("xprop", { "-id", id, "_NET_FRAME_EXTENTS" }));
    if (extents.hasMatch()) {
        seen.framed = true;
        // xprop prints the extents in EWMH order (left, right, top, bottom), so captures 3 and 2
        // are swapped into QMargins' left, top, right, bottom. For example, "10, 12, 30, 14"
        // becomes QMargins(10, 30, 12, 14).
        seen.frame = QMargins(extents.captured(1).toInt(), extents.captured(3).toInt(),
            extents.captured(2).toInt(), extents.captured(4).toInt());
    }
    return seen;
}

// Reads "dimensions: WxH" from xdpyinfo. If it is absent, it returns an invalid QSize, which
// boxCentredWithItsFrame checks before measuring.
QSize ScreenSize()
{
    const auto match
        = QRegularExpression(R"(dimensions:\s+(\d+)x(\d+))").match(X11Windows::Run("xdpyinfo", {}));
    return match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
}

// Used only as the failure message of QTRY_VERIFY2, so a failing retry shows the last reading it
// made.
QString Describe(const Geometry& seen)
{
    const QRect outer = seen.Outer();
    return QString("client %1,%2 %3x%4, frame %5 %6 %7 %8, outer %9,%10 %11x%12")
        .arg(seen.client.x())
        .arg(seen.client.y())
        .arg(seen.client.width())
        .arg(seen.client.height())
        .arg(seen.frame.left())
        .arg(seen.frame.top())
        .arg(seen.frame.right())
        .arg(seen.frame.bottom())
        .arg(outer.x())
        .arg(outer.y())
        .arg(outer.width())
        .arg(outer.height());
}

} // namespace

class ProgramWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void windowsAsLaidOutInTheirRealFrames();
    void boxCentredWithItsFrame();
    void signalClosesTheWindowAndItsConnections_data();
    void signalClosesTheWindowAndItsConnections();
    void secondSignalEndsAtOnce_data();
    void secondSignalEndsAtOnce();
    void withoutDisplayOneLineAndStatusOne_data();
    void withoutDisplayOneLineAndStatusOne();

private:
    // Both programs share one record file, calls.txt. signalClosesTheWindowAndItsConnections
    // removes it at the end of each row, so the next row does not read the previous row's calls.
    void Start(ProgramUnderTest& process, const QString& program, const QString& title);
    // The Client connected to a listener of the test, by typing as a user.
    TestPeer ConnectClient(const TestPeer& listener);

    QTemporaryDir m_dir;
    ProgramUnderTest m_server;
    ProgramUnderTest m_client;
};

void ProgramWindowsTest::initTestCase()
{
    LPT_SKIP_WITHOUT_DISPLAY();
    QVERIFY(m_dir.isValid());
}

void ProgramWindowsTest::cleanup()
{
    m_server.Stop();
    m_client.Stop();
}

void ProgramWindowsTest::Start(
    ProgramUnderTest& process, const QString& program, const QString& title)
{
    const QString record = m_dir.filePath("calls.txt");
    QVERIFY(process.StartInX(program, title, RecordingPortEnvironment(record)));
}

// Types into the Client's window as a user would, then waits up to 10 s for the connection on the
// test's own listener. On a timeout, or if accept4 fails, the returned peer holds -1 and IsOpen is
// false.
TestPeer ProgramWindowsTest::ConnectClient(const TestPeer& listener)
{
    const QString window = X11Windows::Find("Client LPT").value(0);
    // Focus starts in the address field; Tab leads to "IP Übernehmen".
    X11Windows::Run("xdotool", { "windowactivate", "--sync", window });
    // Selects whatever the address field already holds, so the typed address replaces it rather
    // than being appended.
    X11Windows::Run("xdotool", { "key", "ctrl+a" });
    X11Windows::Run("xdotool", { "type", "127.0.0.1" });
    X11Windows::Run("xdotool", { "key", "Tab", "space" });
    pollfd watched { listener.Handle(), POLLIN, 0 };
    // poll returns 1 only once the listening socket is readable, that is, once a connection is
    // waiting to be accepted.
    if (::poll(&watched, 1, 10000) != 1)
        return TestPeer::Adopt(-1);
    return TestPeer::Adopt(::accept4(listener.Handle(), nullptr, nullptr, SOCK_CLOEXEC));
}

void ProgramWindowsTest::windowsAsLaidOutInTheirRealFrames()
{
    Start(m_server, SERVER_BINARY, "Server LPT");
    Start(m_client, CLIENT_BINARY, "Client LPT");
    const QString server = X11Windows::Find("Server LPT").value(0);
    const QString client = X11Windows::Find("Client LPT").value(0);

    // The Server's layout gives its outer size: the frame, whatever the
    // window manager draws, is inside it.
    Geometry seen;
    // The retry runs until the window manager has framed the window. Only the outer rectangle is
    // fixed by the Server's layout.
    QTRY_VERIFY2((seen = GeometryOf(server)).framed && seen.Outer() == QRect(192, 103, 178, 97),
        qPrintable(Describe(seen)));
    // A frame that changes later changes the client area again (here only
    // the window manager's word for it changes, which is what the program
    // goes by).
    const QMargins wider(10, 30, 12, 14);
    // The value is written in the property's own order (left, right, top, bottom), so 10,12,30,14
    // is the same frame as wider. The client area must then shrink to 156x53: 178-10-12 wide and
    // 97-30-14 high.
    X11Windows::Run("xprop",
        { "-id", server, "-f", "_NET_FRAME_EXTENTS", "32c", "-set", "_NET_FRAME_EXTENTS",
            "10,12,30,14" });
    QTRY_VERIFY2((seen = GeometryOf(server)).frame == wider
            && seen.client.size() == QSize(178, 97).shrunkBy(wider),
        qPrintable(Describe(seen)));

    // The Client's gives its client area; the frame goes round it.
    QTRY_VERIFY2((seen = GeometryOf(client)).framed && seen.client.size() == QSize(145, 189)
            && seen.Outer().topLeft() == QPoint(192, 107),
        qPrintable(Describe(seen)));

    // terminate sends SIGTERM. Both programs must have ended within 10 s each for the test to
    // pass.
    m_client.terminate();
    m_server.terminate();
    QVERIFY(m_client.waitForFinished(10000) && m_server.waitForFinished(10000));
}

void ProgramWindowsTest::boxCentredWithItsFrame()
{
    Start(m_server, SERVER_BINARY, "Server LPT");
    QTRY_VERIFY(TestPeer::Connect(CODE_WORD_PORT).IsOpen());
    // The rejected word is followed by 300 line feeds. The box it opens must still be centred and
    // lie wholly within the screen.
    QVERIFY(SendWith("nc", "bad1" + QByteArray(300, '\n')));
    QVERIFY(X11Windows::WaitFor("Server"));
    const QString box = X11Windows::Find("Server").value(0);
    const QSize screen = ScreenSize();
    QVERIFY(screen.isValid());
    // No panel on this display: the free area is the screen.
    Geometry seen;
    const auto centred = [&] {
        seen = GeometryOf(box);
        // QRect::center rounds to whole pixels, so the outer and screen centres may differ by one
        // pixel on each axis without the box being off centre.
        const QPoint offset = seen.Outer().center() - QRect(QPoint(), screen).center();
        return seen.framed && qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1;
    };
    QTRY_VERIFY2(centred(), qPrintable(Describe(seen)));
    QVERIFY(QRect(QPoint(), screen).contains(seen.Outer()));
    X11Windows::Screenshot(QString(SCREENSHOT_DIR) + "/server-box-300-line-feeds.png");
}

void ProgramWindowsTest::signalClosesTheWindowAndItsConnections_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("withBox");
    // Only one row keeps an error box open while the signal arrives.
    QTest::newRow("Server, SIGTERM") << "Server" << SIGTERM << false;
    QTest::newRow("Server, SIGINT") << "Server" << SIGINT << false;
    QTest::newRow("Server, SIGHUP") << "Server" << SIGHUP << false;
    QTest::newRow("Server, SIGTERM while a box is open") << "Server" << SIGTERM << true;
    QTest::newRow("Client, SIGTERM") << "Client" << SIGTERM << false;
    QTest::newRow("Client, SIGINT") << "Client" << SIGINT << false;
    QTest::newRow("Client, SIGHUP") << "Client" << SIGHUP << false;
}

void ProgramWindowsTest::signalClosesTheWindowAndItsConnections()
{
    QFETCH(QString, program);
    QFETCH(int, signal);
    QFETCH(bool, withBox);

    // The process is chosen by row. cleanup stops both members either way, so the one not used
    // here is stopped as well.
    ProgramUnderTest& process = program == "Server" ? m_server : m_client;
    // Placeholders that hold no socket until one of the branches below assigns a real connection.
    TestPeer peer = TestPeer::Adopt(-1);
    TestPeer listener = TestPeer::Adopt(-1);
    if (program == "Server") {
        Start(m_server, SERVER_BINARY, "Server LPT");
        // Retries until the Server listens. The first connection that opens is kept as the peer
        // that must later see the end of stream.
        QTRY_VERIFY((peer = TestPeer::Connect(CODE_WORD_PORT)).IsOpen());
        // Accepted once a word from it has reached the port.
        QVERIFY(peer.Send("5"));
        // value(0) is empty while nothing is recorded, so the comparison keeps retrying until the
        // first call arrives.
        QTRY_COMPARE(RecordedCalls(m_dir.filePath("calls.txt")).value(0), QString("888 5"));
        if (withBox) {
            QVERIFY(peer.Send("bad"));
            QVERIFY(X11Windows::WaitFor("Server"));
        }
    } else {
        // The test listens on the code word port itself, so the Client's outgoing connection lands
        // here.
        listener = TestPeer::Listen(CODE_WORD_PORT);
        QVERIFY(listener.IsOpen());
        Start(m_client, CLIENT_BINARY, "Client LPT");
        peer = ConnectClient(listener);
        QVERIFY2(peer.IsOpen(), "the Client did not connect");
    }

    // The signal goes straight to the program's pid, so no QProcess helper stands between the
    // signal and the program.
    QCOMPARE(::kill(static_cast<pid_t>(process.processId()), signal), 0);
    QVERIFY(process.waitForFinished(10000));
    // A normal exit with status 0 shows that the program handled the signal and closed itself
    // rather than being killed by it.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // Closed as its components close their connections: in order.
    QVERIFY(peer.ReadsEndOfStream());
    // Keeps the next row's value(0) check from seeing this row's "888 5".
    QFile::remove(m_dir.filePath("calls.txt"));
}

void ProgramWindowsTest::secondSignalEndsAtOnce_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("Server") << "Server";
    QTest::newRow("Client") << "Client";
}

void ProgramWindowsTest::secondSignalEndsAtOnce()
{
    QFETCH(QString, program);
    ProgramUnderTest& process = program == "Server" ? m_server : m_client;
    Start(process, program == "Server" ? SERVER_BINARY : CLIENT_BINARY, program + " LPT");
    // Both arrive before the program can run a line of its own: the first
    // asks to close, the second finds that begun.
    const auto pid = static_cast<pid_t>(process.processId());
    // SIGSTOP holds the process so that SIGTERM and SIGHUP are both pending when SIGCONT resumes
    // it.
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    QCOMPARE(::kill(pid, SIGTERM), 0);
    QCOMPARE(::kill(pid, SIGHUP), 0);
    QCOMPARE(::kill(pid, SIGCONT), 0);
    QVERIFY(process.waitForFinished(10000));
    // CrashExit means QProcess saw the program end by a signal, not by returning from main.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
}

void ProgramWindowsTest::withoutDisplayOneLineAndStatusOne_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("display");
    // An empty QString means DISPLAY is left unset. The other rows name a display at which no X
    // server answers.
    QTest::newRow("Server, no DISPLAY") << SERVER_BINARY << QString();
    QTest::newRow("Server, no X server there") << SERVER_BINARY << ":4095";
    QTest::newRow("Client, no DISPLAY") << CLIENT_BINARY << QString();
    QTest::newRow("Client, no X server there") << CLIENT_BINARY << ":4095";
}

void ProgramWindowsTest::withoutDisplayOneLineAndStatusOne()
{
    QFETCH(QString, program);
    QFETCH(QString, display);
    auto environment = QProcessEnvironment::systemEnvironment();
    // All three are removed so that neither a platform override nor Wayland gives the program
    // another way to a display. DISPLAY is then set only from the row.
    environment.remove("QT_QPA_PLATFORM");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("DISPLAY");
    if (!display.isEmpty())
        environment.insert("DISPLAY", display);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, {});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QString error = QString::fromLocal8Bit(process.readAllStandardError());
    // Exactly one line feed, so the program must write a single line of error output.
    QCOMPARE(error.count('\n'), 1);
    // With DISPLAY unset, the message must say so. Otherwise it must name the display that could
    // not be reached.
    QVERIFY2(error.contains("keine grafische Anzeige erreichbar")
            && error.contains(display.isEmpty() ? "DISPLAY ist nicht gesetzt" : display),
        qPrintable(error));
}

// The test process itself opens no windows. It inspects the programs' windows only through the X
// command-line tools.
QTEST_GUILESS_MAIN(ProgramWindowsTest)
#include "tst_programwindows.moc"
