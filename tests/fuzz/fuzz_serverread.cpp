// The server window's read path, fed arbitrary bytes in arbitrary pieces
// over one connection: a socket pair whose server end is a connection
// object driven by the socket layer's notifications, with the recording
// port library. Every read is checked against what was pending when it
// began, so the check holds however the kernel hands the bytes over.
//
// Input: one byte whose value modulo 16 is the number of cuts, one byte per
// cut giving the length of the piece before it, then the bytes to send.
#include "tests/fuzz/FuzzCheck.h"

#include "io/record/RecordedPortCalls.h"
#include "platform/base/Exceptions.h"
#include "platform/forms/Application.h"
#include "platform/forms/StopBox.h"
#include "platform/sockets/ServerClientWinSocket.h"
#include "platform/sockets/ServerWinSocket.h"
#include "platform/sockets/SocketLayer.h"
#include "server/Unit1.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kPieceTimeoutMs = 5000;
constexpr int kMaxTurnsPerPiece = 200000;

struct Run {
    std::string_view input;
    int serverEnd = -1;
    // What every read found pending, in order.
    std::string taken;
    std::vector<QString> expectedBoxes;
};

TForm1* g_form = nullptr;
Run* g_run = nullptr;
std::vector<QString> g_boxes;

// Records each message box and closes it once its loop runs.
class BoxCloser : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<StopBox*>(watched)) {
                g_boxes.push_back(box->Text());
                QMetaObject::invokeMethod(
                    box, [box] { box->done(0); }, Qt::QueuedConnection);
            }
        }
        return false;
    }
};

std::vector<std::string_view> Pieces(std::string_view input)
{
    if (input.empty())
        return {};
    const std::size_t cuts = static_cast<unsigned char>(input[0]) % 16;
    const std::size_t lengthsEnd = std::min(input.size(), 1 + cuts);
    const std::string_view lengths = input.substr(1, lengthsEnd - 1);
    std::string_view payload = input.substr(lengthsEnd);
    std::vector<std::string_view> pieces;
    for (const char length : lengths) {
        const std::size_t count
            = std::min<std::size_t>(static_cast<unsigned char>(length), payload.size());
        pieces.push_back(payload.substr(0, count));
        payload.remove_prefix(count);
    }
    pieces.push_back(payload);
    return pieces;
}

int Pending(int fd)
{
    int count = 0;
    if (ioctl(fd, FIONREAD, &count) < 0)
        fuzz::Fail("FIONREAD failed on the server end", g_run->input);
    return count;
}

std::string Peek(int fd)
{
    std::string bytes(static_cast<std::size_t>(Pending(fd)), '\0');
    const ssize_t got = ::recv(fd, bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);
    if (got != static_cast<ssize_t>(bytes.size()))
        fuzz::Fail("peeking at the pending bytes failed", g_run->input);
    return bytes;
}

void CheckRead(const std::string& pending, std::size_t callsBefore, const EConvertError* error)
{
    Run& run = *g_run;
    const std::string shown = pending.substr(0, pending.find('\0'));
    const auto context = "read of \"" + fuzz::Printable(pending) + "\": ";
    if (Pending(run.serverEnd) != 0)
        fuzz::Fail(context + "bytes were left pending", run.input);
    if (g_form->ed_ausgabe->Text() != shown)
        fuzz::Fail(
            context + "the field shows \"" + fuzz::Printable(g_form->ed_ausgabe->Text()) + "\"",
            run.input);
    const auto calls = RecordedPortCalls();
    const std::size_t added = calls.size() - callsBefore;
    const auto expected = fuzz::ReferenceInteger(shown);
    if (expected) {
        if (error)
            fuzz::Fail(
                context + "rejected with \"" + fuzz::Printable(error->Message()) + "\"", run.input);
        if (added != 1 || calls.back().address != LPT_DATA_PORT || calls.back().value != *expected)
            fuzz::Fail(
                context + "the port did not get exactly " + std::to_string(*expected), run.input);
        return;
    }
    if (!error)
        fuzz::Fail(context + "not rejected", run.input);
    if (added != 0)
        fuzz::Fail(context + "rejected, yet the port was written", run.input);
    if (error->Message() != fuzz::ReferenceRejection(shown))
        fuzz::Fail(
            context + "rejected with \"" + fuzz::Printable(error->Message()) + "\"", run.input);
    run.expectedBoxes.push_back(QString::fromStdString(fuzz::ReferenceRejection(shown) + "."));
}

