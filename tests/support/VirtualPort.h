#pragma once

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

// A command run beside emulated parallel ports (io/virtual/virtual-port.sh),
// and what the ports recorded.
namespace VirtualPort {

// The record's lines without their time stamps, "parport0 data 2 0x4d".
inline QStringList Events(const QString& log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList events;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space > 0)
            events << QString::fromUtf8(line.mid(space + 1));
    }
    return events;
}

// "parport0 0x4d" for each write of a data register, in order.
inline QStringList DataWrites(const QString& log)
{
    static const QRegularExpression data(QStringLiteral("^(\\S+) data \\d+ (0x[0-9a-f]{2})$"));
    QStringList writes;
    for (const QString& event : Events(log)) {
        if (const auto match = data.match(event); match.hasMatch())
            writes << match.captured(1) + " " + match.captured(2);
    }
    return writes;
}

// Opens that may write ("rw" or "w"), as "parport0 <file>".
inline QStringList WritingOpens(const QString& log)
{
    static const QRegularExpression open(QStringLiteral("^(\\S+) open (\\d+) \\d+ \\d+ r?w$"));
    QStringList opens;
    for (const QString& event : Events(log)) {
        if (const auto match = open.match(event); match.hasMatch())
            opens << match.captured(1) + " " + match.captured(2);
    }
    return opens;
}

inline void Start(
    QProcess& process, const QString& log, const QStringList& options, const QStringList& command)
{
    process.start(QStringLiteral(VIRTUAL_PORT_LAUNCHER),
        QStringList(options) << "--log" << log << "--" << command);
}

} // namespace VirtualPort
