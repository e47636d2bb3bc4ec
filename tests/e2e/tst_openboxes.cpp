// The real Server binary in X while peers send rejected words on short
// connections, as `printf … | nc` does: the boxes they open stay open, as
// when nobody is at the screen, and a good word sent meanwhile must still
// reach the port. Each run starts a Server of its own, since the fault lay
// in how the boxes open.
#include "common/CodeWordLink.h"
#include "tests/fixture/ProgramUnderTest.h"
#include "tests/support/OutsideClient.h"
#include "tests/support/RecordFile.h"
#include "tests/support/TestPeer.h"
#include "tests/support/X11Windows.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int kRuns = 10;
constexpr int kPeers = 2;
constexpr int kWordsPerPeer = 2;
// Each takes milliseconds; the bounds are for a loaded machine.
constexpr int kGoodWordTimeoutMs = 10000;
constexpr int kCloseTimeoutMs = 10000;

} // namespace

class OpenBoxesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void goodWordPassesWhileBoxesAreOpen_data();
    void goodWordPassesWhileBoxesAreOpen();

private:
    QTemporaryDir m_dir;
    ProgramUnderTest m_server;
};

void OpenBoxesTest::initTestCase()
{
    LPT_WAIT_FOR_WINDOW_MANAGER();
    QVERIFY(m_dir.isValid());
}

void OpenBoxesTest::cleanup()
{
    // The open boxes keep the main window from closing.
    m_server.Stop();
    QTRY_VERIFY(X11Windows::Find("Server LPT").isEmpty());
}

void OpenBoxesTest::goodWordPassesWhileBoxesAreOpen_data()
{
    QTest::addColumn<int>("run");
    for (int run = 1; run <= kRuns; ++run)
        QTest::newRow(qPrintable(QString("run %1").arg(run))) << run;
}

void OpenBoxesTest::goodWordPassesWhileBoxesAreOpen()
{
    QFETCH(int, run);
    const QString record = m_dir.filePath(QString("calls-%1.txt").arg(run));
    QVERIFY(m_server.StartRecordingServer(SERVER_BINARY, record));
    QTRY_VERIFY(TestPeer::Connect(CODE_WORD_PORT).IsOpen());

    // Two peers at once, each twice: connect, a rejected word, and, as nc
    // does, its end of stream, then the Server's close before the next.
    std::vector<std::thread> peers;
    std::atomic<int> closed = 0;
    for (int p = 0; p < kPeers; ++p) {
        peers.emplace_back([&] {
            for (int i = 0; i < kWordsPerPeer; ++i) {
                const auto peer = TestPeer::Connect(CODE_WORD_PORT);
                if (!peer.Send("bad1"))
                    return;
                ::shutdown(peer.Handle(), SHUT_WR);
                if (!peer.ReadsEndOfStream(kCloseTimeoutMs))
                    return;
                ++closed;
            }
        });
    }
    for (auto& peer : peers)
        peer.join();
    QVERIFY(X11Windows::WaitFor("Server"));
    const QStringList boxesBefore = X11Windows::Find("Server");

    // A new connection with a good word, while the boxes are open or
    // still opening.
    {
        auto good = TestPeer::Connect(CODE_WORD_PORT);
        QVERIFY(good.Send("5"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(RecordedCalls(record).contains("888 5"), kGoodWordTimeoutMs);
    QCOMPARE(RecordedCalls(record), QStringList { "888 5" });
    const QStringList boxesAfter = X11Windows::Find("Server");
    for (const QString& box : boxesBefore)
        QVERIFY2(boxesAfter.contains(box), "a box closed by itself");
    // Every connection was served while the boxes were open.
    QCOMPARE(closed.load(), kPeers * kWordsPerPeer);
    QVERIFY(m_server.state() == QProcess::Running);
}

QTEST_GUILESS_MAIN(OpenBoxesTest)
#include "tst_openboxes.moc"
