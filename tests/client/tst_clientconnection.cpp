// The client's connection in this process, driven through the window's
// widgets, against listeners on 127.0.0.1: our own, and socat as one that is
// not ours.
#include "client/Client_lpt.h"
#include "io/record/RecordedPortCalls.h"
#include "platform/forms/Application.h"
#include "platform/sockets/SystemError.h"
#include "server/Unit1.h"
#include "tests/support/ClientWindowFixture.h"
#include "tests/support/HeldResolver.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/PortCalls.h"
#include "tests/support/SocketWaits.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestPeer.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <fcntl.h>

namespace {

// The address typed into the address field whenever a test wants the client on this machine; every
// listener here binds to it.
const QString kThisHost = QStringLiteral("127.0.0.1");

// Types like a keyboard, for any character (QTest::keyClicks takes Latin-1 only).
void Type(QWidget* widget, const QString& text)
{
    // Each character goes out as a press and release carrying its text with Qt::Key_unknown, so
    // the line edit inserts the text as it stands and characters like Ä or Ω reach the field
    // unchanged.
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

bool LoopbackPortListening()
{
    // The Linux kernel's table of IPv4 TCP sockets; where it cannot be opened, the answer is false
    // and the caller's wait times out.
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // The table writes local addresses as hex address, colon, four uppercase hex digits of the
    // port; number(…, 16) gives lowercase, hence toUpper, and rightJustified pads short ports,
    // e.g. a port of 4000 gives FA0 and then 0FA0.
    const QByteArray local
        = "0100007F:" + QByteArray::number(CODE_WORD_PORT, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        // simplified() folds the column padding to single blanks, so the split yields slot, local
        // address, remote address, state and so on.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The size check skips the empty piece after the last newline; the header line never
        // matches because its second field is a column name. State 0A marks a listening socket.
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
            return true;
    }
    return false;
}

// What one connection from the client carried: code words sent, then the
// window closed.
struct Delivered {
    // False when the client never got a connection; the other two fields are then left empty.
    bool connected = false;
    QString codeWordField; // as it stood when the window closed
    Peer::Stream stream;
};

} // namespace

// Qt Test runs each private slot as one test, calls cleanup after each, and for a slot with a
// _data twin runs it once per row added there. The window, m_boxes (the message boxes shown) and
// CloseWindow come from ClientWindowFixture.
class ClientConnectionTest : public ClientWindowFixture {
    Q_OBJECT

private slots:
    void cleanup();

