// The client window in this process, driven through its widgets, against
// listeners on 127.0.0.1: our own, and socat as one that is not ours.
#include "Application.h"
#include "Client_lpt.h"
#include "RecordedPortCalls.h"
#include "Unit1.h"
#include "HostLookup.h"
#include "LoopbackListener.h"
#include "SystemError.h"
#include "support/MessageBoxWatcher.h"
#include "support/PortCalls.h"
#include "support/ProcessStats.h"

#include <QtTest>

#include <arpa/inet.h>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <netdb.h>

namespace {

// Typed into the address field wherever a test wants the client to reach a listener on this
// machine.
const QString kThisHost = QStringLiteral("127.0.0.1");

// Names ending in ".slow" are answered only when released, so a test can hold
// a lookup pending: those starting with "unknown." as not found, the others
// as 127.0.0.1. Everything else goes to the system resolver.
namespace SlowDns {

// Shared with Resolve, which blocks while it waits, so every read and write of the state below
// goes through this mutex.
std::mutex mutex;
std::condition_variable changed;
bool released = false;
// asked counts held lookups that have started and answered those that have returned; AllAnswered
// compares the two.
int asked = 0;
int answered = 0;

HostLookupResult Resolve(const AnsiString& host)
{
    if (!host.ends_with(".slow"))
        return SystemResolver(host);
    std::unique_lock lock(mutex);
    ++asked;
    // The predicate covers spurious wakeups and a Release that came before the wait began; after
    // ten seconds a lookup answers even unreleased, so no worker waits forever.
    changed.wait_for(lock, std::chrono::seconds(10), [] { return released; });
    ++answered;
    HostLookupResult result;
    if (host.starts_with("unknown."))
        result.error = EAI_NONAME;
    else
        result.address.s_addr = htonl(INADDR_LOOPBACK);
    return result;
}

// Resets released first, so an earlier test's Release does not let the new lookups straight
// through; must come before TakeOver of a ".slow" name.
void Install()
{
    std::lock_guard lock(mutex);
    released = false;
    asked = 0;
    answered = 0;
    HostLookup::SetResolver(&Resolve);
}

// released stays true until the next Install, so any ".slow" lookup started later answers at once.
void Release()
{
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
}

int Answered()
{
    std::lock_guard lock(mutex);
    return answered;
}

// Also true when no held lookup was ever started, as in tests that never call Install.
bool AllAnswered()
{
    std::lock_guard lock(mutex);
    return answered == asked;
}

} // namespace SlowDns

// Types like a keyboard, for any character (QTest::keyClicks takes Latin-1 only).
void Type(QWidget* widget, const QString& text)
{
    // Each character becomes one press and one release with the character as text; "Ä7" makes four
    // events.
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// A plain client connection to the listener, to fill its backlog.
int ConnectBlocking()
{
    // Blocking, so connect returns only once the kernel has completed the handshake, with no
    // accept needed for that.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(CODE_WORD_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the socket is closed and -1 tells the caller to give up.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool LoopbackPortListening()
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // The local address column of /proc/net/tcp: loopback in the kernel's hex notation, a colon,
    // and the port as four upper-case hex digits, so port 80 gives "0050".
    const QByteArray local = "0100007F:" + QByteArray::number(CODE_WORD_PORT, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // After simplified() the row number is field 0, the local address field 1 and the state
        // field 3, where 0A is the kernel's listen state; the header row never matches.
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
            return true;
    }
    return false;
}

} // namespace

// Each test gets a fresh client window from init and loses it in cleanup; m_boxes records the
// message boxes shown in between.
class ClientTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowAsLaidOut();
    void focusStartsInTheAddressFieldAndTabsAround();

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
    void closingWhilePendingShowsNothing_data();
    void closingWhilePendingShowsNothing();
    void unreadDataDoesNotBusyLoop();

private:
    void TakeOver(const QString& address);
    void Send(const QString& codeWord);
    // Takes 127.0.0.1 over and waits until the client is connected.
    int ConnectTo(LoopbackListener& listener);
    void CloseWindow();

