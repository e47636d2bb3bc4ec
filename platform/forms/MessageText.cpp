#include "platform/forms/MessageText.h"

#include <string_view>

QString BoxText(const std::string& message)
{
    constexpr int kTail = 200;
    constexpr int kHead = kMaxBoxTextLength - kTail - 3;
    // A UTF-16 unit takes at most three bytes of UTF-8, a character at most
    // four: a longer message is cut, and only the bytes of its two ends are
    // decoded.
    constexpr std::size_t kWhole = 4 * kMaxBoxTextLength;
    if (message.size() <= kWhole) {
        const QString text = QString::fromStdString(message);
        if (text.size() <= kMaxBoxTextLength)
            return text;
        return text.left(kHead) + QStringLiteral(" … ") + text.right(kTail);
    }
    const auto isContinuation
        = [&](std::size_t i) { return (static_cast<unsigned char>(message[i]) & 0xC0) == 0x80; };
    std::size_t headEnd = 4 * kHead;
    while (headEnd > 0 && isContinuation(headEnd))
        --headEnd;
    std::size_t tailStart = message.size() - 4 * kTail;
    while (tailStart < message.size() && isContinuation(tailStart))
        ++tailStart;
    const std::string_view bytes = message;
    const auto decode = [](std::string_view part) {
        return QString::fromUtf8(part.data(), qsizetype(part.size()));
    };
    return decode(bytes.substr(0, headEnd)).left(kHead) + QStringLiteral(" … ")
        + decode(bytes.substr(tailStart)).right(kTail);
}

QString WithVisibleControls(QString text, qsizetype from)
{
    for (qsizetype i = qMax<qsizetype>(from, 0); i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x20)
            text[i] = QChar(0x2400 + c); // the control pictures: U+240A for a line feed
        else if (c == 0x7F)
            text[i] = QChar(0x2421);
        else if (c >= 0x80 && c < 0xA0)
            text[i] = QChar(QChar::ReplacementCharacter); // no pictures for these
        else if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            text[i] = QChar(0x2424);
    }
    return text;
}
