#pragma once

#include <QDateTime>
#include <QString>

// One write of a port's data register, as the port's record has it.
struct DataChange {
    QDateTime when;
    QString port;
    quint8 value = 0;
};

// "0x05", "5", "00000101" (D7 first).
QString HexText(quint8 value);
QString BinaryText(quint8 value);
// "10:15:02.123  parport0  D7-D0 ○○○○○●○●  0x05  5  00000101"
QString ChangeLine(const DataChange& change);