    TMain* m_form = nullptr;
    std::unique_ptr<MessageBoxWatcher> m_boxes;
};

void ClientTest::init()
{
    // The watcher comes first, so it is in place before the window is built and shown.
    m_boxes = std::make_unique<MessageBoxWatcher>();
    m_form = new TMain();
    m_form->show();
}

void ClientTest::cleanup()
{
    // The window goes first, so a lookup released below can reach no form.
    CloseWindow();
    // No worker may outlive the test's resolver state.
    SlowDns::Release();
    QVERIFY(QTest::qWaitFor(SlowDns::AllAnswered, 5000));
    HostLookup::SetResolver(nullptr);
    m_boxes.reset();
}

// Btn_Senden is the button labelled "IP Übernehmen", which takes the typed address over.
void ClientTest::TakeOver(const QString& address)
{
    m_form->ed_ip->clear();
    Type(m_form->ed_ip, address);
    QTest::mouseClick(m_form->Btn_Senden, Qt::LeftButton);
}

// Button1 is the "Senden" button; the field is cleared first, so the text sent is exactly what is
// typed.
void ClientTest::Send(const QString& codeWord)
{
    m_form->ed_eingabe->clear();
    Type(m_form->ed_eingabe, codeWord);
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
}

// Returns the accepted descriptor only when the listener accepted and the client reported Active
// within five seconds, otherwise -1; callers wrap it in a Peer and check IsOpen.
int ClientTest::ConnectTo(LoopbackListener& listener)
{
    TakeOver(kThisHost);
    const int peer = listener.Accept();
    if (peer >= 0)
        (void)QTest::qWaitFor([this] { return m_form->Client->Active(); }, 5000);
    return m_form->Client->Active() ? peer : -1;
}

void ClientTest::CloseWindow()
{
    // What the application does once the loop has ended.
    if (m_form)
        m_form->DestroyForm();
    // Cleared, so a second call, as from cleanup after a test that closed the window itself, does
    // nothing.
    m_form = nullptr;
}

void ClientTest::windowAsLaidOut()
{
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Client LPT"));
    const Qt::WindowFlags flags = m_form->windowFlags();
    // A tool window with only a close button, its size fixed because minimum, maximum and actual
    // size are all 145×189.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(m_form->minimumSize(), QSize(145, 189));
    QCOMPARE(m_form->maximumSize(), QSize(145, 189));
    QCOMPARE(m_form->size(), QSize(145, 189));
    QCOMPARE(m_form->pos(), QPoint(192, 107));

    struct Control {
        const char* name;
        QRect bounds; // labels size themselves: only their place counts
        QString text;
    };
    // For labels only the top-left corner is compared, so their zero width and height are never
    // used; other widgets must match the full rectangle.
    const Control controls[] = {
        { "Label1", { 8, 16, 0, 0 }, QStringLiteral("IP Adresse Hier eintragen") },
        { "Label2", { 8, 112, 0, 0 }, QStringLiteral("Codeword eingeben") },
        { "ed_ip", { 8, 40, 121, 21 }, QString() },
        { "Btn_Senden", { 8, 72, 121, 25 }, QStringLiteral("IP Übernehmen") },
        { "ed_eingabe", { 8, 128, 121, 21 }, QString() },
        { "Button1", { 8, 152, 121, 25 }, QStringLiteral("Senden") },
    };
    for (const Control& control : controls) {
        auto* widget = m_form->findChild<QWidget*>(QString::fromLatin1(control.name));
        QVERIFY2(widget, control.name);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            QCOMPARE(label->pos(), control.bounds.topLeft());
            QCOMPARE(label->text(), control.text);
            QVERIFY(label->focusPolicy() == Qt::NoFocus);
        } else {
            QCOMPARE(widget->geometry(), control.bounds);
        }
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QCOMPARE(button->text(), control.text);
            // No button is default or auto-default, which the focus test relies on: Return in a
            // field presses nothing.
            QVERIFY(!button->isDefault() && !button->autoDefault());
        }
    }

    // The default address: a private IPv4 network, dotted-decimal.
    const AnsiString address = m_form->ed_ip->Text();
    in_addr parsed {};
    QVERIFY(inet_pton(AF_INET, address.c_str(), &parsed) == 1);
    const quint32 host = ntohl(parsed.s_addr);
    QVERIFY((host >> 24) == 10 || (host >> 20) == 0xAC1 || (host >> 16) == 0xC0A8);
    QVERIFY(m_form->ed_eingabe->Text().empty());
    QVERIFY(m_form->ed_ip->echoMode() == QLineEdit::Normal);

    QCOMPARE(m_form->Client->parent(), m_form);
    QVERIFY(!m_form->Client->Active());
    // Port 0, an empty host and no descriptor show that nothing is configured before the first
    // press.
    QCOMPARE(m_form->Client->Port(), 0);
    QVERIFY(m_form->Client->Host().empty());
    QVERIFY(m_form->Client->ClientType() == TClientType::ctNonBlocking);
    QCOMPARE(m_form->Client->Socket().SocketHandle(), -1);
}

