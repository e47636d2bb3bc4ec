// Runs a program linked against the real libio.so with the recording one
// swapped in, as the Server is run under test, and reads its record file.

#include "common/PortRecord.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <vector>

namespace {

// Returns an empty array when the file cannot be opened, so a record file that was never created
// reads the same as an empty one; injectedFailureReachesTheProgram depends on that.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives nullopt as soon as any line fails to parse, and recordLineFormat shows that text without a
// final line feed fails too.
std::optional<std::vector<PortRecord>> ParseLines(const QByteArray& content)
{
    return ParsePortRecords(std::string_view(content.constData(), std::size_t(content.size())));
}

// Keeps only each record's value, in file order, so runs can be compared by what they wrote.
QList<qint64> Values(const std::vector<PortRecord>& lines)
{
    QList<qint64> values;
    for (const PortRecord& line : lines)
        values.append(line.value);
    return values;
}

} // namespace

// Each test function writes its own record file in one temporary directory; init sets m_path
// before every function, so no test sees another's records.
class RecordFileTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;

    // Starts the writer without waiting; Run and writesEachCallAtOnce decide how to wait for it.
    void Start(QProcess& writer, const QStringList& arguments, const QString& failure = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString inherited = environment.value(QStringLiteral("LD_LIBRARY_PATH"));
        // The recording library's directory goes first so the loader finds it before any other
        // libio.so: an inherited "/opt/lib" gives "<dir>:/opt/lib", and an empty one gives "<dir>"
        // alone, with no trailing colon.
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"),
            QStringLiteral(RECORD_LIBRARY_DIR) + (inherited.isEmpty() ? "" : ":" + inherited));
        environment.insert(QStringLiteral("LPT_IO_RECORD"), m_path);
        // Removed first so that a failure set in the test's own environment is never passed on
        // unless the caller asks for one.
        environment.remove(QStringLiteral("LPT_IO_RECORD_FAIL"));
        if (!failure.isEmpty())
            environment.insert(QStringLiteral("LPT_IO_RECORD_FAIL"), failure);
        writer.setProcessEnvironment(environment);
        writer.start(QStringLiteral(RECORD_WRITER), arguments);
    }

    // Returns the writer's exit code, or -1 if it did not run to the end.
    int Run(const QStringList& arguments, const QString& failure = {}, QString* errors = nullptr)
    {
        QProcess writer;
        Start(writer, arguments, failure);
        // The writer keeps running until its input ends, as writesEachCallAtOnce shows, so closing
        // it at once lets Run wait for the exit.
        writer.closeWriteChannel();
        // A timeout or a crash gives -1, since exitCode means nothing unless the exit was normal.
        if (!writer.waitForFinished(10000) || writer.exitStatus() != QProcess::NormalExit)
            return -1;
        if (errors)
            *errors = QString::fromUtf8(writer.readAllStandardError());
        return writer.exitCode();
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // For example "appendsAcrossRuns.rec": a fresh name per function, so the appending test
        // starts with no earlier records.
        m_path = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + ".rec");
    }

    void writesEachCallAtOnce()
    {
        // Address and value pairs, four calls in all, with values at both ends of the 32-bit
        // range.
        const QStringList arguments { "4660", "-1", "4660", "256", "0", "2147483647", "-1",
            "-2147483648" };
        // Taken before the start, so every recorded time must be at least this.
        const qint64 before = MonotonicNs();
        QProcess writer;
        Start(writer, arguments);
        QVERIFY(writer.waitForStarted());
        // "written" means every call has been made; the writer then waits on its open input.
        while (!writer.canReadLine())
            QVERIFY2(writer.waitForReadyRead(10000), writer.readAllStandardError().constData());
        QCOMPARE(writer.readLine(), QByteArray("written\n"));

        // The writer is still running: nothing may wait in a buffer until exit.
        const QByteArray live = ReadAll(m_path);
        // Taken while the writer still runs, so it bounds the last record from above.
        const qint64 after = MonotonicNs();
        writer.closeWriteChannel();
        QVERIFY(writer.waitForFinished(10000));
        QCOMPARE(writer.exitCode(), 0);
        // The exit adds nothing: whatever the writer recorded was already in the file while it
        // ran.
        QCOMPARE(ReadAll(m_path), live);

        const std::optional<std::vector<PortRecord>> lines = ParseLines(live);
        QVERIFY2(lines, live.constData());
        // Eight arguments give four records, one per pair, in call order.
        QCOMPARE(qsizetype(lines->size()), arguments.size() / 2);
        qint64 previous = before;
        for (qsizetype i = 0; i < qsizetype(lines->size()); ++i) {
            const PortRecord& line = lines->at(std::size_t(i));
            QCOMPARE(qint64(line.address), arguments[2 * i].toLongLong());
            QCOMPARE(qint64(line.value), arguments[2 * i + 1].toLongLong());
            // Times never decrease, and the chain runs from before through each record to after.
            QVERIFY(line.monotonicNs >= previous);
            previous = line.monotonicNs;
        }
        QVERIFY(previous <= after);
    }

    void appendsAcrossRuns()
    {
        QCOMPARE(Run({ "4660", "1", "4660", "2" }), 0);
        // The second run adds to the first run's file and does not truncate it, so the values read
        // 1, 2, 3.
        QCOMPARE(Run({ "4660", "3" }), 0);
        const std::optional<std::vector<PortRecord>> lines = ParseLines(ReadAll(m_path));
        QVERIFY(lines);
        QCOMPARE(Values(*lines), (QList<qint64> { 1, 2, 3 }));
    }

    // What readers take for a record, so that a writer that drifts from
    // the format shows here.
    void recordLineFormat_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("record");
        QTest::newRow("plain") << QByteArray("888 5 1234") << true;
        QTest::newRow("negative address and value") << QByteArray("-1 -2147483648 0") << true;
        QTest::newRow("largest time") << QByteArray("888 5 9223372036854775807") << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("two numbers") << QByteArray("888 5") << false;
        QTest::newRow("four numbers") << QByteArray("888 5 1 2") << false;
        QTest::newRow("two blanks") << QByteArray("888  5 1") << false;
        QTest::newRow("tab") << QByteArray("888\t5 1") << false;
        QTest::newRow("trailing blank") << QByteArray("888 5 1 ") << false;
        QTest::newRow("carriage return") << QByteArray("888 5 1\r") << false;
        QTest::newRow("plus sign") << QByteArray("+888 5 1") << false;
        QTest::newRow("negative time") << QByteArray("888 5 -1") << false;
        QTest::newRow("value beyond 32 bits") << QByteArray("888 2147483648 1") << false;
        QTest::newRow("hex value") << QByteArray("888 0x5 1") << false;
    }

    void recordLineFormat()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, record);
        const std::string_view text(line.constData(), std::size_t(line.size()));
        // The single-line parser and the whole-file parser must agree on every row.
        QCOMPARE(ParsePortRecordLine(text).has_value(), record);
        QCOMPARE(ParseLines(line + '\n').has_value(), record);
        // A valid line without its line feed is only half a line and must be refused.
        if (record)
            QVERIFY(!ParseLines(line).has_value()); // no line feed: half a line
    }

    void injectedFailureReachesTheProgram()
    {
        QString errors;
        // The injected text reaches the program as an EPrivilege message on stderr, with exit code
        // 2.
        QCOMPARE(Run({ "4660", "1" }, QStringLiteral("Privilegierte Anweisung"), &errors), 2);
        QCOMPARE(errors, QStringLiteral("EPrivilege: Privilegierte Anweisung\n"));
        // No record is written, and ReadAll gives the same empty array whether the file is empty
        // or absent.
        QCOMPARE(ReadAll(m_path), QByteArray());
    }
};

QTEST_GUILESS_MAIN(RecordFileTest)
#include "tst_recordfile.moc"
