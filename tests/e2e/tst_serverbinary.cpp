// The real Server binary in a real X server, driven by outside clients
// (nc, socat); the recording port library is swapped in at load time.
#include "common/CodeWordLink.h"
#include "tests/fixture/ProgramUnderTest.h"
#include "tests/support/OutsideClient.h"
#include "tests/support/RecordFile.h"
#include "tests/support/TestPeer.h"
#include "tests/support/X11Windows.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

bool Listening() { return TestPeer::Connect(CODE_WORD_PORT).IsOpen(); }

} // namespace

class ServerBinaryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void outsideClientsDriveThePort();
    void portTakenAtStartOpensTheWindowSilently();
    void missingPortLibraryStopsTheStart();
    void portLibraryWithoutPortOutStopsTheStart();

private:
    QTemporaryDir m_dir;
    QString m_record;
    ProgramUnderTest m_server;
};

void ServerBinaryTest::initTestCase()
{
    LPT_SKIP_WITHOUT_DISPLAY();
    QVERIFY(m_dir.isValid());
}

void ServerBinaryTest::init()
{
    m_record = m_dir.filePath(QString("calls-%1.txt").arg(QTest::currentTestFunction()));
    QVERIFY(!Listening());
}

void ServerBinaryTest::cleanup() { m_server.Stop(); }

void ServerBinaryTest::outsideClientsDriveThePort()
{
    QVERIFY(m_server.StartRecordingServer(SERVER_BINARY, m_record));
    QTRY_VERIFY(Listening());
    QVERIFY(SendWith("nc", "5"));
    QVERIFY(SendWith("socat", "$FF"));
    QTRY_COMPARE(RecordedCalls(m_record), (QStringList { "888 5", "888 255" }));

    // A bad code word opens the error box titled with the program's name;
    // while it is open the port is still driven.
    QVERIFY(SendWith("nc", "abc"));
    QVERIFY(X11Windows::WaitFor("Server"));
    X11Windows::Screenshot(QString(SCREENSHOT_DIR) + "/server-with-box.png");
    QVERIFY(SendWith("socat", "-1"));
    QTRY_COMPARE(RecordedCalls(m_record), (QStringList { "888 5", "888 255", "888 -1" }));
    X11Windows::Close("Server");
    QTRY_VERIFY(X11Windows::Find("Server").isEmpty());

    QCOMPARE(m_server.CloseAndWait("Server LPT"), 0);
    QVERIFY(!Listening());
}

void ServerBinaryTest::portTakenAtStartOpensTheWindowSilently()
{
    const auto other = TestPeer::Listen(CODE_WORD_PORT);
    QVERIFY(other.IsOpen());
    QVERIFY(m_server.StartRecordingServer(SERVER_BINARY, m_record));
    QTRY_VERIFY(m_server.WaitsInItsLoop());
    QVERIFY(X11Windows::Find("Server").isEmpty());
    QCOMPARE(m_server.CloseAndWait("Server LPT"), 0);
    QVERIFY(RecordedCalls(m_record).isEmpty());
}

void ServerBinaryTest::missingPortLibraryStopsTheStart()
{
    // A copy of the program beside its other libraries, without libio.so:
    // the system loader refuses to start it.
    const QString root = m_dir.filePath("without-io");
    QVERIFY(QDir().mkpath(root + "/server") && QDir().mkpath(root + "/platform"));
    QVERIFY(QFile::copy(SERVER_BINARY, root + "/server/Server"));
    QVERIFY(QFile::copy(EXCEPTIONS_LIBRARY, root + "/platform/libexceptions.so"));
    QProcess copy;
    copy.start(root + "/server/Server", {});
    QVERIFY(copy.waitForFinished(10000));
    QCOMPARE(copy.exitCode(), 127);
    QVERIFY2(copy.readAllStandardError().contains("libio.so"), "the loader does not name libio.so");
    QVERIFY(X11Windows::Find("Server LPT").isEmpty());
}

void ServerBinaryTest::portLibraryWithoutPortOutStopsTheStart()
{
    // Bound lazily, PortOut would be missed only at the first valid code
    // word, long after the Server had started listening.
    auto environment = EnvironmentInX();
    environment.insert("LD_LIBRARY_PATH", WITHOUT_PORTOUT_LIBRARY_DIR);
    QVERIFY(m_server.StartInX(SERVER_BINARY, {}, environment));
    bool listened = false;
    QElapsedTimer clock;
    clock.start();
    while (!m_server.waitForFinished(20) && clock.elapsed() < 30000)
        listened = listened || Listening();
    QVERIFY(!listened);
    QCOMPARE(m_server.state(), QProcess::NotRunning);
    QCOMPARE(m_server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server.exitCode(), 127);
    const QByteArray errors = m_server.readAllStandardError();
    QVERIFY2(errors.contains("symbol lookup error") && errors.contains("undefined symbol: PortOut"),
        errors.constData());
    QVERIFY(X11Windows::Find("Server LPT").isEmpty());
}

QTEST_GUILESS_MAIN(ServerBinaryTest)
#include "tst_serverbinary.moc"
