/*
 * Holds the client component's host and port, refuses to change them while a connection is
 * established, and turns Active into opening or closing its connection object.
 */
#include "platform/sockets/ClientSocket.h"

#include "platform/sockets/SystemError.h"

#include <algorithm>

namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

} // namespace

bool SameHostText(const AnsiString& a, const AnsiString& b)
{
    // Sizes are compared first, so std::equal never reads past the end of b; then each pair of
    // bytes is compared with a to z folded to capitals.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return AsciiUpper(x) == AsciiUpper(y);
    });
}

TClientSocket::TClientSocket(QObject* owner)
    : QObject(owner)
    , m_socket(std::make_unique<TClientWinSocket>())
{
}

TClientSocket::~TClientSocket() = default;

void TClientSocket::CheckInactive() const
{
    if (Active())
        throw SocketActiveError();
}

void TClientSocket::SetHost(const AnsiString& host)
{
    if (SameHostText(host, m_host))
        return;
    CheckInactive();
    m_host = host;
}

void TClientSocket::SetPort(int port)
{
    if (port == m_port)
        return;
    CheckInactive();
    m_port = port;
}

void TClientSocket::SetActive(bool active)
{
    if (active) {
        if (!Active())
            m_socket->Open(m_host, m_port);
        return;
    }
    // Reached also while not Active, so switching off ends a pending lookup or connection attempt
    // too.
    m_socket->Close();
}
