// The real library where no parallel port can be reached: in namespaces of
// its own, with an empty /dev (no /dev/parport*, no /dev/port) and without
// the right to direct port I/O, so that it never writes to a real port of
// the machine it runs on.

#include "io/PortOut.h"
#include "platform/base/Exceptions.h"
#include "tests/support/RawIo.h"

#include <QRegularExpression>
#include <QTest>

#include <cstdint>
#include <sched.h>
#include <sys/io.h>
#include <sys/mount.h>
#include <unistd.h>
#include <utility>

namespace {

// A user namespace takes every right over the machine's hardware at once; a
// mount namespace alone, as root, needs CAP_SYS_RAWIO dropped by hand.
QString ShutOutRealPorts()
{
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0)
            return "no user or mount namespace can be made";
        if (!RawIo::Drop())
            return "CAP_SYS_RAWIO cannot be dropped";
    }
    // Without this the mount below would propagate to the real /dev.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0)
        return "no empty /dev can be mounted";
    if (ioperm(0x378, 3, 1) == 0)
        return "direct port I/O is still allowed";
    return {};
}

} // namespace

class PortOutTest : public QObject {
    Q_OBJECT

    QString m_refused;

public:
    explicit PortOutTest(QString refused)
        : m_refused(std::move(refused))
    {
    }

private slots:
    void initTestCase()
    {
        if (!m_refused.isEmpty())
            QSKIP(qPrintable(m_refused + ": the test could reach a real port"));
    }

    void addressWithoutPortIsNotFound_data()
    {
        QTest::addColumn<int32_t>("address");
        QTest::addColumn<QString>("message");
        QTest::newRow("4660") << 4660
                              << "Kein Parallelport an der E/A-Adresse 4660 ($1234) gefunden";
        QTest::newRow("-1") << -1 << "Kein Parallelport an der E/A-Adresse -1 ($FFFFFFFF) gefunden";
    }

    void addressWithoutPortIsNotFound()
    {
        QFETCH(int32_t, address);
        QFETCH(QString, message);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            try {
                PortOut(address, 5);
                QFAIL("PortOut succeeded without a port");
            } catch (const EInOutError& e) {
                QCOMPARE(QString::fromStdString(e.Message()), message);
            }
        }
    }

    // libieee1284 lists 0x378 even where no hardware or no access exists, and
    // the system may list ports whose devices are hidden here, so any honest
    // failure is fine; a retry must fail the same way, not on a port left
    // half-open by the first attempt.
    void standardAddressFailsHonestly()
    {
        static const QRegularExpression portFailure(QStringLiteral(
            "^Kein Parallelport an der E/A-Adresse 888 \\(\\$378\\) gefunden"
            "(: Kein Treiber meldet einen Port(, und an der Adresse antwortet keiner)?\\. "
            "Abhilfe: die Kernelmodule parport_pc und ppdev laden \\(modprobe "
            "parport_pc ppdev\\))?$"
            "|^Parallelport an der E/A-Adresse 888 \\(\\$378\\) "
            "(konnte nicht (geöffnet|belegt) werden: .+ \\(E1284_[A-Z]+\\)"
            "|erlaubt keinen Zugriff auf die Datenleitungen)$"));
        QString first;
        for (int attempt = 1; attempt <= 2; ++attempt) {
            QString message;
            try {
                PortOut(888, 5);
                QFAIL("PortOut reached a port, though none can be reached here");
            } catch (const EPrivilege& e) {
                message = QString::fromStdString(e.Message());
                QCOMPARE(message, QStringLiteral("Privilegierte Anweisung"));
            } catch (const EInOutError& e) {
                message = QString::fromStdString(e.Message());
                QVERIFY2(portFailure.match(message).hasMatch(), qPrintable(message));
            }
            if (attempt == 1)
                first = message;
            else
                QCOMPARE(message, first);
        }
    }
};

int main(int argc, char** argv)
{
    // Before QtTest starts its watchdog thread: only a process of one thread
    // may enter a user namespace.
    PortOutTest test(ShutOutRealPorts());
    return QTest::qExec(&test, argc, argv);
}
#include "tst_portout.moc"
