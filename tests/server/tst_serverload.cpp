// Bounded load on loopback: floods, resets, descriptor exhaustion, long and
// dripping code words. The server must keep its resources and its word.
#include "common/CodeWordLink.h"
#include "io/record/RecordedPortCalls.h"
#include "tests/support/DescriptorExhaustion.h"
#include "tests/support/PortCalls.h"
#include "tests/support/ProcessStats.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/ServerWindowFixture.h"
#include "tests/support/SocketWaits.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestPeer.h"

#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Polls the recorded port calls once a millisecond until there are at least count of them;
// timeoutMs counts loop passes, about one millisecond each.
bool WaitForPortCalls(std::size_t count, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; ++waited) {
        if (RecordedPortCalls().size() >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace

class ServerLoadTest : public ServerWindowFixture {
    Q_OBJECT

private slots:
    void floodOfFailuresKeepsMessageBoxesBounded();
    void resetsGiveBackTheirDescriptors();
    void connectAndCloseCyclesGiveEverythingBack();
    void runningOutOfDescriptorsRefusesWithoutSpinning_data();
    void runningOutOfDescriptorsRefusesWithoutSpinning();
    void longCodeWordIsTakenWhole();
    void drippingCodeWordIsTakenInPieces();
};

// One peer floods invalid one-byte words while a second sends 1 to kValid, each only after the
// previous one reached the port, so PortValues must come out in order. Boxes stay open until the
// flood ends, so at most kMaxOpenMessageBoxes may be open at once and the rest must be summed up
// in one summary box.
void ServerLoadTest::floodOfFailuresKeepsMessageBoxesBounded()
{
    constexpr int kInvalid = 5000;
    constexpr int kValid = 50;
    const auto flooder = TestPeer::Connect(CODE_WORD_PORT);
    const auto sender = TestPeer::Connect(CODE_WORD_PORT);
    QVERIFY(QTest::qWaitFor([&] { return Connections() == 2; }, 10000));

    // Boxes stay open until the flood is over, as when nobody is at the screen.
    std::atomic<bool> floodOver = false;
    int mostOpen = 0;
    // Each box records how many are open as it appears and gets a 10 ms timer, parented to the box
    // so it goes with it, that closes the box only once floodOver is set.
    m_boxes->onOpen = [&](StopBox& box) {
        mostOpen = std::max(mostOpen, MessageBoxWatcher::OpenBoxes());
        auto* closer = new QTimer(&box);
        connect(closer, &QTimer::timeout, &box, [&floodOver, &box] {
            if (floodOver)
                MessageBoxWatcher::Close(box);
        });
        closer->start(10);
    };
    std::atomic<int> validDelivered = 0;
    std::thread flood([&] {
        for (int i = 0; i < kInvalid; ++i) {
            flooder.Send("x");
            // kInvalid / kValid is 100, so a number goes out at i = 0, 100, …, 4900: exactly
            // kValid of them if none times out.
            if (i % (kInvalid / kValid) == 0 && validDelivered < kValid) {
                sender.Send(QByteArray::number(validDelivered + 1));
                // A number not reaching the port within 5 s ends the flood early, and the count
                // check below then fails.
                if (!WaitForPortCalls(std::size_t(validDelivered + 1), 5000))
                    break;
                ++validDelivered;
            }
            // A 200 µs pause every 64 sends.
            if (i % 64 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        floodOver = true;
    });
    // Waits before joining so the main thread keeps running the event loop, which reads the
    // sockets and shows the boxes, while the flood thread sends.
    const bool settled
        = QTest::qWaitFor([&] { return floodOver && MessageBoxWatcher::OpenBoxes() == 0; }, 60000);
    flood.join();
    QVERIFY(settled);

    QCOMPARE(validDelivered.load(), kValid);
    QList<qint32> expected;
    for (int i = 1; i <= kValid; ++i)
        expected << i;
    QCOMPARE(PortValues(), expected);
    QVERIFY2(mostOpen <= kMaxOpenMessageBoxes, qPrintable(QString::number(mostOpen)));
    // Far fewer boxes than the 5000 failures.
    QVERIFY(m_boxes->shown().size() < 100);
    // The summary gives the count of errors not shown and quotes the last one.
    const QRegularExpression summary("^\\d+ weitere Fehler wurden nicht einzeln angezeigt\\. Der "
                                     "letzte: 'x+' ist kein gültiger Integerwert\\.$");
    QVERIFY(std::any_of(m_boxes->shown().begin(), m_boxes->shown().end(),
        [&](const auto& box) { return summary.match(box.text).hasMatch(); }));

    // As responsive as before.
    QVERIFY(sender.Send("99"));
    // The server still takes words at once after the flood.
    QTRY_COMPARE(PortValues().back(), 99);
}

// 300 connect-and-reset cycles must leave the process with as many open descriptors as before, and
// the reset's error 104 must appear in a box.
void ServerLoadTest::resetsGiveBackTheirDescriptors()
{
    const int before = ProcessStats::OpenDescriptors();
    for (int i = 0; i < 300; ++i) {
        auto peer = TestPeer::Connect(CODE_WORD_PORT);
        QVERIFY(QTest::qWaitFor([&] { return Connections() == 1; }, 10000));
        peer.Reset();
        QVERIFY(QTest::qWaitFor([&] { return Connections() == 0; }, 10000));
    }
    // Descriptors are counted only once no box is open any more.
    QVERIFY(QTest::qWaitFor([] { return MessageBoxWatcher::OpenBoxes() == 0; }, 10000));
    QCOMPARE(ProcessStats::OpenDescriptors(), before);
    QVERIFY(m_boxes->texts().contains("Asynchroner Socket-Fehler 104."));
}

void ServerLoadTest::connectAndCloseCyclesGiveEverythingBack()
{
    // Returns false on a timeout, since QVERIFY cannot be used in a lambda returning bool; the
    // caller checks the result.
    const auto cycle = [this] {
        auto peer = TestPeer::Connect(CODE_WORD_PORT);
        if (!QTest::qWaitFor([&] { return Connections() == 1; }, 10000))
            return false;
        peer.Close();
        return QTest::qWaitFor([&] { return Connections() == 0; }, 10000);
    };
    const int descriptors = ProcessStats::OpenDescriptors();
    // Warm up allocator and caches before the memory baseline.
    for (int i = 0; i < 200; ++i)
        QVERIFY(cycle());
    const long resident = ProcessStats::ResidentKiB();
    // 10000 cycles after the baseline: descriptors must match and resident memory grow by less
    // than 4096 KiB.
    for (int i = 0; i < 10000; ++i)
        QVERIFY(cycle());
    QCOMPARE(ProcessStats::OpenDescriptors(), descriptors);
#ifndef LPT_UNDER_ASAN // AddressSanitizer holds freed memory back on purpose
    QVERIFY2(ProcessStats::ResidentKiB() - resident < 4096,
        qPrintable(QString("grew by %1 KiB").arg(ProcessStats::ResidentKiB() - resident)));
#else
    Q_UNUSED(resident);
#endif
    // Orderly closes show no box at all.
    QVERIFY(m_boxes->shown().isEmpty());
}

void ServerLoadTest::runningOutOfDescriptorsRefusesWithoutSpinning_data()
{
    QTest::addColumn<bool>("reserve");
    QTest::newRow("the reserve at hand") << true;
    QTest::newRow("not even the reserve") << false;
}

// With the descriptor table full the server cannot accept, and the listener stays readable. The
// loop must still come to rest and the existing connection keep working; with the reserve the new
// connection is closed at once, without it the connection waits and is accepted after Release.
void ServerLoadTest::runningOutOfDescriptorsRefusesWithoutSpinning()
{
    QFETCH(bool, reserve);
    const auto existing = TestPeer::Connect(CODE_WORD_PORT);
    QVERIFY(QTest::qWaitFor([&] { return Connections() == 1; }, 10000));

    // The client's socket exists before the table is full; connecting needs none.
    const int pending = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    DescriptorExhaustion exhaustion(512);
    QVERIFY(exhaustion.Full());
    // The loop polls what was opened before the socket layer's epoll set
    // (glib's wake-up, the closing signals' pipe) and that set; the
    // listener's reserve came after it.
    if (!reserve)
        QVERIFY(exhaustion.LeaveNoneFrom(rlim_t(SocketLayer::Instance()->EpollFd()) + 1));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(CODE_WORD_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On loopback connect completes into the listen queue whether or not the server accepts.
    QCOMPARE(::connect(pending, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (reserve) {
        pollfd watched { pending, POLLIN, 0 };
        // With the reserve the server accepts and closes, so the socket turns readable and recv
        // gives end of stream or an error.
        QVERIFY(QTest::qWaitFor([&] { return ::poll(&watched, 1, 0) == 1; }, 5000));
        char byte;
        QVERIFY(::recv(pending, &byte, 1, MSG_DONTWAIT) <= 0); // closed, not hanging
    }
    // The listener stays ready all the while; the loop comes to rest all the same.
    QVERIFY(QTest::qWaitFor(SocketLayerIdle, 5000));
    // The connection made before the table filled still delivers a word.
    QVERIFY(existing.Send("5"));
    QTRY_COMPARE(PortValues(), QList<qint32> { 5 });

    QVERIFY(exhaustion.Release());
    if (!reserve) // held in the kernel's queue meanwhile, and taken now
        QTRY_COMPARE(Connections(), std::size_t(2));
    ::close(pending);
    // A fresh connection after the release shows the listener works again.
    const auto later = TestPeer::Connect(CODE_WORD_PORT);
    QVERIFY(later.Send("6"));
    QTRY_COMPARE(PortValues(), (QList<qint32> { 5, 6 }));
    QVERIFY(m_boxes->shown().isEmpty());
}

void ServerLoadTest::longCodeWordIsTakenWhole()
{
    // A megabyte of leading zeros before a 5: every piece converts.
    QByteArray word(1 << 20, '0');
    word.back() = '5';
    const auto peer = TestPeer::Connect(CODE_WORD_PORT);
    // Sent from a thread since a megabyte can fill the socket buffers and block Send while the
    // main thread must run the loop.
    std::thread sender([&] { peer.Send(word); });
    const bool arrived = QTest::qWaitFor(
        [] { return !RecordedPortCalls().empty() && RecordedPortCalls().back().value == 5; },
        10000);
    sender.join();
    QVERIFY(arrived);
    const auto values = PortValues();
    // Each read is converted on its own, so the megabyte reaches the port as zeros followed by 5.
    QVERIFY(std::all_of(values.begin(), values.end() - 1, [](qint32 v) { return v == 0; }));
    const AnsiString shown = m_form->ed_ausgabe->Text();
    QVERIFY(!shown.empty() && shown.size() <= std::size_t(word.size()));
    // The field shows only the last read, a nonempty suffix of the word.
    QVERIFY(word.endsWith(QByteArray::fromStdString(shown)));
    QVERIFY(m_boxes->shown().isEmpty());
}

void ServerLoadTest::drippingCodeWordIsTakenInPieces()
{
    // 100 one-byte sends, 3 ms apart.
    constexpr int kBytes = 100;
    const auto peer = TestPeer::Connect(CODE_WORD_PORT);
    std::thread drip([&] {
        for (int i = 0; i < kBytes; ++i) {
            peer.Send("7");
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    // Each piece is one word. On a loaded machine ten or more 7s can wait
    // for one read, which no integer holds: such a piece is rejected in a
    // box, and its digits count there.
    int digits = 0;
    const bool complete = QTest::qWaitFor(
        [&] {
            // Recounted from scratch on each poll: the digits of each port value plus the 7s in
            // each box, until all 100 are accounted for.
            digits = 0;
            for (const qint32 value : PortValues())
                digits += QString::number(value).size();
            for (const QString& text : m_boxes->texts())
                digits += text.count('7');
            return digits >= kBytes;
        },
        10000);
    drip.join();
    QVERIFY(complete);
    // Exactly kBytes: no digit lost or counted twice.
    QCOMPARE(digits, kBytes);
    // Nine 7s make 777777777, within 2147483647; ten make 7777777777, beyond it, so only pieces of
    // ten or more may be rejected.
    for (const QString& text : m_boxes->texts())
        QVERIFY2(QRegularExpression("^'7{10,}' ist kein gültiger Integerwert\\.$")
                     .match(text)
                     .hasMatch(),
            qPrintable(text));
    for (const qint32 value : PortValues())
        QVERIFY(QString::number(value).count('7') == QString::number(value).size());
}

LPT_APPLICATION_TEST_MAIN(ServerLoadTest)

#include "tst_serverload.moc"
