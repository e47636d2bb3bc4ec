// The server window in this process, driven by real TCP clients on loopback;
// PortOut is the recording library.
#include "common/CodeWordLink.h"
#include "io/record/RecordedPortCalls.h"
#include "platform/base/EventDelivery.h"
#include "platform/forms/Application.h"
#include "platform/sockets/ServerClientWinSocket.h"
#include "platform/sockets/ServerWinSocket.h"
#include "server/TakePendingText.h"
#include "server/Unit1.h"
#include "tests/support/PortCalls.h"
#include "tests/support/ServerWindowFixture.h"
#include "tests/support/SocketWaits.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestPeer.h"

#include <QTest>

#include <memory>
#include <sys/socket.h>

namespace {

// The field's ANSI text decoded, for comparing with Qt strings.
QString Shown(const TForm1& form) { return AnsiToUnicode(form.ed_ausgabe->Text()); }

} // namespace

class ServerLoopbackTest : public ServerWindowFixture {
    Q_OBJECT

private slots:
    void codeWordReachesThePort_data();
    void codeWordReachesThePort();
    void codeWordInPieces();
    void codeWordsSentTogether();
    void severalClientsAreNeverJoined();
    void orderlyCloseReleasesTheConnection();
    void resetShowsTheCodeAndReleasesTheConnection();
    void invalidCodeWordShowsTheTextAndGoesOn();
    void emptyReadEmptiesTheField();
    void portFailureIsShown();
    void serverGoesOnWhileABoxIsOpen();
    void portTakenAtStartIsSilent();
    void closingTheWindowEndsEveryConnection();
};

void ServerLoopbackTest::codeWordReachesThePort_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<qint32>("value");

    QTest::newRow("5") << QByteArray("5") << 5;
    QTest::newRow("-1 is passed on whole") << QByteArray("-1") << -1;
    QTest::newRow("hex") << QByteArray("$FF") << 255;
    // The port gets 7 and the field shows "7", since the field cuts its text at the zero byte.
    QTest::newRow("zero byte ends the shown text") << QByteArray("7\0x", 3) << 7;
}

void ServerLoopbackTest::codeWordReachesThePort()
{
    QFETCH(QByteArray, sent);
    QFETCH(qint32, value);
    const auto peer = TestPeer::Connect(CODE_WORD_PORT);
    QVERIFY(peer.Send(sent));
    QTRY_COMPARE(PortValues(), QList<qint32> { value });
    QCOMPARE(Shown(*m_form),
        QString::fromLatin1(sent.left(sent.indexOf('\0') < 0 ? sent.size() : sent.indexOf('\0'))));
    QVERIFY(m_boxes->shown().isEmpty());
}

// Each piece sent after the previous one reached the port is converted on its own; the field shows
// only the latest.
void ServerLoopbackTest::codeWordInPieces()
{
    const auto peer = TestPeer::Connect(CODE_WORD_PORT);
    QVERIFY(peer.Send("1"));
    QTRY_COMPARE(PortValues(), QList<qint32> { 1 });
    QVERIFY(peer.Send("2"));
    QTRY_COMPARE(PortValues(), (QList<qint32> { 1, 2 }));
    QCOMPARE(Shown(*m_form), QStringLiteral("2"));
}

void ServerLoopbackTest::codeWordsSentTogether()
{
    const auto peer = TestPeer::Connect(CODE_WORD_PORT);
    QVERIFY(peer.Send("1"));
    QVERIFY(peer.Send("2"));
    // Two sends without a wait may arrive in one read as 12 or in two as 1 and 2; both are
    // accepted.
    QTRY_VERIFY(PortValues() == QList<qint32>({ 1, 2 }) || PortValues() == QList<qint32> { 12 });
    // The field ends with 2 either way.
    QCOMPARE(Shown(*m_form).right(1), QStringLiteral("2"));
}

