// The main loop waits in the socket layer's epoll set: the sockets' words
// come from that one wait, and everything else that wakes the loop still
// does, whether its descriptor is in the set or not.
#include "LoopWait.h"
#include "ServerSocket.h"
#include "common/CodeWordLink.h"
#include "support/SocketWaits.h"
#include "support/TestMain.h"
#include "support/TestPeer.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include <X11/ICE/ICElib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// A pipe whose ends close with it.
struct Pipe {
    int ends[2] = { -1, -1 };
    Pipe()
    {
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            qFatal("no pipe");
    }
    ~Pipe()
    {
        for (const int end : ends)
            if (end >= 0)
                close(end);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void Ring() const { [[maybe_unused]] const auto written = write(ends[1], "x", 1); }
};

// Emits rung when ring is called, from whichever thread.
class Bell : public QObject {
    Q_OBJECT

public slots:
    void ring() { emit rung(); }

signals:
    void rung();
};

// Runs the loop until done fires; act runs on another thread once the loop
// is about to block, so that only what it does can wake it. False when the
// loop had to be ended by the long timer instead.
bool WokenFromOutside(const std::function<void()>& act, QObject& done, const char* signal)
{
    QEventLoop loop;
    QObject::connect(&done, signal, &loop, SLOT(quit()));
    QTimer overdue;
    overdue.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&overdue, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    overdue.start(20000);
    std::thread actor;
    auto* dispatcher = QAbstractEventDispatcher::instance();
    const auto started = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] {
        if (!actor.joinable())
            actor = std::thread(act);
    });
    loop.exec();
    QObject::disconnect(started);
    if (actor.joinable())
        actor.join();
    return !timedOut;
}

// Emits woken when its descriptor shows bytes, and takes them.
class PipeWatch : public QObject {
    Q_OBJECT

public:
    explicit PipeWatch(int fd)
        : m_notifier(fd, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this, fd] {
            // Once: the descriptor may block.
            char bytes[16];
            [[maybe_unused]] const auto taken = read(fd, bytes, sizeof bytes);
            emit woken();
        });
    }

signals:
    void woken();

private:
    QSocketNotifier m_notifier;
};

// The listening end of ICE, as a session manager has it, taking one
// connection on a thread of its own.
class IceListener {
public:
    IceListener()
    {
        char error[256];
        if (!IceListenForConnections(&m_count, &m_listeners, sizeof error, error))
            qFatal("no ICE listener: %s", error);
        for (int i = 0; i < m_count; ++i)
            IceSetHostBasedAuthProc(m_listeners[i], [](char*) -> Bool { return True; });
        m_address = IceComposeNetworkIdList(m_count, m_listeners);
        m_thread = std::thread([this] { Serve(); });
    }
    ~IceListener()
    {
        m_thread.join();
        if (m_connection)
            IceCloseConnection(m_connection);
        std::free(m_address);
        IceFreeListenObjs(m_count, m_listeners);
    }
    IceListener(const IceListener&) = delete;
    IceListener& operator=(const IceListener&) = delete;

    const char* Address() const { return m_address; }
    // The accepted end's descriptor, once the connection is set up.
    int Accepted() const { return m_accepted; }

private:
    void Serve()
    {
        std::vector<pollfd> watched;
        for (int i = 0; i < m_count; ++i)
            watched.push_back({ IceGetListenConnectionNumber(m_listeners[i]), POLLIN, 0 });
        if (poll(watched.data(), watched.size(), 20000) <= 0)
            return;
        for (int i = 0; i < m_count; ++i) {
            if (!(watched[std::size_t(i)].revents & POLLIN))
                continue;
            IceAcceptStatus status;
            IceConn connection = IceAcceptConnection(m_listeners[i], &status);
            while (connection && IceConnectionStatus(connection) == IceConnectPending) {
                pollfd end { IceConnectionNumber(connection), POLLIN, 0 };
                if (poll(&end, 1, 20000) <= 0
                    || IceProcessMessages(connection, nullptr, nullptr)
                        != IceProcessMessagesSuccess)
                    return;
            }
            m_connection = connection;
            if (connection && IceConnectionStatus(connection) == IceConnectAccepted)
                m_accepted = IceConnectionNumber(connection);
            return;
        }
    }

    int m_count = 0;
    IceListenObj* m_listeners = nullptr;
    char* m_address = nullptr;
    std::thread m_thread;
    IceConn m_connection = nullptr;
    std::atomic<int> m_accepted { -1 };
};

} // namespace

class LoopWaitTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void wordsComeFromTheLoopsOwnWait();
    void wakeUpFromAnotherThread();
    void descriptorOfOthersIsPolled();
    void adoptedDescriptorReusedAfterItsClose();
    void sessionManagersConnectionInTheSet();

private:
    std::unique_ptr<TServerSocket> m_server;
    QStringList m_texts;
};

