// The real Server with the real libio.so in X, inside the virtual port,
// driven by nc: what the emulated data register receives.
#include "common/CodeWordLink.h"
#include "tests/support/OutsideClient.h"
#include "tests/support/TestPeer.h"
#include "tests/support/VirtualPort.h"
#include "tests/support/X11Windows.h"

#include <QTemporaryDir>
#include <QTest>

class VirtualPortServerTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Runs the virtual port's launcher, which starts the Server inside it; its exit code is the
    // test's end check.
    QProcess m_launcher;

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server with a window manager (test.sh starts one)");
        QVERIFY(m_dir.isValid());
    }

    void cleanup()
    {
        // After a failed check the launcher may still run; it is killed so the next test starts
        // without it.
        if (m_launcher.state() != QProcess::NotRunning) {
            m_launcher.kill();
            m_launcher.waitForFinished(5000);
        }
    }

    void codeWordsReachTheDataLines()
    {
        const QString log = m_dir.filePath("port.log");
        auto environment = QProcessEnvironment::systemEnvironment();
        // The Server must show real X windows, which X11Windows looks for.
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.remove("LD_LIBRARY_PATH");
        m_launcher.setProcessEnvironment(environment);
        VirtualPort::Start(m_launcher, log, {}, { SERVER_BINARY });
        QVERIFY(m_launcher.waitForStarted(5000));
        QVERIFY(X11Windows::WaitFor("Server LPT"));
        QTRY_VERIFY(TestPeer::Connect(CODE_WORD_PORT).IsOpen());

        // One at a time, so that the words cannot run together on the link.
        const QList<QPair<QByteArray, QString>> words { { "77", "parport0 0x4d" },
            { "$1A5", "parport0 0xa5" }, { "-1", "parport0 0xff" } };
        QStringList expected;
        for (const auto& [word, write] : words) {
            QVERIFY(SendWithNc(word));
            expected << write;
            // expected grows with each word, so every check covers all writes so far, in order.
            QTRY_COMPARE(VirtualPort::DataWrites(log), expected);
        }
        // No box titled Server means no word was rejected.
        QVERIFY(X11Windows::Find("Server").isEmpty());
        X11Windows::Screenshot(QString(SCREENSHOT_DIR) + "/server-on-virtual-port.png");
        // All three words went through a single open of the port for writing.
        QCOMPARE(VirtualPort::WritingOpens(log).size(), 1);

        X11Windows::Close("Server LPT");
        QVERIFY(m_launcher.waitForFinished(10000));
        QCOMPARE(m_launcher.exitCode(), 0);
        // Closing the window wrote nothing more to the data lines.
        QCOMPARE(VirtualPort::DataWrites(log), expected);
    }
};

QTEST_GUILESS_MAIN(VirtualPortServerTest)
#include "tst_virtualportserver.moc"