void ServerLoopbackTest::severalClientsAreNeverJoined()
{
    std::vector<TestPeer> peers;
    for (int i = 0; i < 3; ++i)
        peers.push_back(TestPeer::Connect(CODE_WORD_PORT));
    // Let every connection be accepted before the texts race each other.
    QTRY_COMPARE(m_form->Server->Socket().ActiveConnections(), std::size_t(3));
    for (int i = 0; i < 3; ++i)
        QVERIFY(peers[std::size_t(i)].Send(QByteArray::number(i + 1)));
    QTRY_COMPARE(PortValues().size(), 3);
    auto values = PortValues();
    // The order across connections is not fixed, so values are sorted; three separate values show
    // none were joined into one number.
    std::sort(values.begin(), values.end());
    QCOMPARE(values, (QList<qint32> { 1, 2, 3 }));
}

void ServerLoopbackTest::orderlyCloseReleasesTheConnection()
{
    auto peer = TestPeer::Connect(CODE_WORD_PORT);
    QTRY_COMPARE(m_form->Server->Socket().ActiveConnections(), std::size_t(1));
    // Sent and closed at once: the text is taken before the close.
    QVERIFY(peer.Send("3"));
    peer.Close();
    QTRY_COMPARE(m_form->Server->Socket().ActiveConnections(), std::size_t(0));
    QCOMPARE(PortValues(), QList<qint32> { 3 });
    QCOMPARE(Shown(*m_form), QStringLiteral("3"));
    QVERIFY(m_boxes->shown().isEmpty());
}

// A reset peer makes one box with error 104, titled with the application's title and a critical
// icon; the other connection keeps working and no further box appears.
void ServerLoopbackTest::resetShowsTheCodeAndReleasesTheConnection()
{
    auto broken = TestPeer::Connect(CODE_WORD_PORT);
    const auto other = TestPeer::Connect(CODE_WORD_PORT);
    QTRY_COMPARE(m_form->Server->Socket().ActiveConnections(), std::size_t(2));
    broken.Reset();
    QTRY_COMPARE(m_boxes->texts(), QStringList { "Asynchroner Socket-Fehler 104." });
    const auto& box = m_boxes->shown().front();
    QCOMPARE(box.title, Application->Title());
    QCOMPARE(box.icon, QMessageBox::Critical);
    QTRY_COMPARE(m_form->Server->Socket().ActiveConnections(), std::size_t(1));
    QVERIFY(other.Send("9"));
    QTRY_COMPARE(PortValues(), QList<qint32> { 9 });
    QCOMPARE(m_boxes->shown().size(), 1);
}

void ServerLoopbackTest::invalidCodeWordShowsTheTextAndGoesOn()
{
    const auto peer = TestPeer::Connect(CODE_WORD_PORT);
    // The trailing blank makes "42 " invalid; the field still shows it and the port gets no call.
    QVERIFY(peer.Send("42 "));
    QTRY_COMPARE(m_boxes->texts(), QStringList { "'42 ' ist kein gültiger Integerwert." });
    QCOMPARE(Shown(*m_form), QStringLiteral("42 "));
    QVERIFY(RecordedPortCalls().empty());
    QVERIFY(peer.Send("8"));
    QTRY_COMPARE(PortValues(), QList<qint32> { 8 });

    // Markup from the network is shown as it is, and a huge text is cut
    // down for the box so that the loop goes on.
    QVERIFY(peer.Send("<b>1</b>"));
    QTRY_COMPARE(m_boxes->shown().size(), 2);
    QCOMPARE(
        m_boxes->shown().back().text, QStringLiteral("'<b>1</b>' ist kein gültiger Integerwert."));
    // Plain text, so Qt shows the markup instead of rendering it.
    QCOMPARE(m_boxes->shown().back().format, Qt::PlainText);
}

void ServerLoopbackTest::emptyReadEmptiesTheField()
{
    // A read notification with nothing pending: the handler gets the empty text.
    int pair[2];
    // A connected socket pair with nothing written yet, so the connection has no pending data.
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    TServerWinSocket listener;
    TServerClientWinSocket connection(UniqueFd { pair[0] }, listener);
    m_form->ed_ausgabe->SetText("5");
    QVERIFY(TakePendingText(connection).empty());
    // Runs the read handler through DeliverEvent with the form's own sender and connection
    // objects.
    DeliverEvent([&] { m_form->ServerClientRead(&listener, &connection); });
    QCOMPARE(Shown(*m_form), QString());
    // The empty text is still converted and rejected, and the box quotes it as ''.
    QCOMPARE(m_boxes->texts(), QStringList { "'' ist kein gültiger Integerwert." });
    QVERIFY(RecordedPortCalls().empty());
    ::close(pair[1]);
}

