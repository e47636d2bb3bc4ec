/*
 * Formats one data write for display: HexText pads to two upper-case digits, BinaryText to eight,
 * and ChangeLine joins time, port, eight lamps with D7 first, and the value in all three forms.
 */
#include "io/virtual/view/DataChange.h"

QString HexText(quint8 value)
{
    return QStringLiteral("0x%1").arg(QString::number(value, 16).toUpper().rightJustified(2, '0'));
}

QString BinaryText(quint8 value) { return QStringLiteral("%1").arg(value, 8, 2, QLatin1Char('0')); }

QString ChangeLine(const DataChange& change)
{
    QString lamps;
    for (int line = 7; line >= 0; --line)
        lamps += (change.value >> line) & 1 ? QChar(0x25CF) : QChar(0x25CB);
    return QStringLiteral("%1  %2  D7-D0 %3  %4  %5  %6")
        .arg(change.when.toString(QStringLiteral("HH:mm:ss.zzz")), change.port, lamps,
            HexText(change.value))
        .arg(change.value)
        .arg(BinaryText(change.value));
}