void ClientTest::focusStartsInTheAddressFieldAndTabsAround()
{
    m_form->activateWindow();
    // focusWidget is only set once the window is active, so the test waits for activation first.
    QVERIFY(QTest::qWaitForWindowActive(m_form));
    QCOMPARE(QApplication::focusWidget(), m_form->ed_ip);
    // The chain ends at ed_ip, so four Tab presses wrap the focus back to the first field.
    const QWidget* chain[] = { m_form->Btn_Senden, m_form->ed_eingabe, m_form->Button1, m_form->ed_ip };
    for (const QWidget* next : chain) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    // Enter is no shortcut for a button: with an empty address it would say so.
    m_form->ed_ip->clear();
    QTest::keyClick(m_form->ed_ip, Qt::Key_Return);
    QTest::keyClick(m_form->ed_ip, Qt::Key_Escape);
    QTest::qWait(50);
    // Neither key caused a box or a socket: the box list is empty and the client still has no
    // descriptor.
    QVERIFY(m_boxes->shown().isEmpty());
    QCOMPARE(m_form->Client->Socket().SocketHandle(), -1);
}

void ClientTest::codeWordThroughAnOutsideListener()
{
    const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (socat.isEmpty())
        QSKIP("socat is not installed");
    QProcess outside;
    // "-u" makes socat copy one way only, from the accepted connection to its standard output, so
    // readAllStandardOutput holds every byte the client sent.
    outside.start(socat, { QStringLiteral("-u"),
                             QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(CODE_WORD_PORT),
                             QStringLiteral("STDOUT") });
    QVERIFY(outside.waitForStarted(5000));
    // A started process need not be listening yet; polling the kernel's table avoids a fixed
    // sleep.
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
    // Both code words arrive back to back, with no separator added by the client.
    QCOMPARE(outside.readAllStandardOutput(), QByteArray("5\xC4" "7"));
    QVERIFY(m_boxes->shown().isEmpty());
}

void ClientTest::codeWordsThroughOurOwnServer()
{
    ClearRecordedPortCalls();
    TForm1 server;
    // FormCreate deletes Server when Open fails and the QPointer then turns null, so this checks
    // that the server really listens.
    QVERIFY(server.Server);
    TakeOver(kThisHost);
    QTRY_VERIFY_WITH_TIMEOUT(m_form->Client->Active(), 5000);
    Send(QStringLiteral("5"));
    // ClearRecordedPortCalls at the start leaves only this test's port writes in PortValues.
    QTRY_COMPARE(PortValues(), QList<qint32> { 5 });
    QCOMPARE(server.ed_ausgabe->Text(), AnsiString("5"));
    Send(QStringLiteral("$FF"));
    // "$FF" reaches the port as 255 through the server's hex parsing.
    QTRY_COMPARE(PortValues(), (QList<qint32> { 5, 255 }));
    QVERIFY(m_boxes->shown().isEmpty());

    // The client's window goes: the server sees an orderly close, silently.
    CloseWindow();
    // The server's list empties once it has handled the client's close.
    QTRY_COMPARE(server.Server->Socket().ActiveConnections(), std::size_t(0));
    QVERIFY(m_boxes->shown().isEmpty());
}

