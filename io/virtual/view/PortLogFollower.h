#pragma once

#include "io/virtual/view/DataChange.h"

#include <QFile>
#include <QObject>
#include <QTimer>

// Reads the virtual port's record as it grows and reports each write of a
// data register.
class PortLogFollower : public QObject {
    Q_OBJECT

public:
    explicit PortLogFollower(const QString& path, QObject* parent = nullptr);

    // Reads whatever complete lines have arrived.
    void Poll();

signals:
    void dataWritten(const DataChange& change);

private:
    QFile m_file;
    QByteArray m_pending;
    QTimer m_timer;
};
