// The real libio.so and the unchanged libieee1284 through the virtual port:
// what reaches the emulated data register, and each refusal the library
// gives. The program under test runs without CAP_SYS_RAWIO, so nothing can
// reach a port but through its device.

#include "tests/support/VirtualPort.h"

#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// As nobody, with the build tree reachable wherever it lies.
const QStringList AS_NOBODY { OTHER_USER_LAUNCHER, BUILD_TREE, "65534", "--" };

struct Run {
    int exitCode = -1;
    QString output;
    QString errors;
};

Run RunBesidePorts(const QString& log, const QStringList& options, const QStringList& command)
{
    QProcess process;
    VirtualPort::Start(process, log, options, command);
    process.closeWriteChannel();
    Run run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        run.errors = "timed out";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    run.errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return run;
}

QStringList Writer(const QStringList& calls) { return QStringList { RECORD_WRITER } << calls; }

} // namespace

class VirtualPortTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_log;

private slots:
    void initTestCase()
    {
        // CI runs as root with /dev/fuse, and there this test must run.
        QVERIFY2(geteuid() == 0, "needs root to mount in a namespace of its own");
        QVERIFY(QFile::exists("/dev/fuse"));
        QVERIFY(m_dir.isValid());
    }

    void init()
    {
        m_log = m_dir.filePath(
            QString("%1-%2.log")
                .arg(QTest::currentTestFunction(),
                    QString(QTest::currentDataTag()).replace(' ', '_').replace('/', '_')));
    }

    void portOutThroughTheDevice_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("asNobody");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("writes");

        const QString privilege = "EPrivilege: Privilegierte Anweisung";
        // The usual machine: the node is root's and group lp's, the user in neither.
        QTest::newRow("0660 root:lp, other user")
            << QStringList { "--mode", "0660", "--owner", "0:7" } << true
            << QStringList { "888", "1" } << privilege << QStringList {};
        // Readable: the library's detection gets in, the open for writing does not.
        QTest::newRow("0644, other user")
            << QStringList { "--mode", "0644" } << true << QStringList { "888", "1" } << privilege
            << QStringList {};
        // Not even readable: the library records the port without a device name.
        QTest::newRow("0600, other user")
            << QStringList { "--mode", "0600" } << true << QStringList { "888", "1" } << privilege
            << QStringList {};
        QTest::newRow("0666, other user")
            << QStringList { "--mode", "0666" } << true << QStringList { "888", "3" } << QString()
            << QStringList { "parport0 0x03" };
        QTest::newRow("no port at all")
            << QStringList { "--no-port" } << false << QStringList { "888", "1" }
            << "EInOutError: Kein Parallelport an der E/A-Adresse 888 ($378) gefunden: Kein "
               "Treiber "
               "meldet einen Port. Abhilfe: die Kernelmodule parport_pc und ppdev laden (modprobe "
               "parport_pc ppdev)"
            << QStringList {};
        QTest::newRow("port without SPP")
            << QStringList { "--port", "888:nospp" } << false << QStringList { "888", "1" }
            << "EInOutError: Parallelport an der E/A-Adresse 888 ($378) erlaubt keinen Zugriff auf "
               "die Datenleitungen"
            << QStringList {};
        QTest::newRow("low 8 bits")
            << QStringList {} << false
            << QStringList { "888", "77", "888", "421", "888", "-1", "888", "256" } << QString()
            << QStringList { "parport0 0x4d", "parport0 0xa5", "parport0 0xff", "parport0 0x00" };
        QTest::newRow("single card at 0xD010 serves 888")
            << QStringList { "--port", "0xD010" } << false << QStringList { "888", "5" }
            << QString() << QStringList { "parport0 0x05" };
        // Both name the one port; a second claim would wait for ever.
        QTest::newRow("888 and the card's own base")
            << QStringList { "--port", "0xD010" } << false
            << QStringList { "888", "5", "53264", "6", "888", "7" } << QString()
            << QStringList { "parport0 0x05", "parport0 0x06", "parport0 0x07" };
        QTest::newRow("other address only at its exact base")
            << QStringList { "--port", "0xD010" } << false << QStringList { "632", "5" }
            << "EInOutError: Kein Parallelport an der E/A-Adresse 632 ($278) gefunden"
            << QStringList {};
        QTest::newRow("a port at 888 keeps precedence")
            << QStringList { "--port", "0xE000", "--port", "0xD010", "--port", "888" } << false
            << QStringList { "888", "9" } << QString() << QStringList { "parport2 0x09" };
        // The directory lists the newer parport1 first.
        QTest::newRow("lowest number, not first listed")
            << QStringList { "--port", "0xE000", "--port", "0xD010" } << false
            << QStringList { "888", "9", "53264", "10" } << QString()
            << QStringList { "parport0 0x09", "parport1 0x0a" };
    }

    void portOutThroughTheDevice()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, asNobody);
        QFETCH(QStringList, calls);
        QFETCH(QString, failure);
        QFETCH(QStringList, writes);

        const Run run = RunBesidePorts(
            m_log, options, (asNobody ? AS_NOBODY : QStringList {}) + Writer(calls));
        if (failure.isEmpty()) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
            QCOMPARE(run.output, QStringLiteral("written"));
        } else {
            QCOMPARE(run.exitCode, 2);
            QCOMPARE(run.errors, failure);
        }
        QCOMPARE(VirtualPort::DataWrites(m_log), writes);
        // Opened for writing once per port written, not once per call.
        if (writes.isEmpty())
            return;
        QSet<QString> written;
        for (const QString& write : writes)
            written << write.section(' ', 0, 0);
        QStringList opened;
        for (const QString& open : VirtualPort::WritingOpens(m_log))
            opened << open.section(' ', 0, 0);
        QCOMPARE(opened.size(), written.size());
        QCOMPARE(QSet<QString>(opened.begin(), opened.end()), written);
    }

    // As with ppdev, a second claimer waits until the holder lets go (the
    // first writer holds the port until its input ends), and a signal ends
    // the wait.
    void secondClaimerWaitsForTheFirst()
    {
        // Each step waits for the state the next one needs: the first
        // writer has written (and holds the port while its input is open),
        // a later one sleeps in PPCLAIM (x86-64 ioctl 16, request 0x708b).
        const QString script = QStringLiteral(R"(
            writer=$0
            dir=$(mktemp -d)
            mkfifo "$dir/hold"
            "$writer" 888 1 <"$dir/hold" >"$dir/first" & first=$!
            exec 3>"$dir/hold"
            until grep -q written "$dir/first"; do sleep 0.05; done
            cat "$dir/first"
            claiming() {
                set -- $(cat /proc/$1/syscall 2>/dev/null)
                [ "$1" = 16 ] && [ "$3" = 0x708b ]
            }
            "$writer" 888 2 </dev/null 3>&- & interrupted=$!
            until claiming $interrupted; do sleep 0.05; done
            kill -TERM $interrupted; wait $interrupted; echo "interrupted ended $?"
            "$writer" 888 3 </dev/null 3>&- >"$dir/second" & second=$!
            until claiming $second; do sleep 0.05; done
            exec 3>&-
            wait $first; echo "first ended $?"
            wait $second; status=$?; cat "$dir/second"; echo "second ended $status"
            rm -r "$dir"
        )");
        const Run run = RunBesidePorts(m_log, {}, { "sh", "-c", script, RECORD_WRITER });
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.output.split('\n'),
            (QStringList { "written", "interrupted ended 143", "first ended 0", "written",
                "second ended 0" }));
        QCOMPARE(
            VirtualPort::DataWrites(m_log), (QStringList { "parport0 0x01", "parport0 0x03" }));
    }

    void commandRunsWithoutRawIo()
    {
        const Run run
            = RunBesidePorts(m_log, {}, { "grep", "-E", "^Cap(Eff|Bnd):", "/proc/self/status" });
        QCOMPARE(run.exitCode, 0);
        const QStringList lines = run.output.split('\n');
        QCOMPARE(lines.size(), 2);
        constexpr quint64 SYS_RAWIO = quint64 { 1 } << 17;
        for (const QString& line : lines) {
            bool ok = false;
            const quint64 capabilities = line.section('\t', 1).toULongLong(&ok, 16);
            QVERIFY2(ok && capabilities != 0, qPrintable(line));
            QVERIFY2(!(capabilities & SYS_RAWIO), qPrintable(line));
        }
    }

    // The mounts would change the whole machine if the launcher ran in its
    // caller's namespaces. Tried inside a private mount namespace, so that
    // a launcher that failed to refuse would spoil only that.
    void refusesToMountOutsideFreshNamespaces_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("reason");
        const QString caller = "LPT_VIRTUAL_OUTSIDE_MNT=$(readlink /proc/self/ns/mnt) "
                               "LPT_VIRTUAL_OUTSIDE_PID=$(readlink /proc/self/ns/pid) ";
        QTest::newRow("caller's namespaces")
            << "unshare -m --propagation private sh -c '" + caller + "exec \"$0\" -- echo ran' "
            << "not the first process of a new PID namespace";
        QTest::newRow("new PID namespace, caller's mounts")
            << "unshare -m --propagation private sh -c '" + caller
                + "exec unshare -p -f --kill-child \"$0\" -- echo ran' "
            << "mount namespace not new";
    }

    void refusesToMountOutsideFreshNamespaces()
    {
        QFETCH(QString, script);
        QFETCH(QString, reason);
        QProcess process;
        process.start("sh", { "-c", script + VIRTUAL_PORT_LAUNCHER });
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()).trimmed(),
            "virtual-port.sh: " + reason + "; nothing mounted");
    }
};

QTEST_APPLESS_MAIN(VirtualPortTest)
#include "tst_virtualport.moc"