void ClientTest::codeWordBytesOnTheWire_data()
{
    QTest::addColumn<QStringList>("codeWords");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("one digit") << QStringList { "5" } << QByteArray("5");
    // Code words are sent without delimiters, so two "12" arrive as "1212".
    QTest::newRow("12 twice") << QStringList { "12", "12" } << QByteArray("1212");
    // An empty code word puts no byte on the wire.
    QTest::newRow("empty sends nothing") << QStringList { "", "3", "" } << QByteArray("3");
    QTest::newRow("code page 1252") << QStringList { QStringLiteral("Ä€ß") } << QByteArray("\xC4\x80\xDF");
    QTest::newRow("outside 1252") << QStringList { QStringLiteral("Ω") } << QByteArray("?");
    // Blanks are sent as typed, with no trimming.
    QTest::newRow("blanks kept") << QStringList { " 7 " } << QByteArray(" 7 ");
}

void ClientTest::codeWordBytesOnTheWire()
{
    QFETCH(QStringList, codeWords);
    QFETCH(QByteArray, wire);
    LoopbackListener listener;
    QVERIFY(listener.IsListening());
    const Peer peer(ConnectTo(listener));
    QVERIFY(peer.IsOpen());
    for (const QString& codeWord : codeWords)
        Send(codeWord);
    QCOMPARE(m_form->ed_eingabe->text(), codeWords.last()); // not cleared
    CloseWindow();
    const Peer::Stream stream = peer.ReadToEnd();
    // endOfStream shows that closing the window ended the connection in order, not with a reset.
    QVERIFY(stream.endOfStream);
    QCOMPARE(stream.bytes, wire);
    QVERIFY(m_boxes->shown().isEmpty());
}

void ClientTest::sendBeforeConnectingSendsNothing()
{
    LoopbackListener listener;
    QVERIFY(listener.IsListening());
    Send(QStringLiteral("9"));
    QCOMPARE(m_form->Client->Socket().SocketHandle(), -1);
    // Without a socket SendText returns 0 instead of throwing.
    QCOMPARE(m_form->Client->Socket().SendText("9"), 0);

    const Peer peer(ConnectTo(listener));
    QVERIFY(peer.IsOpen());
    Send(QStringLiteral("1"));
    CloseWindow();
    // The earlier code word was not kept for later.
    QCOMPARE(peer.ReadToEnd().bytes, QByteArray("1"));
    QVERIFY(m_boxes->shown().isEmpty());
}

void ClientTest::failedAttemptThenRetry_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("message"); // a pattern
    QTest::newRow("nobody listens") << kThisHost << QStringLiteral("^Asynchroner Socket-Fehler 111\\.$");
    QTest::newRow("unknown host") << QStringLiteral("no-such-host.invalid")
                                  << QStringLiteral("^Windows-Socket-Fehler: (.*) \\((-?\\d+)\\), auf API 'ASync Lookup'$");
    // An empty field gives a message of its own, with no lookup.
    QTest::newRow("empty address") << QString() << QStringLiteral("^Keine Adresse angegeben\\.$");
    // Texts are looked up as typed; none of these names a host.
    const QString lookupFailed = QStringLiteral("^Windows-Socket-Fehler: (.*) \\((-?\\d+)\\), auf API 'ASync Lookup'$");
    QTest::newRow("leading blank") << QStringLiteral(" 127.0.0.1") << lookupFailed;
    QTest::newRow("trailing blank") << QStringLiteral("127.0.0.1 ") << lookupFailed;
    // Far longer than any host name.
    QTest::newRow("very long name") << QString(300, u'a') << lookupFailed;
    QTest::newRow("non-ASCII letters") << QStringLiteral("Zürich-PC") << lookupFailed;
    // 256 is out of the octet range, so this is no dotted address and goes to the resolver as a
    // name.
    QTest::newRow("256.1.1.1") << QStringLiteral("256.1.1.1") << lookupFailed;
    QTest::newRow("colon") << QStringLiteral(":") << lookupFailed;
    QTest::newRow("percent") << QStringLiteral("%") << lookupFailed;
}

