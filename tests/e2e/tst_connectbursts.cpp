// The real Server binary under peers that each send one word on a connection
// of their own and close at once, as `printf N | nc -N` does: bursts of
// connects, and a steady stream while the Server is stopped for 3 s. With a
// short accept queue Linux answered the overflow with SYN cookies: the
// peers' connects and sends succeeded and their words were dropped without
// a word to them. Every word must reach the port, and the kernel of the
// test's own network namespace must neither drop nor delay a handshake.
#include "common/CodeWordLink.h"
#include "common/PortAddress.h"
#include "common/TcpCounters.h"
#include "tests/fixture/ProgramUnderTest.h"
#include "tests/support/RecordFile.h"
#include "tests/support/TestPeer.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/resource.h>
#include <vector>

namespace {

// What the kernel counts when the accept queue overflows (common/TcpCounters.h).
const std::vector<std::string> kQueueCounters { "ListenOverflows", "ListenDrops", "SyncookiesSent",
    "SyncookiesFailed", "TCPSynRetrans" };
constexpr int kRounds = 3;
// Bounds for a loaded machine; each step takes milliseconds.
constexpr int kConnectTimeoutMs = 10000;
constexpr int kArrivalTimeoutMs = 30000;

// Peers that each connect, send their word as soon as the connection is
// made and close, all of them in the test's thread without blocking.
class OneWordPeers {
public:
    OneWordPeers() = default;
    OneWordPeers(const OneWordPeers&) = delete;
    OneWordPeers& operator=(const OneWordPeers&) = delete;
    ~OneWordPeers()
    {
        for (const Pending& pending : m_pending)
            ::close(pending.fd);
    }

    void Start(qint32 word)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            m_failures << QString("socket: %1").arg(strerror(errno));
            return;
        }
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(CODE_WORD_PORT);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            SendAndClose(fd, word);
        else if (errno == EINPROGRESS)
            m_pending.push_back({ fd, word });
        else {
            m_failures << QString("connect: %1").arg(strerror(errno));
            ::close(fd);
        }
    }

    // Sends on every connection made meanwhile, waiting up to timeoutMs for
    // the first.
    void Pump(int timeoutMs)
    {
        std::vector<pollfd> watched;
        for (const Pending& pending : m_pending)
            watched.push_back({ pending.fd, POLLOUT, 0 });
        if (::poll(watched.data(), watched.size(), timeoutMs) <= 0)
            return;
        std::vector<Pending> still;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].revents == 0) {
                still.push_back(m_pending[i]);
                continue;
            }
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(watched[i].fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                m_failures << QString("connect: %1").arg(strerror(error));
                ::close(watched[i].fd);
            } else {
                SendAndClose(watched[i].fd, m_pending[i].word);
            }
        }
        m_pending = std::move(still);
    }

    // False when a connection was not made within timeoutMs.
    bool Finish(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!m_pending.empty() && !deadline.hasExpired())
            Pump(int(deadline.remainingTime()));
        return m_pending.empty();
    }

    const QList<qint32>& Sent() const { return m_sent; }
    QString Failures() const
    {
        return QString("%1 connects still waiting; failed: %2")
            .arg(m_pending.size())
            .arg(m_failures.isEmpty() ? "none" : m_failures.join(", "));
    }

private:
    struct Pending {
        int fd;
        qint32 word;
    };

    void SendAndClose(int fd, qint32 word)
    {
        const QByteArray text = QByteArray::number(word);
        if (::send(fd, text.constData(), std::size_t(text.size()), MSG_NOSIGNAL) == text.size())
            m_sent << word;
        else
            m_failures << QString("send: %1").arg(strerror(errno));
        ::close(fd);
    }

    std::vector<Pending> m_pending;
    QList<qint32> m_sent;
    QStringList m_failures;
};

QList<qint32> RecordedValues(const QString& path)
{
    QList<qint32> values;
    // A line half written reads as no record at all: the next look sees it whole.
    for (const PortRecord& record :
        RecordedPortRecords(path).value_or(std::vector<PortRecord> {})) {
        if (record.address == LPT_DATA_PORT)
            values << record.value;
    }
    return values;
}

QList<qint32> Sorted(QList<qint32> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

QString Describe(const std::map<std::string, int64_t>& counters)
{
    QStringList parts;
    for (const auto& [name, value] : counters)
        parts << QString("%1 %2").arg(QString::fromStdString(name)).arg(value);
    return parts.join(", ");
}

} // namespace

class ConnectBurstsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyWordOfABurstArrives_data();
    void everyWordOfABurstArrives();
    void everyWordArrivesAfterTheServerWasStopped();

private:
    // Until the port has as many words as were sent, then whether they are
    // the same, and whether the kernel dropped, delayed or answered with a
    // cookie no handshake since the test's start.
    void VerifyArrived(const QList<qint32>& sent);

    QTemporaryDir m_dir;
    QString m_record;
    ProgramUnderTest m_server;
    std::map<std::string, int64_t> m_countersBefore;
    qint32 m_nextWord = 1;
};

void ConnectBurstsTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A burst holds a thousand descriptors at once.
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

void ConnectBurstsTest::init()
{
    m_record = m_dir.filePath(QString("calls-%1-%2.txt")
                                  .arg(QTest::currentTestFunction(), QTest::currentDataTag())
                                  .replace(' ', '-'));
    // Only the sockets matter here: on Qt's offscreen platform the test needs
    // no X server, so it gets a network namespace of its own, and the
    // kernel's counters in it count its connections alone.
    QProcessEnvironment environment = RecordingPortEnvironment(m_record);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    QVERIFY(m_server.StartInX(SERVER_BINARY, {}, environment));
    QTRY_VERIFY(TestPeer::Connect(CODE_WORD_PORT).IsOpen());
    m_countersBefore = ReadTcpExtCounters();
    QVERIFY2(!m_countersBefore.empty(), "no TcpExt counters in /proc/net/netstat");
}

void ConnectBurstsTest::cleanup() { m_server.Stop(); }

void ConnectBurstsTest::VerifyArrived(const QList<qint32>& sent)
{
    const bool arrived = QTest::qWaitFor(
        [&] { return RecordedValues(m_record).size() >= sent.size(); }, kArrivalTimeoutMs);
    const QList<qint32> received = RecordedValues(m_record);
    const auto growth = TcpCounterGrowth(m_countersBefore, ReadTcpExtCounters(), kQueueCounters);
    QVERIFY2(arrived && Sorted(received) == Sorted(sent),
        qPrintable(QString("%1 words sent, %2 reached the port; since the Server started: %3")
                       .arg(sent.size())
                       .arg(received.size())
                       .arg(Describe(growth))));
    for (const auto& [name, value] : growth)
        QVERIFY2(value == 0, qPrintable(Describe(growth)));
    QCOMPARE(m_server.state(), QProcess::Running);
}

void ConnectBurstsTest::everyWordOfABurstArrives_data()
{
    QTest::addColumn<int>("peers");
    QTest::newRow("20 at once") << 20;
    QTest::newRow("200 at once") << 200;
    QTest::newRow("1000 at once") << 1000;
}

void ConnectBurstsTest::everyWordOfABurstArrives()
{
    QFETCH(int, peers);
    QList<qint32> sent;
    for (int round = 0; round < kRounds; ++round) {
        OneWordPeers burst;
        for (int i = 0; i < peers; ++i)
            burst.Start(m_nextWord++);
        QVERIFY2(burst.Finish(kConnectTimeoutMs), qPrintable(burst.Failures()));
        QCOMPARE(burst.Sent().size(), qsizetype(peers));
        sent += burst.Sent();
        // Each round on its own, as peers that come again after a while.
        VerifyArrived(sent);
        if (QTest::currentTestFailed())
            return;
    }
}

void ConnectBurstsTest::everyWordArrivesAfterTheServerWasStopped()
{
    // 50 peers, each sending 10 words a second, every word on a fresh
    // connection: one every 2 ms. The Server is stopped while 3 s worth of
    // them are sent, as when its X server or the machine stalls, and has
    // to take them all from the queue when it goes on.
    constexpr qint64 kIntervalNs = 1'000'000'000 / (50 * 10);
    constexpr int kBeforeStop = 250;
    constexpr int kWhileStopped = 1500;
    constexpr int kAfterResume = 250;
    constexpr int kTotal = kBeforeStop + kWhileStopped + kAfterResume;
    const auto pid = pid_t(m_server.processId());

    OneWordPeers peers;
    QElapsedTimer clock;
    clock.start();
    bool stopped = false;
    bool resumed = false;
    qint64 stoppedAt = 0;
    for (int started = 0; started < kTotal; ++started) {
        // Paced like the peers; the connections made meanwhile send.
        for (qint64 left; (left = started * kIntervalNs - clock.nsecsElapsed()) > 0;)
            peers.Pump(int((left + 999'999) / 1'000'000));
        peers.Start(m_nextWord++);
        if (!stopped && peers.Sent().size() >= kBeforeStop) {
            QCOMPARE(::kill(pid, SIGSTOP), 0);
            stopped = true;
            stoppedAt = clock.elapsed();
        }
        if (stopped && !resumed && peers.Sent().size() >= kBeforeStop + kWhileStopped) {
            QCOMPARE(::kill(pid, SIGCONT), 0);
            resumed = true;
            qInfo("the Server was stopped for %lld ms", clock.elapsed() - stoppedAt);
        }
    }
    // Where the kernel held the connects back, the Server goes on all the same.
    if (!resumed)
        QCOMPARE(::kill(pid, SIGCONT), 0);
    QVERIFY(stopped);
    QVERIFY2(peers.Finish(kConnectTimeoutMs), qPrintable(peers.Failures()));
    QVERIFY2(resumed, "the connects made while the Server was stopped were held back");
    QCOMPARE(peers.Sent().size(), qsizetype(kTotal));
    VerifyArrived(peers.Sent());
}

QTEST_GUILESS_MAIN(ConnectBurstsTest)
#include "tst_connectbursts.moc"
