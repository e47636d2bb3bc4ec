/*
 * Turns error codes into the socket layer's German exception texts and gives the system's own text
 * for a code. CheckSocketResult is the common path: it reads errno right after a failed call, lets
 * would-block through, and otherwise builds a SocketApiError from SystemErrorText, the number and
 * the call's name.
 */
#include "platform/sockets/SystemError.h"

#include <QString>

#include <cerrno>
#include <cstring>
#include <netdb.h>

std::string SystemErrorText(int code)
{
    std::string text;
    // Negative codes take the resolver's table, all others strerror_r.
    if (code < 0) {
        text = gai_strerror(code);
    } else {
        char buffer[256];
        // The GNU variant returns the text, which may not be in buffer.
        text = strerror_r(code, buffer, sizeof buffer);
    }
    // fromLocal8Bit decodes the locale's bytes and toStdString re-encodes them as UTF-8, so the
    // text is UTF-8 in every locale.
    text = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())).toStdString();
    while (!text.empty()) {
        const auto last = static_cast<unsigned char>(text.back());
        // Drops every trailing byte up to the blank, periods and DEL; bytes from 0x80 up stay, so
        // a final multibyte letter survives. For example, "Broken pipe.\n" becomes "Broken pipe".
        if (last > ' ' && last != '.' && last != 0x7F)
            break;
        text.pop_back();
    }
    // A message without a catalogue entry is only a number; say nothing then.
    if (text.rfind("Unknown error", 0) == 0)
        return {};
    return text;
}

ESocketError SocketApiError(int code, std::string_view api)
{
    return ESocketError("Windows-Socket-Fehler: " + SystemErrorText(code) + " ("
        + std::to_string(code) + "), auf API '" + std::string(api) + "'");
}

ESocketError AsyncSocketError(int code)
{
    return ESocketError("Asynchroner Socket-Fehler " + std::to_string(code));
}

ESocketError SocketActiveError()
{
    return ESocketError("Wert kann nicht geändert werden, während der Socket aktiv ist");
}

ESocketError NoNewSocketError() { return ESocketError("Es kann kein neuer Socket erzeugt werden"); }

bool IsWouldBlock(int code) { return code == EWOULDBLOCK || code == EAGAIN; }

int CheckSocketResult(int result, std::string_view api)
{
    // errno is read here, so nothing may run between the failing call and this check; a
    // would-block failure returns its -1 unchanged.
    if (result < 0 && !IsWouldBlock(errno))
        throw SocketApiError(errno, api);
    return result;
}
