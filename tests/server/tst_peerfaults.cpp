// Faults that outside peers found in the socket layer, each as a bounded
// loopback test: a word right before a reset, a half-close that looked like
// data, a burst of connects that overflowed the kernel's accept queue, an
// urgent byte that held back every word behind it, and a message box that
// held back every notification queued behind the one that opened it.
#include "common/CodeWordLink.h"
#include "io/record/RecordedPortCalls.h"
#include "platform/sockets/AsyncSelect.h"
#include "platform/sockets/SocketLayer.h"
#include "tests/support/PortCalls.h"
#include "tests/support/ServerWindowFixture.h"
#include "tests/support/SocketWaits.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestPeer.h"

#include <QScopeGuard>
#include <QTest>

#include <array>
#include <atomic>
#include <memory>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <thread>

namespace {

// Both ends of one loopback connection, on a port of the system's choice.
struct ConnectedPair {
    TestPeer peer = TestPeer::Adopt(-1);
    int local = -1;

    ConnectedPair()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        peer = TestPeer::Connect(ntohs(address.sin_port));
        local = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        ::close(listener);
    }
    ~ConnectedPair()
    {
        if (local >= 0)
            ::close(local);
    }
};

struct Notified {
    unsigned kind;
    int error;
    bool operator==(const Notified&) const = default;
};

} // namespace

Q_DECLARE_METATYPE(QList<Notified>)

namespace QTest {
template <> char* toString(const Notified& notified)
{
    return qstrdup(qPrintable(QString("kind %1 error %2").arg(notified.kind).arg(notified.error)));
}
} // namespace QTest

class PeerFaultsTest : public ServerWindowFixture {
    Q_OBJECT

private slots:
    void readinessGivesOneShotNotifications_data();
    void readinessGivesOneShotNotifications();
    void wordThenResetIsRead();
    void halfCloseGivesNoPhantomRead();
    void backlogIsTakenInOneTurn();
    void urgentByteHoldsNothingUp();
    void nestedLoopDeliversWhatIsQueued();
};

void PeerFaultsTest::readinessGivesOneShotNotifications_data()
{
    // The first report is made up, as epoll may give it; the socket's state
    // behind it and everything after it are real.
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("then");
    QTest::addColumn<quint32>("reported");
    QTest::addColumn<QList<Notified>>("expected");

    const quint32 reset = EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP;
    const quint32 end = EPOLLIN | EPOLLRDHUP;
    QTest::newRow("data") << QByteArray("42") << "" << quint32(EPOLLIN)
                          << QList<Notified> { { FD_READ, 0 } };
    // The peer's end of stream shows as readable a moment before it shows as such.
    QTest::newRow("half-close, no phantom read")
        << QByteArray() << "" << quint32(EPOLLIN) << QList<Notified> {};
    QTest::newRow("end of stream")
        << QByteArray() << "shutdown" << end << QList<Notified> { { FD_CLOSE, 0 } };
    QTest::newRow("word then end of stream") << QByteArray("7") << "shutdown" << end
                                             << QList<Notified> { { FD_READ, 0 }, { FD_CLOSE, 0 } };
    QTest::newRow("word then reset") << QByteArray(
        "42") << "reset" << reset << QList<Notified> { { FD_READ, 0 }, { FD_CLOSE, ECONNRESET } };
    QTest::newRow("reset") << QByteArray() << "reset" << reset
                           << QList<Notified> { { FD_CLOSE, ECONNRESET } };
}

void PeerFaultsTest::readinessGivesOneShotNotifications()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, then);
    QFETCH(quint32, reported);
    QFETCH(QList<Notified>, expected);

    ConnectedPair pair;
    QVERIFY(pair.local >= 0);
    QList<Notified> notified;
    QByteArray received;
    AsyncSelect* select = nullptr;
    auto& layer = SocketLayer::Startup();
    // Reads as the server's handler does: what is pending, in one receive.
    const auto window = layer.AddHandler([&](unsigned kind, int error) {
        notified.push_back({ kind, error });
        if (kind != FD_READ)
            return;
        int pending = 0;
        ::ioctl(pair.local, FIONREAD, &pending);
        QByteArray bytes(pending, '\0');
        const auto count = ::recv(pair.local, bytes.data(), size_t(pending), 0);
        received += bytes.left(int(std::max<ssize_t>(count, 0)));
        select->ReenableRead();
    });
    const auto removeHandler = qScopeGuard([&] { layer.RemoveHandler(window); });
    AsyncSelect watcher(
        pair.local, layer, window, FD_READ | FD_CLOSE, AsyncSelect::Role::Connected);
    select = &watcher;
    if (!sent.isEmpty())
        QVERIFY(pair.peer.Send(sent));
    if (then == "shutdown")
        ::shutdown(pair.peer.Handle(), SHUT_WR);
    else if (then == "reset")
        pair.peer.Reset();
    // Not through the loop: the first report must be the made-up one,
    // on the socket's final state.
    const short shows = then == "reset" ? POLLERR : then == "shutdown" ? POLLRDHUP : POLLIN;
    if (!sent.isEmpty() || !then.isEmpty())
        QVERIFY(SocketShows(pair.local, shows));

    watcher.Ready(reported);
    QTRY_COMPARE(notified, expected);
    QVERIFY(QTest::qWaitFor(SocketLayerIdle, 10000));
    QCOMPARE(notified, expected);
    QCOMPARE(received, sent);
}