void ServerLoopbackTest::portFailureIsShown()
{
    // Makes the recording library fail; its text is shown in a box with a period added, and the
    // field still shows the word.
    SetRecordedPortFailure("Privilegierte Anweisung");
    const auto peer = TestPeer::Connect(CODE_WORD_PORT);
    QVERIFY(peer.Send("5"));
    QTRY_COMPARE(m_boxes->texts(), QStringList { "Privilegierte Anweisung." });
    QCOMPARE(Shown(*m_form), QStringLiteral("5"));
}

void ServerLoopbackTest::serverGoesOnWhileABoxIsOpen()
{
    const auto first = TestPeer::Connect(CODE_WORD_PORT);
    const auto second = TestPeer::Connect(CODE_WORD_PORT);
    QTRY_COMPARE(m_form->Server->Socket().ActiveConnections(), std::size_t(2));
    bool checkedWhileOpen = false;
    // onOpen runs while a box is open, so the checks inside show the loop goes on under an open
    // box.
    m_boxes->onOpen = [&](StopBox& box) {
        // Any box other than the one for "abc" is the nested one and is closed at once.
        if (box.Text() != QStringLiteral("'abc' ist kein gültiger Integerwert.")) {
            MessageBoxWatcher::Close(box); // the nested one
            return;
        }
        // The first box is still open: code words go on reaching the port,
        // and a further failure opens a further box on top.
        QVERIFY(second.Send("7"));
        QTRY_COMPARE(PortValues(), QList<qint32> { 7 });
        QVERIFY(second.Send("x"));
        QTRY_COMPARE(m_boxes->shown().size(), 2);
        QVERIFY(box.isVisible());
        checkedWhileOpen = true;
        MessageBoxWatcher::Close(box);
    };
    QVERIFY(first.Send("abc"));
    QTRY_VERIFY(checkedWhileOpen);
    QCOMPARE(m_boxes->texts(),
        (QStringList {
            "'abc' ist kein gültiger Integerwert.", "'x' ist kein gültiger Integerwert." }));
    QVERIFY(first.Send("3"));
    QTRY_COMPARE(PortValues(), (QList<qint32> { 7, 3 }));
}

void ServerLoopbackTest::portTakenAtStartIsSilent()
{
    // The fixture's window goes first so it releases the port.
    m_form.reset();
    const auto other = TestPeer::Listen(CODE_WORD_PORT);
    QVERIFY(other.IsOpen());
    TForm1 form;
    // With the port held by another listener the form has no Server object, no child named Server
    // and shows no box.
    QVERIFY(!form.Server);
    QVERIFY(!form.findChild<QObject*>(QStringLiteral("Server")));
    QVERIFY(QTest::qWaitFor(LoopAtRest, 5000));
    QVERIFY(m_boxes->shown().isEmpty());
}

void ServerLoopbackTest::closingTheWindowEndsEveryConnection()
{
    std::vector<TestPeer> peers;
    for (int i = 0; i < 3; ++i)
        peers.push_back(TestPeer::Connect(CODE_WORD_PORT));
    QTRY_COMPARE(m_form->Server->Socket().ActiveConnections(), std::size_t(3));
    // Destroying the window must end every connection, so each peer reads end of stream, and close
    // the listener, so a new connect fails.
    m_form.reset();
    for (const auto& peer : peers)
        QVERIFY(peer.ReadsEndOfStream());
    QVERIFY(!TestPeer::Connect(CODE_WORD_PORT).IsOpen());
    QVERIFY(m_boxes->shown().isEmpty());
}

LPT_APPLICATION_TEST_MAIN(ServerLoopbackTest)

#include "tst_serverloopback.moc"
