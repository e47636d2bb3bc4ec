#pragma once

#include "common/PortAddress.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Edit.h"
#include "platform/forms/Forms.h"
#include "platform/sockets/ServerSocket.h"

#include <QPointer>

// The server window "Server LPT": one display field and the listener.
class TForm1 : public TForm {
public:
    TForm1();

    QPointer<TServerSocket> Server;
    TEdit* ed_ausgabe = nullptr;

    void ServerClientRead(TServerWinSocket* Sender, TCustomWinSocket* Socket);
    void FormCreate();
};