void PeerFaultsTest::wordThenResetIsRead()
{
    constexpr int kPeers = 100;
    // Each reset comes only after its word has reached the port.
    int boxesBeforeTheirWord = 0;
    m_boxes->onOpen = [&](StopBox& box) {
        const int resets = int(m_boxes->shown().size());
        if (int(RecordedPortCalls().size()) < std::min(resets, kPeers))
            ++boxesBeforeTheirWord;
        MessageBoxWatcher::Close(box);
    };
    for (int i = 0; i < kPeers; ++i) {
        auto peer = TestPeer::Connect(CODE_WORD_PORT);
        QVERIFY(peer.Send("42"));
        peer.Reset();
        QVERIFY2(QTest::qWaitFor([&] { return int(RecordedPortCalls().size()) == i + 1; }, 3000),
            qPrintable(QString("word %1 lost").arg(i + 1)));
        QVERIFY(QTest::qWaitFor(
            [&] { return Connections() == 0 && MessageBoxWatcher::OpenBoxes() == 0; }, 10000));
    }
    QCOMPARE(PortValues(), QList<qint32>(kPeers, 42));
    QCOMPARE(boxesBeforeTheirWord, 0);
    QVERIFY(!m_boxes->texts().isEmpty());
    for (const QString& text : m_boxes->texts())
        QVERIFY2(text == "Asynchroner Socket-Fehler 104."
                || text.endsWith("Der letzte: Asynchroner Socket-Fehler 104."),
            qPrintable(text));
}

void PeerFaultsTest::halfCloseGivesNoPhantomRead()
{
    // Peers that send a word, shut down their side and wait for the server's
    // close, round after round: every word arrives once and nothing else.
    constexpr int kPeers = 3;
    constexpr int kRoundsPerPeer = 50;
    std::atomic<int> words = 0;
    std::atomic<int> unclosed = 0;
    std::atomic<int> running = kPeers;
    std::vector<std::thread> peers;
    for (int p = 0; p < kPeers; ++p) {
        peers.emplace_back([&] {
            for (int round = 0; round < kRoundsPerPeer; ++round) {
                auto peer = TestPeer::Connect(CODE_WORD_PORT);
                if (!peer.Send("12345678"))
                    break;
                ::shutdown(peer.Handle(), SHUT_WR);
                ++words;
                if (!peer.ReadsEndOfStream(5000))
                    ++unclosed;
            }
            --running;
        });
    }
    const bool done = QTest::qWaitFor([&] { return running == 0; }, 60000);
    for (auto& peer : peers)
        peer.join();
    QVERIFY(done);
    QCOMPARE(words.load(), kPeers * kRoundsPerPeer);
    QCOMPARE(unclosed.load(), 0);
    QVERIFY(QTest::qWaitFor([&] { return int(RecordedPortCalls().size()) >= words; }, 10000));
    QCOMPARE(PortValues(), QList<qint32>(words, 12345678));
    QCOMPARE(m_boxes->texts(), QStringList {});
}

void PeerFaultsTest::backlogIsTakenInOneTurn()
{
    // Taking one connection per turn of the loop kept the kernel's accept
    // queue full under a burst, and a full queue drops handshakes or loses
    // the connections it answered with a SYN cookie. Every connection made
    // before the loop turns is to be served after its first turn that has
    // any: as many as a small burst, which the queue holds.
    constexpr int kQueued = 20;
    static_assert(kQueued <= LISTEN_BACKLOG);
    std::vector<TestPeer> peers;
    for (int i = 0; i < kQueued; ++i) {
        peers.push_back(TestPeer::Connect(CODE_WORD_PORT));
        QVERIFY(peers.back().IsOpen());
    }
    QElapsedTimer clock;
    clock.start();
    while (Connections() == 0 && clock.elapsed() < 5000)
        QCoreApplication::processEvents();
    QCOMPARE(Connections(), std::size_t(kQueued));
}