void ClientTest::failedAttemptThenRetry()
{
    QFETCH(QString, address);
    QFETCH(QString, message);
    TakeOver(address);
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->shown().size(), 1, 10000);
    const auto& shown = m_boxes->shown().first();
    const QRegularExpressionMatch match = QRegularExpression(message).match(shown.text);
    QVERIFY2(match.hasMatch(), qPrintable(shown.text));
    // Only the lookup patterns have two groups; their code must be non-zero and their text must
    // match SystemErrorText for that code.
    if (match.lastCapturedIndex() == 2) {
        // The resolver's own code and text.
        const int code = match.captured(2).toInt();
        QVERIFY(code != 0);
        QCOMPARE(match.captured(1), QString::fromStdString(SystemErrorText(code)));
    }
    // Error boxes carry the application's title and the critical icon.
    QCOMPARE(shown.title, Application->Title());
    QCOMPARE(shown.icon, QMessageBox::Critical);
    // Idle again, with nothing left of the attempt.
    QVERIFY(!m_form->Client->Active());
    QCOMPARE(m_form->Client->Socket().SocketHandle(), -1);
    QVERIFY(!m_form->Client->Socket().LookupPending());

    // The retry from the same window shows the failed attempt left nothing behind, and the box
    // count stays at one.
    LoopbackListener listener;
    QVERIFY(listener.IsListening());
    const Peer peer(ConnectTo(listener));
    QVERIFY(peer.IsOpen());
    Send(QStringLiteral("42"));
    QCOMPARE(peer.Read(2), QByteArray("42"));
    QCOMPARE(m_boxes->shown().size(), 1);
}

void ClientTest::serverClosesInOrder()
{
    LoopbackListener listener;
    QVERIFY(listener.IsListening());
    {
        Peer first(ConnectTo(listener));
        QVERIFY(first.IsOpen());
        // An orderly close by the peer: the client goes inactive without a box and drops its
        // descriptor.
        first.Close();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_form->Client->Active(), 5000);
    QCOMPARE(m_form->Client->Socket().SocketHandle(), -1);
    // Sent while disconnected; the second peer receives only "y", so "x" was not kept.
    Send(QStringLiteral("x"));

    const Peer second(ConnectTo(listener));
    QVERIFY(second.IsOpen());
    Send(QStringLiteral("y"));
    CloseWindow();
    QCOMPARE(second.ReadToEnd().bytes, QByteArray("y"));
    QVERIFY(m_boxes->shown().isEmpty());
}

