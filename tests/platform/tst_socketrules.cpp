// The socket layer's own rules: the texts of its errors, how a host's text
// is compared with the one already set, what a failed receive leaves, and
// which bytes one read notification's text holds.
#include "common/CodeWordLink.h"
#include "platform/base/Exceptions.h"
#include "platform/sockets/ClientSocket.h"
#include "platform/sockets/ServerClientWinSocket.h"
#include "platform/sockets/ServerSocket.h"
#include "platform/sockets/ServerWinSocket.h"
#include "platform/sockets/SystemError.h"
#include "tests/support/SocketWaits.h"
#include "tests/support/TestPeer.h"

#include <QTest>

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>

// Each slot drives the socket classes directly, without the server window.
class SocketRulesTest : public QObject {
    Q_OBJECT

private slots:
    void socketErrorTexts();
    void hostTextComparison_data();
    void hostTextComparison();
    void failedReceiveClosesTheConnection();
    void bytesAfterTheCountAreTheNextText();
};

void SocketRulesTest::socketErrorTexts()
{
    const std::string reset = SystemErrorText(ECONNRESET);
    QVERIFY(!reset.empty());
    // The system's text comes without a closing period or blank, since callers build sentences
    // around it.
    QVERIFY(reset.back() != '.' && reset.back() != ' ');
    // 104 is the errno value of ECONNRESET on Linux; the API name is quoted at the end.
    QCOMPARE(QString::fromStdString(SocketApiError(ECONNRESET, "recv").Message()),
        QStringLiteral("Windows-Socket-Fehler: %1 (104), auf API 'recv'")
            .arg(QString::fromStdString(reset)));
    // An errno value the system has no text for gives an empty string, not a generic one.
    QCOMPARE(SystemErrorText(987654), std::string());
    // An asynchronous error carries only its number, with no system text.
    QCOMPARE(QString::fromStdString(AsyncSocketError(104).Message()),
        QStringLiteral("Asynchroner Socket-Fehler 104"));
    QVERIFY(!SystemErrorText(-2).empty()); // a resolver code
}

void SocketRulesTest::hostTextComparison_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<bool>("same");
    QTest::newRow("identical") << QByteArray("server") << QByteArray("server") << true;
    QTest::newRow("ASCII case") << QByteArray("LocalHost") << QByteArray("lOCALHOST") << true;
    // Bytes above ASCII are compared as they are, with no folding of their case.
    QTest::newRow("umlaut case") << QByteArray("\xE4") << QByteArray("\xC4") << false;
    // '[' and '{', like '@' and '`', differ only in the 0x20 bit that separates the cases of ASCII
    // letters, so only letters may be folded.
    QTest::newRow("bracket vs brace") << QByteArray("[") << QByteArray("{") << false;
    QTest::newRow("at vs backquote") << QByteArray("@") << QByteArray("`") << false;
    QTest::newRow("trailing blank") << QByteArray("host") << QByteArray("host ") << false;
    QTest::newRow("prefix") << QByteArray("host") << QByteArray("hos") << false;
    // toStdString keeps the bytes after the zero, so the comparison must look past it.
    QTest::newRow("zero byte") << QByteArray("a\0b", 3) << QByteArray("a\0c", 3) << false;
}

void SocketRulesTest::hostTextComparison()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, typed);
    QFETCH(bool, same);
    QCOMPARE(SameHostText(stored.toStdString(), typed.toStdString()), same);
}

void SocketRulesTest::failedReceiveClosesTheConnection()
{
    TServerWinSocket listener;
    auto peerListener = TestPeer::Listen(CODE_WORD_PORT + 1);
    QVERIFY(peerListener.IsOpen());
    auto client = TestPeer::Connect(CODE_WORD_PORT + 1);
    const int accepted = ::accept4(peerListener.Handle(), nullptr, nullptr, SOCK_NONBLOCK);
    QVERIFY(accepted >= 0);
    // The listener is only the owner the connection is tied to; the socket itself comes from the
    // peer-side accept.
    TServerClientWinSocket connection(UniqueFd { accepted }, listener);
    client.Reset();
    // Waiting for POLLERR makes the receive below meet the reset, not an empty non-blocking
    // socket.
    QVERIFY(SocketShows(accepted, POLLERR));
    char buffer[8];
    try {
        connection.ReceiveBuf(buffer, sizeof buffer);
        QFAIL("the receive did not fail");
    } catch (const ESocketError& error) {
        QVERIFY(QString::fromStdString(error.Message()).startsWith("Windows-Socket-Fehler: "));
        QVERIFY(QString::fromStdString(error.Message()).endsWith(" (104), auf API 'recv'"));
    }
    // The failed receive must also close the connection and give up its handle.
    QVERIFY(!connection.Connected());
    QCOMPARE(connection.SocketHandle(), -1);
}

void SocketRulesTest::bytesAfterTheCountAreTheNextText()
{
    // The text is what was pending when the notification was raised; what
    // comes before the receive is taken by a notification of its own.
    TServerSocket server(nullptr);
    server.SetPort(CODE_WORD_PORT + 1);
    server.Open();
    auto client = TestPeer::Connect(CODE_WORD_PORT + 1);
    QStringList texts;
    server.OnClientRead = [&](TServerWinSocket*, TCustomWinSocket* connection) {
        if (texts.isEmpty()) {
            QVERIFY(client.Send("23"));
            // Here before the receive, behind the counted byte; not through
            // the loop, which would run inside this notification.
            const QDeadlineTimer deadline(5000);
            int pending = 0;
            // This busy-waits on FIONREAD until "1" and "23" are all pending, giving up after five
            // seconds.
            while (::ioctl(connection->SocketHandle(), FIONREAD, &pending) == 0 && pending < 3
                && !deadline.hasExpired())
                ;
            QCOMPARE(pending, 3);
        }
        // As the server reads: what is pending, in one receive.
        std::string text(std::size_t(connection->ReceiveLength()), '\0');
        text.resize(
            std::size_t(std::max(0, connection->ReceiveBuf(text.data(), int(text.size())))));
        texts << QString::fromStdString(text);
    };
    QVERIFY(client.Send("1"));
    QTRY_COMPARE(texts, (QStringList { "1", "23" }));
    QVERIFY(QTest::qWaitFor(SocketLayerIdle, 10000));
    // Once the layer is idle, no third notification may have come for bytes already taken.
    QCOMPARE(texts.size(), 2);
}

QTEST_GUILESS_MAIN(SocketRulesTest)

#include "tst_socketrules.moc"
