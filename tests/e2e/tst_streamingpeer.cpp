// The real Server binary while one peer streams digits as fast as it can:
// a second peer's code words must still reach the port one by one, and the
// Server must stay small, also under a limit on its address space.
#include "common/CodeWordLink.h"
#include "common/PortAddress.h"
#include "tests/fixture/ProgramUnderTest.h"
#include "tests/support/RecordFile.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/TestPeer.h"
#include "tests/support/X11Windows.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <sys/resource.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto kStreamTime = 10s;
// Never made of nines only, which is all the streaming peer sends.
constexpr int kFirstWord = 1001;

QList<qint32> RecordedValues(const QString& path)
{
    const auto records = RecordedPortRecords(path);
    if (!records)
        return {};
    QList<qint32> values;
    for (const PortRecord& record : *records) {
        if (record.address == LPT_DATA_PORT)
            values << record.value;
    }
    return values;
}

bool OnlyNines(qint32 value)
{
    const QByteArray digits = QByteArray::number(value);
    return digits.count('9') == digits.size();
}

QString Others(const QList<qint32>& received, const QList<qint32>& sent)
{
    QStringList others;
    for (const qint32 value : received) {
        if (!sent.contains(value))
            others << QString::number(value);
    }
    return others.join(' ');
}

long PeakResidentKiB(qint64 pid)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

} // namespace

class StreamingPeerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void wordsPassBesideAStreamingPeer_data();
    void wordsPassBesideAStreamingPeer();

private:
    QTemporaryDir m_dir;
    ProgramUnderTest m_server;
};

void StreamingPeerTest::initTestCase()
{
    LPT_WAIT_FOR_WINDOW_MANAGER();
    QVERIFY(m_dir.isValid());
}

void StreamingPeerTest::cleanup()
{
    // Boxes about the stream's texts stay open, as when nobody is at the
    // screen, and keep the main window from closing.
    m_server.Stop();
}

void StreamingPeerTest::wordsPassBesideAStreamingPeer_data()
{
    QTest::addColumn<rlim_t>("addressSpace");
    QTest::newRow("no limit") << rlim_t(RLIM_INFINITY);
#ifndef LPT_UNDER_ASAN
    // AddressSanitizer reserves terabytes of address space for its shadow
    // memory and keeps freed memory in quarantine; no such limit can hold.
    QTest::newRow("600 MB address space") << rlim_t(600) * 1024 * 1024;
#endif
}

void StreamingPeerTest::wordsPassBesideAStreamingPeer()
{
    QFETCH(rlim_t, addressSpace);
    const QString record
        = m_dir.filePath(QString("calls-%1.txt").arg(QTest::currentDataTag()).replace(' ', '-'));
    m_server.setChildProcessModifier([addressSpace] {
        const rlimit limit { addressSpace, addressSpace };
        if (addressSpace != RLIM_INFINITY)
            setrlimit(RLIMIT_AS, &limit);
    });
    QVERIFY(m_server.StartRecordingServer(SERVER_BINARY, record));
    QTRY_VERIFY(TestPeer::Connect(CODE_WORD_PORT).IsOpen());

    const auto streamer = TestPeer::Connect(CODE_WORD_PORT);
    const auto sender = TestPeer::Connect(CODE_WORD_PORT);
    QVERIFY(streamer.IsOpen() && sender.IsOpen());
    // A send that the Server does not take within a second is given up, so
    // that the stream ends on time also when the Server has stalled.
    const timeval sendTimeout { 1, 0 };
    setsockopt(streamer.Handle(), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

    const auto end = std::chrono::steady_clock::now() + kStreamTime;
    std::thread stream([&] {
        const QByteArray nines(1 << 20, '9');
        while (std::chrono::steady_clock::now() < end)
            streamer.Send(nines);
    });
    const auto words = [&] {
        QList<qint32> values = RecordedValues(record);
        values.removeIf(OnlyNines);
        return values;
    };
    // One word at a time, the next once the last has reached the port:
    // words read together would be one other value, and the link has no
    // framing to keep them apart.
    QList<qint32> sent;
    bool arrived = true;
    for (int word = kFirstWord; arrived && std::chrono::steady_clock::now() < end; ++word) {
        sender.Send(QByteArray::number(word));
        sent << word;
        arrived = QTest::qWaitFor([&] { return words().contains(word); }, 10000);
    }
    stream.join();
    QVERIFY2(m_server.state() == QProcess::Running, "the Server died under the load");
    const QList<qint32> received = words();
    QVERIFY2(arrived && received == sent,
        qPrintable(QString("%1 words sent, %2 reached the port; in their place: %3")
                       .arg(sent.size())
                       .arg(received.size())
                       .arg(Others(received, sent))));

    const long peak = PeakResidentKiB(m_server.processId());
#ifndef LPT_UNDER_ASAN
    constexpr long kResidentCeilingKiB = 200 * 1024;
    QVERIFY2(peak > 0 && peak < kResidentCeilingKiB,
        qPrintable(QString("peak resident set %1 KiB").arg(peak)));
#else
    // AddressSanitizer holds freed memory back on purpose.
    qInfo("peak resident set %ld KiB, not checked under AddressSanitizer", peak);
#endif
    // As responsive as before.
    QVERIFY(sender.Send("7"));
    QTRY_VERIFY(RecordedValues(record).endsWith(7));
}

QTEST_GUILESS_MAIN(StreamingPeerTest)
#include "tst_streamingpeer.moc"
