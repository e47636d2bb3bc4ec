/*
 * Follows the record by polling: the timer calls Poll every POLL_MS ms, which reads what is new,
 * keeps a trailing partial line in m_pending for the next poll, and emits dataWritten for each
 * complete data line.
 */
#include "io/virtual/view/PortLogFollower.h"

#include <QRegularExpression>

namespace {

constexpr int POLL_MS = 30;

} // namespace

PortLogFollower::PortLogFollower(const QString& path, QObject* parent)
    : QObject(parent)
    , m_file(path)
{
    connect(&m_timer, &QTimer::timeout, this, &PortLogFollower::Poll);
    m_timer.start(POLL_MS);
}

void PortLogFollower::Poll()
{
    // The record may not exist yet when the view starts.
    if (!m_file.isOpen() && !m_file.open(QIODevice::ReadOnly))
        return;
    // The file stays open, so each readAll continues where the last one stopped.
    m_pending += m_file.readAll();
    // "<realtime ns> parport0 data <file> 0x4d"; the other events do not show.
    static const QRegularExpression data(
        QStringLiteral("^(\\d+) (\\S+) data \\d+ 0x([0-9a-f]{2})$"));
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_pending.left(end));
        m_pending.remove(0, end + 1);
        const QRegularExpressionMatch match = data.match(line);
        if (!match.hasMatch())
            continue;
        DataChange change;
        // Nanoseconds cut to milliseconds: 5123456789 ns gives 5123 ms.
        change.when = QDateTime::fromMSecsSinceEpoch(match.captured(1).toLongLong() / 1'000'000);
        change.port = match.captured(2);
        change.value = static_cast<quint8>(match.captured(3).toUInt(nullptr, 16));
        emit dataWritten(change);
    }
}