    void codeWordThroughAnOutsideListener();
    void codeWordsThroughOurOwnServer();
    void codeWordBytesOnTheWire_data();
    void codeWordBytesOnTheWire();
    void sendBeforeConnectingSendsNothing();
    void failedAttemptThenRetry_data();
    void failedAttemptThenRetry();
    void serverClosesInOrder();
    void serverResetsTheConnection();
    void secondPressWhileConnected_data();
    void secondPressWhileConnected();
    void pressDuringLookupStartsAfresh();
    void pressWhileConnectingStartsAfresh();
    void closingWhileLookingUpShowsNothing();
    void closingWhileConnectingShowsNothing();
    void closingAfterARefusalShowsNothing();
    void unreadDataDoesNotBusyLoop();

private:
    // Types the address into ed_ip and presses Btn_Senden, the button that starts a connection
    // attempt.
    void TakeOver(const QString& address);
    // Types the code word into ed_eingabe and presses Button1, which sends the field's text.
    void Send(const QString& codeWord);
    // Takes 127.0.0.1 over and waits until the client is connected.
    int ConnectTo(LoopbackListener& listener);
    // Sends the code words over the client's connection to peer, closes the
    // window and reads peer's side to its end.
    Delivered SendAndClose(const Peer& peer, const QStringList& codeWords);
    // A fresh connection to the listener, then as SendAndClose.
    Delivered ReconnectAndSend(LoopbackListener& listener, const QStringList& codeWords);
    // The window goes while an attempt is pending; nothing of it may show
    // afterwards, also not a held lookup that answers late.
    void CloseWhilePending(int heldLookups);
};

void ClientConnectionTest::cleanup()
{
    // The window goes first, so nothing it owns can still react while the resolver state below is
    // torn down.
    CloseWindow();
    // No worker may outlive the test's resolver state.
    HeldResolver::Release();
    // Release lets any lookup held by HeldResolver answer; waiting for all of them keeps a late
    // answer from landing in the next test.
    QVERIFY(QTest::qWaitFor(HeldResolver::AllAnswered, 5000));
    // Clears any resolver a test installed, so each test starts with none.
    HostLookup::SetResolver(nullptr);
    // Dropped only after window and lookups are gone, as either could still show a box.
    m_boxes.reset();
}

void ClientConnectionTest::TakeOver(const QString& address)
{
    m_form->ed_ip->clear();
    Type(m_form->ed_ip, address);
    QTest::mouseClick(m_form->Btn_Senden, Qt::LeftButton);
}

void ClientConnectionTest::Send(const QString& codeWord)
{
    m_form->ed_eingabe->clear();
    Type(m_form->ed_eingabe, codeWord);
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
}

int ClientConnectionTest::ConnectTo(LoopbackListener& listener)
{
    TakeOver(kThisHost);
    // Accept returns a negative value when no connection comes; the wait for Active is then
    // skipped.
    const int peer = listener.Accept();
    if (peer >= 0)
        (void)QTest::qWaitFor([this] { return m_form->Client->Active(); }, 5000);
    // A connection the listener accepted but the client never reported as active also yields -1.
    return m_form->Client->Active() ? peer : -1;
}

Delivered ClientConnectionTest::SendAndClose(const Peer& peer, const QStringList& codeWords)
{
    Delivered delivered;
    delivered.connected = peer.IsOpen();
    if (!delivered.connected)
        return delivered;
    for (const QString& codeWord : codeWords)
        Send(codeWord);
    // Read before CloseWindow, while the field still exists; tests use it to see that sending does
    // not clear the field.
    delivered.codeWordField = m_form->ed_eingabe->text();
    CloseWindow();
    // Closing the window ends the client's side, so ReadToEnd sees end of stream instead of
    // waiting for more bytes.
    delivered.stream = peer.ReadToEnd();
    return delivered;
}

Delivered ClientConnectionTest::ReconnectAndSend(
    LoopbackListener& listener, const QStringList& codeWords)
{
    const Peer peer(ConnectTo(listener));
    return SendAndClose(peer, codeWords);
}

void ClientConnectionTest::CloseWhilePending(int heldLookups)
{
    // Counted before the close, so a box shown earlier, such as the refusal in
    // closingAfterARefusalShowsNothing, is not held against the close.
    const auto before = m_boxes->shown().size();
    CloseWindow();
    // A lookup that answers after the window has gone is not seen.
    HeldResolver::Release();
    // Exactly heldLookups answers must come: 1 when a lookup was still held, 0 when none was.
    QVERIFY(QTest::qWaitFor([=] { return HeldResolver::Answered() == heldLookups; }, 5000));
    // Lets any event queued by the late answer run before the boxes are counted.
    QVERIFY(QTest::qWaitFor(LoopAtRest, 5000));
    QCOMPARE(m_boxes->shown().size(), before);
}

void ClientConnectionTest::codeWordThroughAnOutsideListener()
{
    const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (socat.isEmpty())
        QSKIP("socat is not installed");
    QProcess outside;
    // -u makes socat copy one way only, from the accepted TCP connection to its standard output,
    // which the test reads below.
    outside.start(socat,
        { QStringLiteral("-u"),
            QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(CODE_WORD_PORT),
            QStringLiteral("STDOUT") });
    QVERIFY(outside.waitForStarted(5000));
    // Waits until socat's listening socket appears in the kernel's table, so the press below does
    // not race socat's start.
    QVERIFY(QTest::qWaitFor(LoopbackPortListening, 5000));

    TakeOver(kThisHost);
    QTRY_VERIFY_WITH_TIMEOUT(m_form->Client->Active(), 5000);
    Send(QStringLiteral("5"));
    Send(QStringLiteral("Ä7"));
    QVERIFY(m_boxes->shown().isEmpty());

    // An orderly end: socat leaves with 0 on end of stream, 1 on a reset.
    CloseWindow();
    QVERIFY(QTest::qWaitFor([&] { return outside.state() == QProcess::NotRunning; }, 5000));
    QCOMPARE(outside.exitStatus(), QProcess::NormalExit);
    QCOMPARE(outside.exitCode(), 0);
    // The literal is split so that \xC4 does not swallow the following 7 as a further hex digit; Ä
    // travels as one byte, as in the code page 1252 row of codeWordBytesOnTheWire.
    QCOMPARE(outside.readAllStandardOutput(),
        QByteArray("5\xC4"
                   "7"));
    QVERIFY(m_boxes->shown().isEmpty());
}

void ClientConnectionTest::codeWordsThroughOurOwnServer()
{
    // Cleared before the server exists, so PortValues holds only this test's writes.
    ClearRecordedPortCalls();
    TForm1 server;
    QVERIFY(server.Server);
    TakeOver(kThisHost);
    QTRY_VERIFY_WITH_TIMEOUT(m_form->Client->Active(), 5000);
    // Never blocking the window, and not left to programs it might start.
    const int fd = m_form->Client->Socket().SocketHandle();
    QVERIFY(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    Send(QStringLiteral("5"));
    // QTRY_COMPARE keeps the event loop running, which lets the server read the code word and
    // write it to the port.
    QTRY_COMPARE(PortValues(), QList<qint32> { 5 });
    QCOMPARE(server.ed_ausgabe->Text(), AnsiString("5"));
    Send(QStringLiteral("$FF"));
    // $FF reaches the port as 255, i.e. hex FF, next to the earlier 5.
    QTRY_COMPARE(PortValues(), (QList<qint32> { 5, 255 }));
    QVERIFY(m_boxes->shown().isEmpty());

    // The client's window goes: the server sees an orderly close, silently.
    CloseWindow();
    // No connection left on the server's side means it saw the client's close and dropped it.
    QTRY_COMPARE(server.Server->Socket().ActiveConnections(), std::size_t(0));
    QVERIFY(m_boxes->shown().isEmpty());
}

void ClientConnectionTest::codeWordBytesOnTheWire_data()
{
    QTest::addColumn<QStringList>("codeWords");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("one digit") << QStringList { "5" } << QByteArray("5");
    QTest::newRow("12 twice") << QStringList { "12", "12" } << QByteArray("1212");
    // Empty fields add no bytes: three presses yield just the 3.
    QTest::newRow("empty sends nothing") << QStringList { "", "3", "" } << QByteArray("3");
    QTest::newRow("code page 1252")
        << QStringList { QStringLiteral("Ä€ß") } << QByteArray("\xC4\x80\xDF");
    // A character the code page lacks goes out as a question mark.
    QTest::newRow("outside 1252") << QStringList { QStringLiteral("Ω") } << QByteArray("?");
    // Leading and trailing blanks are sent as typed, with no trimming.
    QTest::newRow("blanks kept") << QStringList { " 7 " } << QByteArray(" 7 ");
}

void ClientConnectionTest::codeWordBytesOnTheWire()
{
    QFETCH(QStringList, codeWords);
    QFETCH(QByteArray, wire);
    LoopbackListener listener;
    QVERIFY(listener.IsListening());
    const Delivered delivered = ReconnectAndSend(listener, codeWords);
    QVERIFY(delivered.connected);
    // Every row ends in a code word, so last() exists; for the empty-sends-nothing row the field
    // is expected to hold "".
    QCOMPARE(delivered.codeWordField, codeWords.last()); // not cleared
    QVERIFY(delivered.stream.endOfStream);
    QCOMPARE(delivered.stream.bytes, wire);
    QVERIFY(m_boxes->shown().isEmpty());
}

void ClientConnectionTest::sendBeforeConnectingSendsNothing()
{
    LoopbackListener listener;
    QVERIFY(listener.IsListening());
    Send(QStringLiteral("9"));
    // Without a connection there is no socket handle, and SendText on it reports 0 bytes sent.
    QCOMPARE(m_form->Client->Socket().SocketHandle(), -1);
    QCOMPARE(m_form->Client->Socket().SendText("9"), 0);

    const Delivered delivered = ReconnectAndSend(listener, { "1" });
    QVERIFY(delivered.connected);
    // The earlier code word was not kept for later.
    QCOMPARE(delivered.stream.bytes, QByteArray("1"));
    QVERIFY(m_boxes->shown().isEmpty());
}

void ClientConnectionTest::failedAttemptThenRetry_data()
{
    QTest::addColumn<QString>("address");
    // The lookup patterns capture the resolver's text as group 1 and its code, possibly negative,
    // as group 2; the other patterns capture nothing.
    QTest::addColumn<QString>("message"); // a pattern
    QTest::newRow("nobody listens")
        << kThisHost << QStringLiteral("^Asynchroner Socket-Fehler 111\\.$");
    QTest::newRow("unknown host")
        << QStringLiteral("no-such-host.invalid")
        << QStringLiteral("^Windows-Socket-Fehler: (.*) \\((-?\\d+)\\), auf API 'ASync Lookup'$");
    QTest::newRow("empty address") << QString() << QStringLiteral("^Keine Adresse angegeben\\.$");
    // Texts are looked up as typed; none of these names a host.
    const QString lookupFailed
        = QStringLiteral("^Windows-Socket-Fehler: (.*) \\((-?\\d+)\\), auf API 'ASync Lookup'$");
    QTest::newRow("leading blank") << QStringLiteral(" 127.0.0.1") << lookupFailed;
    QTest::newRow("trailing blank") << QStringLiteral("127.0.0.1 ") << lookupFailed;
    // 300 characters, a name longer than a lookup will accept.
    QTest::newRow("very long name") << QString(300, u'a') << lookupFailed;
    QTest::newRow("non-ASCII letters") << QStringLiteral("Zürich-PC") << lookupFailed;
    // 256 is outside an IPv4 octet, so the text goes to the resolver as a name.
    QTest::newRow("256.1.1.1") << QStringLiteral("256.1.1.1") << lookupFailed;
    QTest::newRow("colon") << QStringLiteral(":") << lookupFailed;
    QTest::newRow("percent") << QStringLiteral("%") << lookupFailed;
}

void ClientConnectionTest::failedAttemptThenRetry()
{
    QFETCH(QString, address);
    QFETCH(QString, message);
    TakeOver(address);
    // Up to 10 seconds, since a lookup of an unknown name may take time.
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->shown().size(), 1, 10000);
    const auto& shown = m_boxes->shown().first();
    const QRegularExpressionMatch match = QRegularExpression(message).match(shown.text);
    QVERIFY2(match.hasMatch(), qPrintable(shown.text));
    // Only the lookup patterns have two groups; for them the code must be nonzero and the shown
    // text must equal SystemErrorText of that code.
    if (match.lastCapturedIndex() == 2) {
        // The resolver's own code and text.
        const int code = match.captured(2).toInt();
        QVERIFY(code != 0);
        QCOMPARE(match.captured(1), QString::fromStdString(SystemErrorText(code)));
    }
    QCOMPARE(shown.title, Application->Title());
    QCOMPARE(shown.icon, QMessageBox::Critical);
    // Idle again, with nothing left of the attempt.
    QVERIFY(!m_form->Client->Active());
    QCOMPARE(m_form->Client->Socket().SocketHandle(), -1);
    QVERIFY(!m_form->Client->Socket().LookupPending());

    LoopbackListener listener;
    QVERIFY(listener.IsListening());
    const Peer peer(ConnectTo(listener));
    QVERIFY(peer.IsOpen());
    Send(QStringLiteral("42"));
    QCOMPARE(peer.Read(2), QByteArray("42"));
    // Still 1: a successful connection after the failure shows no box of its own.
    QCOMPARE(m_boxes->shown().size(), 1);
}

void ClientConnectionTest::serverClosesInOrder()
{
    LoopbackListener listener;
    QVERIFY(listener.IsListening());
    {
        Peer first(ConnectTo(listener));
        QVERIFY(first.IsOpen());
        // An orderly close from the listener's side, as opposed to the reset in
        // serverResetsTheConnection.
        first.Close();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_form->Client->Active(), 5000);
    QCOMPARE(m_form->Client->Socket().SocketHandle(), -1);
    // Sent while disconnected: it shows no box, which is checked at the end, and it is not queued,
    // as the second stream holds only y.
    Send(QStringLiteral("x"));

    const Delivered second = ReconnectAndSend(listener, { "y" });
    QVERIFY(second.connected);
    QCOMPARE(second.stream.bytes, QByteArray("y"));
    QVERIFY(m_boxes->shown().isEmpty());
}

void ClientConnectionTest::serverResetsTheConnection()
{
    LoopbackListener listener;
    QVERIFY(listener.IsListening());
    Peer first(ConnectTo(listener));
    QVERIFY(first.IsOpen());
    // The reset reaches the client as an asynchronous error and shows one box.
    first.Reset();
    QTRY_COMPARE_WITH_TIMEOUT(
        m_boxes->texts(), QStringList { "Asynchroner Socket-Fehler 104." }, 5000);

    // Broken: still counts as connected, so the same address does nothing.
    QVERIFY(m_form->Client->Active());
    TakeOver(kThisHost);
    // 300 ms without a new connection shows that the second press started no attempt.
    QCOMPARE(listener.Accept(300), -1);
    QCOMPARE(m_boxes->shown().size(), 1);

    // The next send fails, and that ends it.
    Send(QStringLiteral("1"));
    QCOMPARE(m_boxes->shown().size(), 2);
    const QString failure = m_boxes->shown().last().text;
    const QRegularExpressionMatch match
        = QRegularExpression("^Windows-Socket-Fehler: (.+) \\((\\d+)\\), auf API 'send'$")
              .match(failure);
    QVERIFY2(match.hasMatch(), qPrintable(failure));
    const int code = match.captured(2).toInt();
    // After a reset the kernel may report either EPIPE or ECONNRESET for the send, so both are
    // accepted; either way the text must match that code's system text.
    QVERIFY2(code == EPIPE || code == ECONNRESET, qPrintable(failure));
    QCOMPARE(match.captured(1), QString::fromStdString(SystemErrorText(code)));
    QVERIFY(!m_form->Client->Active());
    QCOMPARE(m_form->Client->Socket().SocketHandle(), -1);

    const Delivered second = ReconnectAndSend(listener, { "2" });
    QVERIFY(second.connected);
    QCOMPARE(second.stream.bytes, QByteArray("2"));
    // Still 2: the reconnect and send add no box.
    QCOMPARE(m_boxes->shown().size(), 2);
}

void ClientConnectionTest::secondPressWhileConnected_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("same text") << QStringLiteral("localhost") << QStringList();
    // Differing only in letter case counts as the same host, so again nothing happens and no box
    // shows.
    QTest::newRow("other letter case") << QStringLiteral("LocalHost") << QStringList();
    // A different text, even one naming the same machine, is refused with a message while the
    // socket is active.
    QTest::newRow("different address")
        << kThisHost
        << QStringList { "Wert kann nicht geändert werden, während der Socket aktiv ist." };
}

