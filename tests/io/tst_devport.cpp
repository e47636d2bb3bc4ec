// The real library against a plain file posing as /dev/port, libieee1284's
// fallback for direct I/O: inside a private mount namespace, so nothing
// outside this process sees it, and without the right to direct port I/O.
// Needs root; skipped elsewhere.

#include "io/PortOut.h"
#include "platform/base/Exceptions.h"
#include "tests/support/RawIo.h"

#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <string>
#include <sys/io.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int BASE = 0x378;
constexpr unsigned char UNTOUCHED = 0xCC;

enum class ChildSetup { DropRoot, HideDevPort, AsRoot };

const char* const NO_DRIVER_TEXT
    = "Kein Parallelport an der E/A-Adresse 888 ($378) gefunden: Kein "
      "Treiber meldet einen Port. Abhilfe: die Kernelmodule parport_pc "
      "und ppdev laden (modprobe parport_pc ppdev)";

// In a child, so that this process never opens the port early.
void RunChild(ChildSetup setup, const char* expectedClass, const std::string& expectedMessage)
{
    bool ready = false;
    if (setup == ChildSetup::DropRoot) {
        ready = setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0
            && setresuid(65534, 65534, 65534) == 0;
    } else if (setup == ChildSetup::AsRoot) {
        ready = true;
    } else {
        ready = unshare(CLONE_NEWNS) == 0 && mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") == 0;
    }
    if (!ready) {
        std::perror("child setup");
        _exit(3);
    }
    try {
        PortOut(BASE, 1);
    } catch (const Exception& e) {
        if (e.ClassName() == std::string(expectedClass) && e.Message() == expectedMessage)
            _exit(0);
        std::fprintf(stderr, "%s: %s\n", e.ClassName(), e.Message().c_str());
        _exit(1);
    }
    _exit(2);
}

} // namespace

Q_DECLARE_METATYPE(ChildSetup)

class DevPortTest : public QObject {
    Q_OBJECT

    int m_port = -1;

    unsigned char ByteAt(int offset) const
    {
        unsigned char byte = 0;
        return pread(m_port, &byte, 1, offset) == 1 ? byte : 0;
    }

private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("needs root to mount a private /dev");
        if (unshare(CLONE_NEWNS) != 0)
            QSKIP("no private mount namespace");
        // Without this the mount below would propagate to the real /dev.
        QVERIFY(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
        // Else libieee1284 would reach real hardware by ioperm, not the
        // file below.
        QVERIFY(RawIo::Drop());
        QVERIFY(ioperm(BASE, 3, 1) != 0);
        QVERIFY(mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") == 0);

        m_port = open("/dev/port", O_RDWR | O_CREAT | O_EXCL, 0600);
        QVERIFY(m_port >= 0);
        const QByteArray registers(1024, char(UNTOUCHED));
        QCOMPARE(pwrite(m_port, registers.constData(), registers.size(), 0), registers.size());
    }

    // Runs first: a child forked later would inherit the open port.
    void failsWithoutAccess_data()
    {
        QTest::addColumn<ChildSetup>("setup");
        QTest::addColumn<QString>("exceptionClass");
        QTest::addColumn<QString>("message");
        QTest::addColumn<unsigned char>("registers");
        // No driver lists a port, and the address cannot be looked at.
        QTest::newRow("not root") << ChildSetup::DropRoot << "EInOutError" << NO_DRIVER_TEXT
                                  << UNTOUCHED;
        QTest::newRow("no /dev/port")
            << ChildSetup::HideDevPort << "EInOutError" << NO_DRIVER_TEXT << UNTOUCHED;
        // The bus reads 0xFF where no port is; nothing may be written there.
        QTest::newRow("nothing answers")
            << ChildSetup::AsRoot << "EInOutError"
            << "Kein Parallelport an der E/A-Adresse 888 ($378) gefunden: Kein Treiber meldet "
               "einen Port, und an der Adresse antwortet keiner. Abhilfe: die Kernelmodule "
               "parport_pc und ppdev laden (modprobe parport_pc ppdev)"
            << static_cast<unsigned char>(0xFF);
    }

    void failsWithoutAccess()
    {
        QFETCH(ChildSetup, setup);
        QFETCH(QString, exceptionClass);
        QFETCH(QString, message);
        QFETCH(unsigned char, registers);
        const QByteArray before(3, char(registers));
        QCOMPARE(pwrite(m_port, before.constData(), 3, BASE), 3);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0)
            RunChild(setup, qPrintable(exceptionClass), message.toStdString());
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        for (int offset = 0; offset < 3; ++offset)
            QCOMPARE(ByteAt(BASE + offset), registers);
        const QByteArray after(3, char(UNTOUCHED));
        QCOMPARE(pwrite(m_port, after.constData(), 3, BASE), 3);
    }

    void writesLowByteToDataRegisterOnly_data()
    {
        QTest::addColumn<int32_t>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("0xA5") << 0xA5 << 0xA5;
        QTest::newRow("0x15A") << 0x15A << 0x5A;
        QTest::newRow("256") << 256 << 0x00;
        QTest::newRow("-1") << -1 << 0xFF;
        QTest::newRow("min") << INT32_MIN << 0x00;
    }

    void writesLowByteToDataRegisterOnly()
    {
        QFETCH(int32_t, value);
        QFETCH(int, expected);
        PortOut(BASE, value);
        QCOMPARE(int(ByteAt(BASE)), expected);
        // Status and control registers stay as they were.
        QCOMPARE(ByteAt(BASE + 1), UNTOUCHED);
        QCOMPARE(ByteAt(BASE + 2), UNTOUCHED);
    }

    // With /dev/port gone, only a port kept open since the first call can
    // still be written.
    void keepsThePortOpen()
    {
        QVERIFY(unlink("/dev/port") == 0);
        PortOut(BASE, 0x3C);
        QCOMPARE(int(ByteAt(BASE)), 0x3C);
    }
};

QTEST_APPLESS_MAIN(DevPortTest)
#include "tst_devport.moc"
