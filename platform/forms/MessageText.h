#pragma once

#include <QString>

#include <string>

// What a message box shows of a message: a text of any length from the
// network must not stall the loop while the box lays it out. Longer ones
// keep their start and their end.
QString BoxText(const std::string& message);
inline constexpr int kMaxBoxTextLength = 1000;

// A box shows every control character from `from` on as one visible symbol
// (line feed as U+240A and so on), so that a peer's word cannot draw lines
// that look like the program's own. Character i stays at position i.
QString WithVisibleControls(QString text, qsizetype from = 0);