void LoopWaitTest::init()
{
    // An open socket holds the layer, and the layer the loop's wait.
    m_texts.clear();
    m_server = std::make_unique<TServerSocket>(nullptr);
    m_server->SetPort(CODE_WORD_PORT + 1);
    m_server->OnClientRead = [this](TServerWinSocket*, TCustomWinSocket* connection) {
        std::string text(std::size_t(connection->ReceiveLength()), '\0');
        text.resize(
            std::size_t(std::max(0, connection->ReceiveBuf(text.data(), int(text.size())))));
        m_texts << QString::fromStdString(text);
    };
    m_server->Open();
    // Once glib's wake-up descriptor is told apart, the loop waits in the set.
    QTRY_VERIFY(LoopWait::WaitCounts().inSet > 0);
}

void LoopWaitTest::cleanup() { m_server.reset(); }

void LoopWaitTest::wordsComeFromTheLoopsOwnWait()
{
    auto client = TestPeer::Connect(CODE_WORD_PORT + 1);
    QVERIFY(client.IsOpen());
    QTRY_COMPARE(m_server->Socket().ActiveConnections(), 1);
    const auto before = LoopWait::WaitCounts();
    constexpr int kWords = 20;
    for (int i = 1; i <= kWords; ++i) {
        QVERIFY(client.Send(QByteArray::number(i)));
        QTRY_COMPARE(m_texts.size(), i);
    }
    QCOMPARE(m_texts.last(), QStringLiteral("20"));
    const auto after = LoopWait::WaitCounts();
    // Each word's readiness was found by the wait and taken from it, not
    // asked of the set once more.
    QCOMPARE(after.polled, before.polled);
    QVERIFY2(after.taken - before.taken >= kWords,
        qPrintable(QStringLiteral("%1 of %2 taken").arg(after.taken - before.taken).arg(kWords)));
}

void LoopWaitTest::wakeUpFromAnotherThread()
{
    // glib's wake-up, as Qt's posted events from other threads and the X
    // connection's reader use it.
    Bell bell;
    const auto before = LoopWait::WaitCounts();
    QVERIFY(
        WokenFromOutside([&] { QMetaObject::invokeMethod(&bell, "ring", Qt::QueuedConnection); },
            bell, SIGNAL(rung())));
    QVERIFY(LoopWait::WaitCounts().inSet > before.inSet);
    // Taken by glib, the wake-up leaves the set quiet, or the loop would
    // spin.
    QVERIFY(QTest::qWaitFor(SocketLayerIdle, 10000));
}

void LoopWaitTest::descriptorOfOthersIsPolled()
{
    const auto before = LoopWait::WaitCounts();
    {
        Pipe pipe;
        PipeWatch watch(pipe.ends[0]);
        QVERIFY(WokenFromOutside([&] { pipe.Ring(); }, watch, SIGNAL(woken())));
        QVERIFY(LoopWait::WaitCounts().polled > before.polled);
    }
    // Gone, it leaves the sockets to the set's wait again.
    const auto polled = LoopWait::WaitCounts().polled;
    auto client = TestPeer::Connect(CODE_WORD_PORT + 1);
    QVERIFY(client.Send("7"));
    QTRY_COMPARE(m_texts, QStringList { "7" });
    QCOMPARE(LoopWait::WaitCounts().polled, polled);
}

void LoopWaitTest::adoptedDescriptorReusedAfterItsClose()
{
    // Epoll drops a closed descriptor without a word; another one adopted
    // under the same number must be watched all the same.
    int number = -1;
    for (int round = 0; round < 2; ++round) {
        Pipe pipe;
        if (round == 1) {
            QVERIFY(dup3(pipe.ends[0], number, O_CLOEXEC) == number);
            close(std::exchange(pipe.ends[0], number));
        }
        number = pipe.ends[0];
        auto watch = std::make_unique<PipeWatch>(pipe.ends[0]);
        LoopWait::Adopt(pipe.ends[0]);
        const auto before = LoopWait::WaitCounts();
        QVERIFY(WokenFromOutside([&] { pipe.Ring(); }, *watch, SIGNAL(woken())));
        QCOMPARE(LoopWait::WaitCounts().polled, before.polled);
        watch.reset();
        LoopWait::Forget(pipe.ends[0]);
        if (round == 0) {
            // Its number stays taken for the next round's pipe.
            QVERIFY(dup3(pipe.ends[1], number, O_CLOEXEC) == number);
            pipe.ends[0] = -1;
        }
    }
}

void LoopWaitTest::sessionManagersConnectionInTheSet()
{
    // Qt's platform watches a session manager's ICE connection from the
    // main loop; it must not send the loop back to polling.
    IceListener manager;
    char error[256] = {};
    IceConn connection = IceOpenConnection(
        const_cast<char*>(manager.Address()), nullptr, False, 0, sizeof error, error);
    QVERIFY2(connection, error);
    const int fd = IceConnectionNumber(connection);
    QTRY_VERIFY(manager.Accepted() >= 0);
    {
        PipeWatch watch(fd);
        const auto before = LoopWait::WaitCounts();
        QVERIFY(WokenFromOutside(
            [&] { [[maybe_unused]] const auto written = write(manager.Accepted(), "x", 1); }, watch,
            SIGNAL(woken())));
        QCOMPARE(LoopWait::WaitCounts().polled, before.polled);
    }
    IceCloseConnection(connection);
}

int main(int argc, char** argv)
{
    // The test's own ICE listener answers from a thread.
    IceInitThreads();
    return RunUnderApplication<LoopWaitTest>(argc, argv);
}

#include "tst_loopwait.moc"