void ClientConnectionTest::secondPressWhileConnected()
{
    QFETCH(QString, second);
    QFETCH(QStringList, messages);
    LoopbackListener listener;
    QVERIFY(listener.IsListening());
    TakeOver(QStringLiteral("localhost"));
    const Peer peer(listener.Accept());
    QVERIFY(peer.IsOpen());
    QTRY_VERIFY_WITH_TIMEOUT(m_form->Client->Active(), 5000);

    TakeOver(second);
    QCOMPARE(m_boxes->texts(), messages);
    QCOMPARE(listener.Accept(300), -1);
    QVERIFY(m_form->Client->Active());
    // In every row the client keeps the host it connected with.
    QCOMPARE(m_form->Client->Host(), AnsiString("localhost"));

    QCOMPARE(SendAndClose(peer, { "8" }).stream.bytes, QByteArray("8"));
}

void ClientConnectionTest::pressDuringLookupStartsAfresh()
{
    // From here lookups of names are held unanswered until HeldResolver::Release.
    HeldResolver::Install();
    LoopbackListener listener;
    QVERIFY(listener.IsListening());
    TakeOver(QStringLiteral("unknown.slow"));
    QVERIFY(m_form->Client->Socket().LookupPending());
    // Pressed while the lookup is pending: not connected, so the a is not sent, as the stream
    // holding only b shows.
    Send(QStringLiteral("a"));
    QVERIFY(!m_form->Client->Active());

    // The second press ends the pending lookup and looks up the new text.
    TakeOver(kThisHost);
    const Peer peer(listener.Accept());
    QVERIFY(peer.IsOpen());
    QTRY_VERIFY_WITH_TIMEOUT(m_form->Client->Active(), 5000);

    // The first lookup's late failure belongs to no pending lookup.
    HeldResolver::Release();
    // The held first lookup answers now, after the client is already connected elsewhere.
    QVERIFY(QTest::qWaitFor([] { return HeldResolver::Answered() == 1; }, 5000));
    // Its late answer starts no second connection, keeps the client connected and shows no box.
    QCOMPARE(listener.Accept(300), -1);
    QVERIFY(m_form->Client->Active());

    QCOMPARE(SendAndClose(peer, { "b" }).stream.bytes, QByteArray("b"));
    QVERIFY(m_boxes->shown().isEmpty());
}

