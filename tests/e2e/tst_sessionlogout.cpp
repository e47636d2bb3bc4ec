// The real programs under a session manager of the test's own, as a desktop
// session has them: at logout they ask never to be started again (they keep
// nothing to restore, and a restarted Server would never listen beside the
// one the user starts), and the session's end still closes them in order,
// with status 0, a message box open or not.
#include "common/CodeWordLink.h"
#include "tests/fixture/ProgramUnderTest.h"
#include "tests/support/RecordFile.h"
#include "tests/support/TestPeer.h"
#include "tests/support/X11Windows.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <X11/SM/SMlib.h>

#include <poll.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Bounds a whole Pump() wait and also each poll for a pending ICE handshake in Accept().
constexpr int kSessionTimeoutMs = 10000;

// The manager's side of the session protocol, with one client at a time.
// It runs on the test's thread: Pump() serves it until a condition holds.
class SessionManager {
public:
    SessionManager()
    {
        // The callbacks below are captureless lambdas handed to libSM as plain function pointers,
        // so they reach the manager only through this static; a second live manager would take all
        // of them over.
        g_manager = this;
        // A client that goes is seen in IceProcessMessages' result; libICE
        // would end the whole process.
        IceSetIOErrorHandler([](IceConn) {});
        // A write to a client that has just gone fails; it must not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        char error[256];
        // NewClient is called for every client that opens the session protocol; the host-based
        // authentication callback admits any host.
        if (!SmsInitialize(
                "lpt-link test", "1", &SessionManager::NewClient, this,
                [](char*) -> Bool { return True; }, sizeof error, error))
            qFatal("no session manager: %s", error);
        if (!IceListenForConnections(&m_count, &m_listeners, sizeof error, error))
            qFatal("no ICE listener: %s", error);
        for (int i = 0; i < m_count; ++i)
            IceSetHostBasedAuthProc(m_listeners[i], [](char*) -> Bool { return True; });
        // This comma-joined list of the listeners' network ids is what a client reads from
        // SESSION_MANAGER; libICE allocates it with malloc, hence std::free in the destructor.
        m_address = IceComposeNetworkIdList(m_count, m_listeners);
    }
    ~SessionManager()
    {
        CloseClient();
        std::free(m_address);
        IceFreeListenObjs(m_count, m_listeners);
    }
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    QString Address() const { return QString::fromLatin1(m_address); }
    bool Registered() const { return m_registered; }
    bool SaveDone() const { return m_saveDone; }
    // Set either by the client's own close request or when its connection fails during Pump().
    bool Closed() const { return m_closed; }
    // The client's RestartStyleHint, -1 while it has set none.
    int RestartHint() const { return m_restartHint; }

    // What a logout sends each client: save everything, then the end.
    void Logout() { SmsSaveYourself(m_client, SmSaveBoth, True, SmInteractStyleAny, False); }
    // Like Logout(), this addresses the client stored at registration, so both need Registered()
    // to have held first.
    void Die() { SmsDie(m_client); }

    // Returns true once done() holds and false after kSessionTimeoutMs; done() is checked before
    // each round, and each poll lasts at most 100 ms, so a condition that no descriptor signals,
    // such as the program's exit, is still seen.
    bool Pump(const std::function<bool()>& done)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > kSessionTimeoutMs)
                return false;
            std::vector<pollfd> watched;
            for (int i = 0; i < m_count; ++i)
                watched.push_back({ IceGetListenConnectionNumber(m_listeners[i]), POLLIN, 0 });
            if (m_ice)
                watched.push_back({ IceConnectionNumber(m_ice), POLLIN, 0 });
            // A timeout or a failed poll just starts the next round.
            if (poll(watched.data(), watched.size(), 100) <= 0)
                continue;
            for (int i = 0; i < m_count; ++i) {
                if (watched[std::size_t(i)].revents & POLLIN)
                    Accept(m_listeners[i]);
            }
            // back() is the client's slot only while m_ice is set; POLLHUP is watched too, so a
            // client that hung up is read and its failure noticed.
            if (m_ice && (watched.back().revents & (POLLIN | POLLHUP))
                && IceProcessMessages(m_ice, nullptr, nullptr) != IceProcessMessagesSuccess) {
                m_closed = true;
                CloseClient();
            }
        }
        return true;
    }