void ClientTest::serverResetsTheConnection()
{
    LoopbackListener listener;
    QVERIFY(listener.IsListening());
    Peer first(ConnectTo(listener));
    QVERIFY(first.IsOpen());
    first.Reset();
    // The reset is reported in a box at once, yet the client stays Active.
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->texts(), QStringList { "Asynchroner Socket-Fehler 104." }, 5000);

    // Broken: still counts as connected, so the same address does nothing.
    QVERIFY(m_form->Client->Active());
    TakeOver(kThisHost);
    // Accept waits briefly and sees no new connection: the second press with the same address did
    // nothing.
    QCOMPARE(listener.Accept(300), -1);
    QCOMPARE(m_boxes->shown().size(), 1);

    // The next send fails, and that ends it.
    Send(QStringLiteral("1"));
    QCOMPARE(m_boxes->shown().size(), 2);
    const QString failure = m_boxes->shown().last().text;
    const QRegularExpressionMatch match
        = QRegularExpression("^Windows-Socket-Fehler: (.+) \\((\\d+)\\), auf API 'send'$").match(failure);
    QVERIFY2(match.hasMatch(), qPrintable(failure));
    const int code = match.captured(2).toInt();
    // Which of the two codes the send gets depends on what the kernel reports after the reset.
    QVERIFY2(code == EPIPE || code == ECONNRESET, qPrintable(failure));
    QCOMPARE(match.captured(1), QString::fromStdString(SystemErrorText(code)));
    QVERIFY(!m_form->Client->Active());
    QCOMPARE(m_form->Client->Socket().SocketHandle(), -1);

    const Peer second(ConnectTo(listener));
    QVERIFY(second.IsOpen());
    Send(QStringLiteral("2"));
    CloseWindow();
    QCOMPARE(second.ReadToEnd().bytes, QByteArray("2"));
    QCOMPARE(m_boxes->shown().size(), 2);
}

void ClientTest::secondPressWhileConnected_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("same text") << QStringLiteral("localhost") << QStringList();
    // The comparison with the current host ignores letter case, so "LocalHost" counts as the same
    // text.
    QTest::newRow("other letter case") << QStringLiteral("LocalHost") << QStringList();
    QTest::newRow("different address") << kThisHost
                                       << QStringList { "Wert kann nicht geändert werden, während der Socket aktiv ist." };
}

void ClientTest::secondPressWhileConnected()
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
    QCOMPARE(m_form->Client->Host(), AnsiString("localhost"));

    Send(QStringLiteral("8"));
    CloseWindow();
    QCOMPARE(peer.ReadToEnd().bytes, QByteArray("8"));
}

void ClientTest::pressDuringLookupStartsAfresh()
{
    SlowDns::Install();
    LoopbackListener listener;
    QVERIFY(listener.IsListening());
    TakeOver(QStringLiteral("unknown.slow"));
    // The held ".slow" name keeps the lookup pending until Release.
    QVERIFY(m_form->Client->Socket().LookupPending());
    // Sent during the lookup: nothing is active and the peer later reads only "b".
    Send(QStringLiteral("a"));
    QVERIFY(!m_form->Client->Active());

    // The second press ends the pending lookup and looks up the new text.
    TakeOver(kThisHost);
    const Peer peer(listener.Accept());
    QVERIFY(peer.IsOpen());
    QTRY_VERIFY_WITH_TIMEOUT(m_form->Client->Active(), 5000);

    // The first lookup's late failure belongs to no pending lookup.
    SlowDns::Release();
    // Waits until the held lookup has really returned, so the checks below see its late failure
    // handled.
    QVERIFY(QTest::qWaitFor([] { return SlowDns::Answered() == 1; }, 5000));
    QCOMPARE(listener.Accept(300), -1);
    QVERIFY(m_form->Client->Active());

    Send(QStringLiteral("b"));
    CloseWindow();
    QCOMPARE(peer.ReadToEnd().bytes, QByteArray("b"));
    QVERIFY(m_boxes->shown().isEmpty());
}