void ClientConnectionTest::pressWhileConnectingStartsAfresh()
{
    // Backlog 0 holds one connection; a further SYN is dropped and retried
    // after a second, so the client stays in its connection attempt.
    LoopbackListener listener(0);
    QVERIFY(listener.IsListening());
    // This connection fills the zero backlog, so the client's attempt below stays pending.
    const TestPeer filler = TestPeer::Connect(CODE_WORD_PORT);
    QVERIFY(filler.IsOpen());

    TakeOver(kThisHost);
    // Lookup done and connect still under way: the client is in its connection attempt, not
    // connected.
    QTRY_VERIFY_WITH_TIMEOUT(!m_form->Client->Socket().LookupPending(), 5000);
    QVERIFY(m_form->Client->Socket().Pending());
    QVERIFY(!m_form->Client->Active());
    // Sent during the attempt; it never arrives, since the later stream holds only b.
    Send(QStringLiteral("a"));

    // Ends the attempt and takes the field's new text, which fails.
    TakeOver(QStringLiteral("no-such-host.invalid"));
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->shown().size(), 1, 10000);
    QVERIFY(m_boxes->shown().first().text.endsWith("auf API 'ASync Lookup'"));
    QCOMPARE(m_form->Client->Socket().SocketHandle(), -1);
    // Accepting the filler frees the backlog, so a retried SYN from the abandoned attempt could
    // now be accepted.
    const Peer fillerEnd(listener.Accept());
    QVERIFY(fillerEnd.IsOpen());
    // The abandoned attempt's retried SYN would have come by now.
    QCOMPARE(listener.Accept(1500), -1);

    // The listener and the client still work normally after the abandoned attempt; the box count
    // stays at the one lookup failure.
    const Delivered delivered = ReconnectAndSend(listener, { "b" });
    QVERIFY(delivered.connected);
    QCOMPARE(delivered.stream.bytes, QByteArray("b"));
    QCOMPARE(m_boxes->shown().size(), 1);
}

