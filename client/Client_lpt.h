#pragma once

#include "platform/forms/Controls.h"
#include "platform/forms/Edit.h"
#include "platform/forms/Forms.h"
#include "platform/sockets/ClientSocket.h"

#include <QPointer>

// The client window "Client LPT": the server address with its take-over
// button, and the code word with its send button. All state lives in the
// two fields and in the socket component.
class TMain : public TForm {
public:
    TMain();

    QPointer<TClientSocket> Client;
    TEdit* ed_ip = nullptr;
    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TButton* Btn_Senden = nullptr;
    TEdit* ed_eingabe = nullptr;
    TButton* Button1 = nullptr;

    void FormDestroy();
    void Btn_SendenClick();
    void Button1Click();
};

// Only a text in the address field; the user types the real server's.
inline constexpr const char* kDefaultServerAddress = "192.168.0.10";
