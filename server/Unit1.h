#pragma once

#include "Controls.h"
#include "Edit.h"
#include "Forms.h"
#include "ServerSocket.h"
#include "common/PortAddress.h"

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