void ClientConnectionTest::closingWhileLookingUpShowsNothing()
{
    HeldResolver::Install();
    // One lookup is left held, hence the 1 passed below.
    TakeOver(QStringLiteral("held.slow"));
    QVERIFY(m_form->Client->Socket().LookupPending());
    CloseWhilePending(1);
}

void ClientConnectionTest::closingWhileConnectingShowsNothing()
{
    HeldResolver::Install();
    LoopbackListener listener(0);
    QVERIFY(listener.IsListening());
    // Fills the zero backlog so the connect hangs.
    const TestPeer filler = TestPeer::Connect(CODE_WORD_PORT);
    QVERIFY(filler.IsOpen());
    TakeOver(kThisHost);
    // The literal address is not held by the resolver, so the lookup finishes and no held lookup
    // remains, hence 0 below.
    QTRY_VERIFY_WITH_TIMEOUT(!m_form->Client->Socket().LookupPending(), 5000);
    QVERIFY(m_form->Client->Socket().Pending());
    CloseWhilePending(0);
}

void ClientConnectionTest::closingAfterARefusalShowsNothing()
{
    HeldResolver::Install();
    TakeOver(kThisHost);
    // Nothing listens, so the attempt is refused and shows one box before the window closes.
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->shown().size(), 1, 5000);
    CloseWhilePending(0);
}

void ClientConnectionTest::unreadDataDoesNotBusyLoop()
{
    LoopbackListener listener;
    QVERIFY(listener.IsListening());
    const Peer peer(ConnectTo(listener));
    QVERIFY(peer.IsOpen());
    // The client never reads what arrives, so these bytes stay in its socket.
    QVERIFY(peer.Send(QByteArray(4096, 'z')));
    QVERIFY(SocketShows(m_form->Client->Socket().SocketHandle(), POLLIN));
    // Still unread, and no notification comes for it any more.
    QVERIFY(QTest::qWaitFor(LoopAtRest, 5000));
    QVERIFY(SocketShows(m_form->Client->Socket().SocketHandle(), POLLIN));

    // Unread data changes nothing for sending.
    QVERIFY(m_form->Client->Active());
    // A send still goes through while received data sits unread.
    Send(QStringLiteral("6"));
    QCOMPARE(peer.Read(1), QByteArray("6"));
    QVERIFY(m_boxes->shown().isEmpty());
}

LPT_APPLICATION_TEST_MAIN(ClientConnectionTest)

#include "tst_clientconnection.moc"
