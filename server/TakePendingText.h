#pragma once

#include "platform/base/AnsiCodePage.h"

class TCustomWinSocket;

// Everything pending on the connection, as one text: one count query and
// one receive. Raises ESocketError "recv" after closing the connection when
// the receive fails.
AnsiString TakePendingText(TCustomWinSocket& connection);
