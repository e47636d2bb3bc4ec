#pragma once

#include "common/PortAddress.h"
#include "io/record/RecordedPortCalls.h"

#include <QList>

// The values the recording port library received, in order. A call to any
// other address than the data port spoils the list, so that it shows.
inline QList<qint32> PortValues()
{
    QList<qint32> values;
    for (const auto& call : RecordedPortCalls()) {
        if (call.address != LPT_DATA_PORT)
            return { -999 };
        values << call.value;
    }
    return values;
}
