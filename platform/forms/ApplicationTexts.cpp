/*
 * Builds the German texts the application shows: its title, message endings, the start-up failure
 * report and the summary of failures left unshown.
 */
#include "platform/forms/ApplicationTexts.h"

#include <QFileInfo>

QString ApplicationTitleFromPath(const QString& programPath)
{
    QString name = QFileInfo(programPath).fileName();
    const qsizetype period = name.indexOf(u'.');
    if (period >= 0)
        name.truncate(period);
    // For example, "/opt/x/SERVER.EXE" gives "Server"; an empty name stays empty.
    return name.left(1) + name.mid(1).toLower();
}

std::string MessageWithPeriod(std::string message)
{
    // The comparison is unsigned, so bytes above 0x7F count as above '.'. "Fehler" gets a period,
    // while "Fehler!" or "x)" keep their ending.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message.push_back('.');
    return message;
}

QString FatalExceptionText(const std::string& className, const QString& moduleName,
    const void* address, const std::string& message)
{
    // Here only an actual period suppresses the one added, unlike in MessageWithPeriod.
    const bool endsInPeriod = !message.empty() && message.back() == '.';
    // The address is written as 16 zero-padded upper-case hexadecimal digits.
    return QStringLiteral("Exception %1 in Modul %2 bei %3.\n%4%5")
        .arg(QString::fromStdString(className), moduleName,
            QStringLiteral("%1")
                .arg(reinterpret_cast<quintptr>(address), 16, 16, QLatin1Char('0'))
                .toUpper(),
            QString::fromStdString(message), endsInPeriod ? QString() : QStringLiteral("."));
}

std::string UnshownFailuresText(std::size_t count, const std::string& lastMessage)
{
    return std::to_string(count)
        + (count == 1 ? " weiterer Fehler wurde" : " weitere Fehler wurden")
        + " nicht einzeln angezeigt. Der letzte: " + MessageWithPeriod(lastMessage);
}
