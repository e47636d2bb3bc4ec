// The live view of the virtual port's data lines, in its terminal form.

#include "io/virtual/view/DataLinesWindow.h"
#include "io/virtual/view/PortLogFollower.h"
#include "tests/support/VirtualPort.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class PortViewTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    // The directory holds each test's record files and is removed with the object.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // The port appends each line with one write, but a reader may still
    // catch the file between two lines' bytes of a copy or a slow disk.
    void followerWaitsForWholeLines()
    {
        const QString path = m_dir.filePath("halves.log");
        QFile record(path);
        QVERIFY(record.open(QIODevice::WriteOnly));
        // The follower is created after the file is opened for writing, which truncates it, so the
        // follower sees only the lines written below.
        PortLogFollower follower(path);
        QSignalSpy changes(&follower, &PortLogFollower::dataWritten);

        // The open line is whole but yields no change; the data line stops at "0x", so no signal
        // may come yet.
        record.write(
            "1797416850611410890 parport0 open 1 138 0 rw\n1797416850611410891 parport0 data 1 0x");
        record.flush();
        follower.Poll();
        QCOMPARE(changes.size(), 0);
        record.write("a5\n1797416850611410892 parport1 data 3 0x07\n");
        record.flush();
        // The rest completes parport0's line and adds a whole parport1 line, giving exactly two
        // signals.
        follower.Poll();
        QCOMPARE(changes.size(), 2);
        const auto first = changes.at(0).at(0).value<DataChange>();
        QCOMPARE(first.port, QStringLiteral("parport0"));
        QCOMPARE(int(first.value), 0xA5);
        // The first field is in nanoseconds: 1797416850611410891 ns truncates to 1797416850611 ms.
        QCOMPARE(first.when.toMSecsSinceEpoch(), 1797416850611LL);
        QCOMPARE(int(changes.at(1).at(0).value<DataChange>().value), 0x07);
    }

    void windowShowsLinesValueAndChanges()
    {
        DataLinesWindow window;
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(1797416850611LL);
        // Only the latest value drives the lamps: 0x05 is 00000101, while 0x4D (01001101) stays
        // only in the list.
        window.Show({ when, "parport0", 0x4D });
        window.Show({ when.addMSecs(250), "parport0", 0x05 });

        QString lit;
        // Goes from D7 down to D0, so the string reads most significant bit first, the same as the
        // bin field.
        for (int line = 7; line >= 0; --line) {
            const auto* lamp = window.findChild<QLabel*>(QString("lampD%1").arg(line));
            QVERIFY(lamp);
            lit += lamp->property("lit").toBool() ? '1' : '0';
        }
        QCOMPARE(lit, QStringLiteral("00000101"));
        QCOMPARE(window.findChild<QLabel*>("value")->text(),
            QStringLiteral("hex 0x05   dez 5   bin 00000101"));
        const auto* changes = window.findChild<QListWidget*>("changes");
        QCOMPARE(changes->count(), 2);
        // Latest first.
        QVERIFY(changes->item(0)->text().endsWith("0x05  5  00000101"));
        QVERIFY(changes->item(1)->text().endsWith("0x4D  77  01001101"));
    }

    // Started by the launcher beside a program that writes through the real
    // library, without a display: one line per write, in order.
    void terminalShowsEachWrite()
    {
        QProcess launcher;
        auto environment = QProcessEnvironment::systemEnvironment();
        // With neither display variable set, the view has no display and takes its terminal form.
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        launcher.setProcessEnvironment(environment);
        // The record writer writes 5 and then 165 to address 888; each write should produce one
        // terminal line.
        VirtualPort::Start(launcher, m_dir.filePath("port.log"), { "--view" },
            { RECORD_WRITER, "888", "5", "888", "165" });
        // The record writer waits for its input to close, so the run can only end after this.
        launcher.closeWriteChannel();
        QVERIFY(launcher.waitForFinished(30000));
        QCOMPARE(launcher.exitCode(), 0);

        const QStringList lines
            = QString::fromUtf8(launcher.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  "));
        QStringList shown;
        for (const QString& line : lines) {
            // That line is the record writer's own output, not the view's.
            if (line == "written")
                continue;
            QVERIFY2(time.match(line).hasMatch(), qPrintable(line));
            // The prefix "HH:MM:SS.mmm" plus two spaces is 14 characters long; it is cut off
            // because the time differs from run to run.
            shown << line.mid(14);
        }
        // A filled circle is a set bit and a hollow one a clear bit, from D7 down: 0xA5 = 165 =
        // 10100101.
        QCOMPARE(shown,
            (QStringList { QString::fromUtf8("parport0  D7-D0 ○○○○○●○●  0x05  5  00000101"),
                QString::fromUtf8("parport0  D7-D0 ●○●○○●○●  0xA5  165  10100101") }));
    }
};

QTEST_MAIN(PortViewTest)
#include "tst_portview.moc"