void ClientEvent(TServerWinSocket& listener, TSocketEvent event, TCustomWinSocket* socket)
{
    if (event != TSocketEvent::seRead)
        fuzz::Fail(
            "unexpected socket event " + std::to_string(static_cast<int>(event)), g_run->input);
    const std::string pending = Peek(g_run->serverEnd);
    g_run->taken += pending;
    const std::size_t callsBefore = RecordedPortCalls().size();
    try {
        // Through the form's own wiring where the listener could be opened.
        if (g_form->Server)
            g_form->Server->OnClientRead(&listener, socket);
        else
            g_form->ServerClientRead(&listener, socket);
    } catch (const EConvertError& error) {
        CheckRead(pending, callsBefore, &error);
        throw; // on to the global handler, which shows the box
    }
    CheckRead(pending, callsBefore, nullptr);
}

// A long message may be shortened in its box, keeping its start and end.
bool BoxesShow(const std::vector<QString>& shown, const std::vector<QString>& expected)
{
    constexpr qsizetype kShownWhole = 500;
    constexpr qsizetype kKeptAtEachEnd = 100;
    return std::equal(shown.begin(), shown.end(), expected.begin(), expected.end(),
        [](const QString& box, const QString& message) {
            if (message.size() <= kShownWhole)
                return box == message;
            return box.startsWith(message.left(kKeptAtEachEnd))
                && box.endsWith(message.right(kKeptAtEachEnd));
        });
}

void WaitUntilTaken(std::size_t sent)
{
    QElapsedTimer clock;
    clock.start();
    for (int turn = 0; g_run->taken.size() < sent; ++turn) {
        if (turn >= kMaxTurnsPerPiece || clock.elapsed() > kPieceTimeoutMs)
            fuzz::Fail("a piece was not taken in time", g_run->input);
        QCoreApplication::processEvents();
    }
    if (g_run->taken.size() > sent)
        fuzz::Fail("more was taken than sent", g_run->input);
}

QtMessageHandler g_qtMessages = nullptr;

// The offscreen platform says this for every message box; keep the rest.
void QuietQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("does not support propagateSizeHints")))
        return;
    g_qtMessages(type, context, message);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_serverread";
    static char* argv[] = { name, nullptr };
    g_qtMessages = qInstallMessageHandler(QuietQtMessages);
    new TApplication(argc, argv);
    qApp->installEventFilter(new BoxCloser);
    g_form = new TForm1();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        fuzz::Fail("no socket pair", input);
    Run run { input, pair[0], {}, {} };
    g_run = &run;
    ClearRecordedPortCalls();
    g_boxes.clear();
    {
        TServerWinSocket listener;
        listener.OnClientEvent = [&listener](TSocketEvent event, TCustomWinSocket* socket) {
            ClientEvent(listener, event, socket);
        };
        auto connection = std::make_unique<TServerClientWinSocket>(UniqueFd(pair[0]), listener);
        connection->StartNotifications();
        std::string sent;
        for (const std::string_view piece : Pieces(input)) {
            if (piece.empty())
                continue;
            if (::send(pair[1], piece.data(), piece.size(), MSG_NOSIGNAL)
                != static_cast<ssize_t>(piece.size()))
                fuzz::Fail("sending a piece failed", input);
            sent += piece;
            WaitUntilTaken(sent.size());
            if (!BoxesShow(g_boxes, run.expectedBoxes))
                fuzz::Fail("the message boxes shown differ from the rejections", input);
        }
        if (run.taken != sent)
            fuzz::Fail("the reads did not take exactly the bytes sent, in order", input);
        // Destroyed while the peer is still open: no close to report.
        connection.reset();
    }
    ::close(pair[1]);
    // Notifications still queued for the gone connection must come to nothing.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (const auto* layer = SocketLayer::Instance(); layer && layer->QueuedMessages() != 0)
        fuzz::Fail("notifications are left queued after the connection went", input);
    g_run = nullptr;
    return 0;
}
