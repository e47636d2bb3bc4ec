#pragma once

#include <QString>

#include <cstddef>
#include <string>

// "Name.ext" -> "Name": the file name without directory and without
// everything from its first period on, all but the first character lowered.
QString ApplicationTitleFromPath(const QString& programPath);
// A period is appended when the message is not empty and its last character
// has a code above that of the period.
std::string MessageWithPeriod(std::string message);
// The run time's report of an exception that escaped before the loop ran.
QString FatalExceptionText(const std::string& className, const QString& moduleName,
    const void* address, const std::string& message);

// The box that tells of failures which found every message box taken.
std::string UnshownFailuresText(std::size_t count, const std::string& lastMessage);