void PeerFaultsTest::urgentByteHoldsNothingUp()
{
    const auto peer = TestPeer::Connect(CODE_WORD_PORT);
    QList<qint32> expected;
    for (const char* word : { "5", "7", "9" }) {
        const int flags = word[0] == '7' ? MSG_OOB : 0;
        QCOMPARE(::send(peer.Handle(), word, 1, flags), 1);
        // Each word read before the next comes, so that none is a part of
        // the one before.
        expected << QByteArray(word).toInt();
        QTRY_COMPARE(PortValues(), expected);
    }
    QCOMPARE(PortValues(), (QList<qint32> { 5, 7, 9 }));
    QVERIFY(m_boxes->shown().isEmpty());
}

namespace {

// A listening socket on loopback, on a port of the system's choice.
struct EphemeralListener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int port = 0;

    EphemeralListener()
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, LISTEN_BACKLOG);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~EphemeralListener() { ::close(fd); }
};

bool ReadableWithin(int fd, int timeoutMs)
{
    pollfd watched { fd, POLLIN, 0 };
    return ::poll(&watched, 1, timeoutMs) == 1;
}

} // namespace

void PeerFaultsTest::nestedLoopDeliversWhatIsQueued()
{
    // A handler that opens a message box runs a nested loop inside the
    // drain. Behind its notification the queue holds others, for sockets
    // that wait for them and are no longer watched: epoll reported them
    // once more, so that their interest is narrowed, and the listener's is
    // empty. Nothing but the queue itself can wake that loop.
    std::array<ConnectedPair, 3> pairs;
    EphemeralListener listener;
    for (const auto& pair : pairs)
        QVERIFY(pair.local >= 0);
    QVERIFY(listener.port > 0);

    QStringList delivered;
    bool inBox = false;
    bool boxDone = false;
    QEventLoop box;
    std::vector<TestPeer> peers;
    std::vector<TestPeer> accepted;
    std::array<std::unique_ptr<AsyncSelect>, 3> readers;
    std::unique_ptr<AsyncSelect> accepter;
    const auto note
        = [&](const QString& what) { delivered << (inBox ? what + " in the box" : what); };

    auto& layer = SocketLayer::Startup();
    std::vector<std::uint64_t> windows;
    const auto removeHandlers = qScopeGuard([&] {
        for (const auto window : windows)
            layer.RemoveHandler(window);
    });
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        windows.push_back(layer.AddHandler([&, i](unsigned kind, int) {
            note(QString("%1 %2").arg(kind == FD_READ ? "read" : "other").arg(i));
            char bytes[16];
            ::recv(pairs[i].local, bytes, sizeof bytes, 0);
            readers[i]->ReenableRead();
            if (i != 0)
                return;
            // As a box does; a new connection comes while it is open.
            inBox = true;
            peers.push_back(TestPeer::Connect(listener.port));
            QTimer::singleShot(10000, &box, &QEventLoop::quit);
            box.exec();
            inBox = false;
            boxDone = true;
        }));
        readers[i] = std::make_unique<AsyncSelect>(
            pairs[i].local, layer, windows.back(), FD_READ, AsyncSelect::Role::Connected);
    }
    windows.push_back(layer.AddHandler([&](unsigned kind, int) {
        note(kind == FD_ACCEPT ? "accept" : "other");
        const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0)
            accepted.push_back(TestPeer::Adopt(fd));
        accepter->ReenableAccept();
        if (accepted.size() == 2)
            box.quit();
    }));
    accepter = std::make_unique<AsyncSelect>(
        listener.fd, layer, windows.back(), FD_ACCEPT, AsyncSelect::Role::Listening);

    for (const auto& pair : pairs)
        QVERIFY(pair.peer.Send("x"));
    peers.push_back(TestPeer::Connect(listener.port));
    for (const auto& pair : pairs)
        QVERIFY(ReadableWithin(pair.local, 5000));
    QVERIFY(ReadableWithin(listener.fd, 5000));
    // Not through the loop: one batch in this order, then the same
    // report once more, as level-triggered epoll gives it while nothing
    // has been taken.
    for (int report = 0; report < 2; ++report) {
        for (const auto& reader : readers)
            reader->Ready(EPOLLIN);
        accepter->Ready(EPOLLIN);
    }
    QCOMPARE(layer.QueuedMessages(), std::size_t(4));

    QTRY_VERIFY_WITH_TIMEOUT(boxDone && accepted.size() == 2, 20000);
    QCOMPARE(delivered,
        (QStringList { "read 0", "read 1 in the box", "read 2 in the box", "accept in the box",
            "accept in the box" }));
    QCOMPARE(layer.QueuedMessages(), std::size_t(0));
    accepter.reset();
    for (auto& reader : readers)
        reader.reset();
}

LPT_APPLICATION_TEST_MAIN(PeerFaultsTest)

#include "tst_peerfaults.moc"