private:
    // The client's session connection goes before the ICE connection under it.
    void CloseClient()
    {
        if (m_client)
            SmsCleanUp(m_client);
        m_client = nullptr;
        // Closed at once: a client that is going answers no shutdown talk.
        if (m_ice) {
            IceSetShutdownNegotiation(m_ice, False);
            IceCloseConnection(m_ice);
        }
        m_ice = nullptr;
    }

    // Runs the ICE handshake of a new connection to its end here, blocking up to kSessionTimeoutMs
    // per poll; only the first accepted connection is kept, and any other or a failed one is
    // closed.
    void Accept(IceListenObj listener)
    {
        IceAcceptStatus status;
        IceConn connection = IceAcceptConnection(listener, &status);
        if (!connection)
            return;
        while (IceConnectionStatus(connection) == IceConnectPending) {
            pollfd end { IceConnectionNumber(connection), POLLIN, 0 };
            if (poll(&end, 1, kSessionTimeoutMs) <= 0
                || IceProcessMessages(connection, nullptr, nullptr) != IceProcessMessagesSuccess)
                break;
        }
        if (IceConnectionStatus(connection) == IceConnectAccepted && !m_ice)
            m_ice = connection;
        else
            IceCloseConnection(connection);
    }

    // libSM calls this when a client asks to speak the session protocol; the mask lists the
    // callbacks filled in, and returning 1 accepts the client.
    static Status NewClient(
        SmsConn connection, SmPointer, unsigned long* mask, SmsCallbacks* callbacks, char**)
    {
        *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
            | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask
            | SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask
            | SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
        // A client's previous ID is freed unused, so every registration gets a fresh ID; the
        // reply's status is what libSM gets back.
        callbacks->register_client.callback = [](SmsConn client, SmPointer, char* previous) {
            std::free(previous);
            char* id = SmsGenerateClientID(client);
            const Status registered = SmsRegisterClientReply(client, id);
            std::free(id);
            // Only here does the manager learn its client, which Logout() and Die() address.
            g_manager->m_client = client;
            g_manager->m_registered = true;
            return registered;
        };
        // Interaction is granted at once, so a client waiting to show a box is never held up.
        callbacks->interact_request.callback
            = [](SmsConn client, SmPointer, int) { SmsInteract(client); };
        callbacks->interact_done.callback = [](SmsConn, SmPointer, Bool) {};
        callbacks->save_yourself_request.callback
            = [](SmsConn, SmPointer, int, Bool, int, Bool, Bool) {};
        callbacks->save_yourself_phase2_request.callback
            = [](SmsConn client, SmPointer) { SmsSaveYourselfPhase2(client); };
        // Marks the save done whether the client reports success or not.
        callbacks->save_yourself_done.callback
            = [](SmsConn, SmPointer, Bool) { g_manager->m_saveDone = true; };
        callbacks->close_connection.callback = [](SmsConn, SmPointer, int count, char** reasons) {
            SmFreeReasons(count, reasons);
            g_manager->m_closed = true;
        };
        // Only a RestartStyleHint with one value of at least one byte is taken, its first byte
        // being the hint; every property and the array itself are the callback's to free.
        callbacks->set_properties.callback
            = [](SmsConn, SmPointer, int count, SmProp** properties) {
                  for (int i = 0; i < count; ++i) {
                      const SmProp* property = properties[i];
                      if (qstrcmp(property->name, SmRestartStyleHint) == 0
                          && property->num_vals == 1 && property->vals[0].length >= 1)
                          g_manager->m_restartHint
                              = *static_cast<unsigned char*>(property->vals[0].value);
                      SmFreeProperty(properties[i]);
                  }
                  std::free(properties);
              };
        callbacks->delete_properties.callback = [](SmsConn, SmPointer, int count, char** names) {
            for (int i = 0; i < count; ++i)
                std::free(names[i]);
            std::free(names);
        };
        callbacks->get_properties.callback
            = [](SmsConn client, SmPointer) { SmsReturnProperties(client, 0, nullptr); };
        Q_UNUSED(connection);
        return 1;
    }

    static inline SessionManager* g_manager = nullptr;
    int m_count = 0;
    IceListenObj* m_listeners = nullptr;
    char* m_address = nullptr;
    IceConn m_ice = nullptr;
    SmsConn m_client = nullptr;
    bool m_registered = false;
    bool m_saveDone = false;
    bool m_closed = false;
    // -1 can never be a hint read from one unsigned byte, so it marks that none is set.
    int m_restartHint = -1;
};

} // namespace

class SessionLogoutTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void logoutNeverRestartsAndClosesInOrder_data();
    void logoutNeverRestartsAndClosesInOrder();

private:
    QTemporaryDir m_dir;
    ProgramUnderTest m_program;
};

void SessionLogoutTest::initTestCase()
{
    LPT_WAIT_FOR_WINDOW_MANAGER();
    QVERIFY(m_dir.isValid());
}

// Runs after every row, so a program left running by a failed check does not reach the next row.
void SessionLogoutTest::cleanup() { m_program.Stop(); }

void SessionLogoutTest::logoutNeverRestartsAndClosesInOrder_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("withBox");
    QTest::newRow("Server") << SERVER_BINARY << "Server LPT" << false;
    QTest::newRow("Server with a box open") << SERVER_BINARY << "Server LPT" << true;
    QTest::newRow("Client") << CLIENT_BINARY << "Client LPT" << false;
}

void SessionLogoutTest::logoutNeverRestartsAndClosesInOrder()
{
    QFETCH(QString, program);
    QFETCH(QString, title);
    QFETCH(bool, withBox);

    // A fresh manager per row: new listeners, a new address, and flags that start false.
    SessionManager session;
    const QString record = m_dir.filePath("calls.txt");
    QProcessEnvironment environment = RecordingPortEnvironment(record);
    environment.insert("SESSION_MANAGER", session.Address());
    m_program.setProcessEnvironment(environment);
    m_program.start(program, {});
    QVERIFY(m_program.waitForStarted(5000));
    // Registration comes first; Logout() and Die() need the client it records.
    QVERIFY2(session.Pump([&] { return session.Registered(); }), "the program never registered");
    QVERIFY(X11Windows::WaitFor(title));

    // Starts closed, so rows that connect no peer skip the end-of-stream check at the end.
    TestPeer peer = TestPeer::Adopt(-1);
    if (program == SERVER_BINARY) {
        // The assignment is retried until the Server listens on the port.
        QTRY_VERIFY((peer = TestPeer::Connect(CODE_WORD_PORT)).IsOpen());
        // Accepted once a word from it has reached the port.
        QVERIFY(peer.Send("5"));
        QTRY_COMPARE(RecordedCalls(record).value(0), QString("888 5"));
        if (withBox) {
            QVERIFY(peer.Send("bad"));
            QVERIFY(X11Windows::WaitFor("Server"));
        }
    }

    session.Logout();
    QVERIFY2(session.Pump([&] { return session.SaveDone(); }), "the save was never done");
    // A client that set no hint leaves -1 here, which fails the comparison too.
    QCOMPARE(session.RestartHint(), int(SmRestartNever));

    session.Die();
    // waitForFinished(10) lets Qt notice the exit in short slices while Pump() keeps serving the
    // client's last messages.
    QVERIFY(session.Pump([&] {
        return m_program.state() == QProcess::NotRunning || m_program.waitForFinished(10);
    }));
    QCOMPARE(m_program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program.exitCode(), 0);
    if (peer.IsOpen())
        QVERIFY(peer.ReadsEndOfStream());
    // Each row records to the same calls.txt, so the next row must not find these calls.
    QFile::remove(record);
}

QTEST_GUILESS_MAIN(SessionLogoutTest)
#include "tst_sessionlogout.moc"
