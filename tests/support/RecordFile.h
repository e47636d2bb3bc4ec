#pragma once

#include "common/PortRecord.h"

#include <QFile>
#include <QStringList>

#include <optional>
#include <vector>

// What the recording port library has written to its file so far: none
// while there is no file, nothing at all when it holds a line that is no
// record.
inline std::optional<std::vector<PortRecord>> RecordedPortRecords(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::vector<PortRecord> {};
    const QByteArray text = file.readAll();
    return ParsePortRecords(std::string_view(text.constData(), std::size_t(text.size())));
}

// "address value" of each call in the recording port library's file; a
// file that is not all records gives one line saying so, which no list of
// calls matches.
inline QStringList RecordedCalls(const QString& path)
{
    const auto records = RecordedPortRecords(path);
    if (!records)
        return { "no record file: " + path };
    QStringList calls;
    for (const PortRecord& record : *records)
        calls << QString::number(record.address) + " " + QString::number(record.value);
    return calls;
}