void ClientTest::pressWhileConnectingStartsAfresh()
{
    // Backlog 0 holds one connection; a further SYN is dropped and retried
    // after a second, so the client stays in its connection attempt.
    LoopbackListener listener(0);
    QVERIFY(listener.IsListening());
    // This blocking connection takes the listener's only queue place.
    const Peer filler(ConnectBlocking());
    QVERIFY(filler.IsOpen());

    TakeOver(kThisHost);
    // A dotted address needs no held lookup, so this finishes quickly; Pending then shows the
    // connect still in progress.
    QTRY_VERIFY_WITH_TIMEOUT(!m_form->Client->Socket().LookupPending(), 5000);
    QVERIFY(m_form->Client->Socket().Pending());
    QVERIFY(!m_form->Client->Active());
    Send(QStringLiteral("a"));

    // Ends the attempt and takes the field's new text, which fails.
    TakeOver(QStringLiteral("no-such-host.invalid"));
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->shown().size(), 1, 10000);
    QVERIFY(m_boxes->shown().first().text.endsWith("auf API 'ASync Lookup'"));
    QCOMPARE(m_form->Client->Socket().SocketHandle(), -1);
    // The filler's connection is still accepted afterwards, proving the queue held it all along.
    const Peer fillerEnd(listener.Accept());
    QVERIFY(fillerEnd.IsOpen());
    // The abandoned attempt's retried SYN would have come by now.
    QCOMPARE(listener.Accept(1500), -1);

    const Peer peer(ConnectTo(listener));
    QVERIFY(peer.IsOpen());
    Send(QStringLiteral("b"));
    CloseWindow();
    QCOMPARE(peer.ReadToEnd().bytes, QByteArray("b"));
    QCOMPARE(m_boxes->shown().size(), 1);
}

void ClientTest::closingWhilePendingShowsNothing_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("looking up") << QStringLiteral("lookup");
    QTest::newRow("connecting") << QStringLiteral("connecting");
    QTest::newRow("after a refusal") << QStringLiteral("refused");
}

void ClientTest::closingWhilePendingShowsNothing()
{
    QFETCH(QString, state);
    SlowDns::Install();
    // Declared outside the branches so the listener and the filler live until the window has
    // closed; otherwise the connecting state would end early.
    std::unique_ptr<LoopbackListener> listener;
    Peer filler;
    if (state == "lookup") {
        TakeOver(QStringLiteral("held.slow"));
        QVERIFY(m_form->Client->Socket().LookupPending());
    } else if (state == "connecting") {
        listener = std::make_unique<LoopbackListener>(0);
        QVERIFY(listener->IsListening());
        filler = Peer(ConnectBlocking());
        QVERIFY(filler.IsOpen());
        TakeOver(kThisHost);
        QTRY_VERIFY_WITH_TIMEOUT(!m_form->Client->Socket().LookupPending(), 5000);
        QVERIFY(m_form->Client->Socket().Pending());
    } else {
        TakeOver(kThisHost);
        // In the refused case no listener exists, so the attempt fails and its box is awaited
        // before closing.
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->shown().size(), 1, 5000);
    }
    // Counts the boxes the attempt itself produced, so that only boxes after closing fail the
    // test.
    const auto before = m_boxes->shown().size();
    CloseWindow();
    // A lookup that answers after the window has gone is not seen.
    SlowDns::Release();
    if (state == "lookup")
        QVERIFY(QTest::qWaitFor([] { return SlowDns::Answered() == 1; }, 5000));
    // Gives any late notification time to arrive before the count is checked.
    QTest::qWait(100);
    QCOMPARE(m_boxes->shown().size(), before);
}

void ClientTest::unreadDataDoesNotBusyLoop()
{
    LoopbackListener listener;
    QVERIFY(listener.IsListening());
    const Peer peer(ConnectTo(listener));
    QVERIFY(peer.IsOpen());
    // 4096 bytes the client never reads.
    QVERIFY(peer.Send(QByteArray(4096, 'z')));
    QTest::qWait(100);

    const double cpuBefore = ProcessStats::CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(600);
    const double cpu = ProcessStats::CpuSeconds() - cpuBefore;
    // CPU time over the wait must stay below 30% of the wall time: about 600 ms of waiting allows
    // about 0.18 s.
    QVERIFY2(cpu < 0.3 * static_cast<double>(wall.elapsed()) / 1000.0, qPrintable(QString::number(cpu)));

    // Unread data changes nothing for sending.
    QVERIFY(m_form->Client->Active());
    Send(QStringLiteral("6"));
    QCOMPARE(peer.Read(1), QByteArray("6"));
    QVERIFY(m_boxes->shown().isEmpty());
}

int main(int argc, char** argv)
{
    // Set before the application object exists, since Qt picks its platform when the GUI
    // application is built.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    ClientTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_client.moc"
