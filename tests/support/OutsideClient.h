#pragma once

#include "common/CodeWordLink.h"

#include <QProcess>
#include <QStringList>

// What an outside client does with the real Server: connect, write the
// bytes, close; nc or socat.
inline bool SendWith(const QString& tool, const QByteArray& bytes)
{
    QProcess client;
    if (tool == "nc")
        client.start("nc", { "-N", "127.0.0.1", QString::number(CODE_WORD_PORT) });
    else
        client.start(
            "socat", { "-u", "STDIN", "TCP:127.0.0.1:" + QString::number(CODE_WORD_PORT) });
    if (!client.waitForStarted(5000))
        return false;
    client.write(bytes);
    client.closeWriteChannel();
    return client.waitForFinished(5000) && client.exitCode() == 0;
}

inline bool SendWithNc(const QByteArray& bytes) { return SendWith("nc", bytes); }
