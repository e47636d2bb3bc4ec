// Runs a program linked against the real libio.so with the recording one
// swapped in, as the Server is run under test, and reads its record file.

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <optional>

namespace {

struct Line {
    qint64 address;
    qint64 value;
    qint64 monotonicNs;
};

qint64 MonotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64 { now.tv_sec } * 1'000'000'000 + now.tv_nsec;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Empty when any line is not "address value monotonic_ns\n".
std::optional<QList<Line>> ParseLines(const QByteArray& content)
{
    static const QRegularExpression format(QStringLiteral("^(-?\\d+) (-?\\d+) (\\d+)$"));
    QList<Line> lines;
    if (content.isEmpty())
        return lines;
    if (!content.endsWith('\n'))
        return std::nullopt;
    for (const QByteArray& text : content.chopped(1).split('\n')) {
        const QRegularExpressionMatch match = format.match(QString::fromLatin1(text));
        if (!match.hasMatch())
            return std::nullopt;
        lines.append({ match.captured(1).toLongLong(), match.captured(2).toLongLong(),
            match.captured(3).toLongLong() });
    }
    return lines;
}

QList<qint64> Values(const QList<Line>& lines)
{
    QList<qint64> values;
    for (const Line& line : lines)
        values.append(line.value);
    return values;
}

} // namespace

class RecordFileTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;

    void Start(QProcess& writer, const QStringList& arguments, const QString& failure = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString inherited = environment.value(QStringLiteral("LD_LIBRARY_PATH"));
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"),
            QStringLiteral(RECORD_LIBRARY_DIR) + (inherited.isEmpty() ? "" : ":" + inherited));
        environment.insert(QStringLiteral("LPT_IO_RECORD"), m_path);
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
        writer.closeWriteChannel();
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
        m_path = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + ".rec");
    }

    void writesEachCallAtOnce()
    {
        const QStringList arguments { "4660", "-1", "4660", "256", "0", "2147483647", "-1",
            "-2147483648" };
        const qint64 before = MonotonicNs();
        QProcess writer;
        Start(writer, arguments);
        QVERIFY(writer.waitForStarted());
        while (!writer.canReadLine())
            QVERIFY2(writer.waitForReadyRead(10000), writer.readAllStandardError().constData());
        QCOMPARE(writer.readLine(), QByteArray("written\n"));

        // The writer is still running: nothing may wait in a buffer until exit.
        const QByteArray live = ReadAll(m_path);
        const qint64 after = MonotonicNs();
        writer.closeWriteChannel();
        QVERIFY(writer.waitForFinished(10000));
        QCOMPARE(writer.exitCode(), 0);
        QCOMPARE(ReadAll(m_path), live);

        const std::optional<QList<Line>> lines = ParseLines(live);
        QVERIFY2(lines, live.constData());
        QCOMPARE(lines->size(), arguments.size() / 2);
        qint64 previous = before;
        for (qsizetype i = 0; i < lines->size(); ++i) {
            const Line& line = lines->at(i);
            QCOMPARE(line.address, arguments[2 * i].toLongLong());
            QCOMPARE(line.value, arguments[2 * i + 1].toLongLong());
            QVERIFY(line.monotonicNs >= previous);
            previous = line.monotonicNs;
        }
        QVERIFY(previous <= after);
    }

    void appendsAcrossRuns()
    {
        QCOMPARE(Run({ "4660", "1", "4660", "2" }), 0);
        QCOMPARE(Run({ "4660", "3" }), 0);
        const std::optional<QList<Line>> lines = ParseLines(ReadAll(m_path));
        QVERIFY(lines);
        QCOMPARE(Values(*lines), (QList<qint64> { 1, 2, 3 }));
    }

    void injectedFailureReachesTheProgram()
    {
        QString errors;
        QCOMPARE(Run({ "4660", "1" }, QStringLiteral("Privilegierte Anweisung"), &errors), 2);
        QCOMPARE(errors, QStringLiteral("EPrivilege: Privilegierte Anweisung\n"));
        QCOMPARE(ReadAll(m_path), QByteArray());
    }
};

QTEST_GUILESS_MAIN(RecordFileTest)
#include "tst_recordfile.moc"
