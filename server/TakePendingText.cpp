/*
 * Reads everything the connection reports as pending in one receive, into a buffer sized by
 * ReceiveLength and cut to what arrived; empty when not connected.
 */
#include "server/TakePendingText.h"

#include "platform/sockets/CustomWinSocket.h"

AnsiString TakePendingText(TCustomWinSocket& connection)
{
    if (!connection.Connected())
        return {};
    AnsiString text(static_cast<std::size_t>(connection.ReceiveLength()), '\0');
    const int received = connection.ReceiveBuf(text.data(), static_cast<int>(text.size()));
    if (received < 0)
        return {};
    text.resize(static_cast<std::size_t>(received));
    return text;
}
