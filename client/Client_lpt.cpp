/*
 * Builds the client's form: an address field with a button that connects the socket, and a code
 * word field with a button that sends the text. Controls sit at fixed pixel bounds, and the click
 * handlers are set before DoCreate.
 */
#include "client/Client_lpt.h"

#include "common/CodeWordLink.h"

namespace {

// Width and height are for the client area, not the outer frame.
const TFormLayout kLayout {
    .caption = QStringLiteral("Client LPT"),
    .left = 192,
    .top = 107,
    .width = 145,
    .height = 189,
    .sizeOf = TFormSizeOf::ClientArea,
    .border = TFormBorderStyle::ToolWindow,
};

// A label sizes itself to its caption; only its place is laid out.
void PlaceLabel(TLabel& label, int left, int top, int width, int height)
{
    SetBounds(label, left, top, width, height);
    label.adjustSize();
    label.move(left, top);
}

} // namespace

TMain::TMain()
    : TForm(kLayout)
{
    setObjectName(QStringLiteral("Main"));

    Label1 = new TLabel(this, QStringLiteral("IP Adresse Hier eintragen"));
    Label1->setObjectName(QStringLiteral("Label1"));
    PlaceLabel(*Label1, 8, 16, 120, 13);

    Label2 = new TLabel(this, QStringLiteral("Codeword eingeben"));
    Label2->setObjectName(QStringLiteral("Label2"));
    PlaceLabel(*Label2, 8, 112, 95, 13);

    ed_ip = new TEdit(this);
    ed_ip->setObjectName(QStringLiteral("ed_ip"));
    SetBounds(*ed_ip, 8, 40, 121, 21);
    ed_ip->SetText(kDefaultServerAddress);

    Btn_Senden = new TButton(this, QStringLiteral("IP Übernehmen"));
    Btn_Senden->setObjectName(QStringLiteral("Btn_Senden"));
    SetBounds(*Btn_Senden, 8, 72, 121, 25);

    ed_eingabe = new TEdit(this);
    ed_eingabe->setObjectName(QStringLiteral("ed_eingabe"));
    SetBounds(*ed_eingabe, 8, 128, 121, 21);

    Button1 = new TButton(this, QStringLiteral("Senden"));
    Button1->setObjectName(QStringLiteral("Button1"));
    SetBounds(*Button1, 8, 152, 121, 25);

    // Tab goes from the address to its button, then to the code word and its send button.
    setTabOrder(ed_ip, Btn_Senden);
    setTabOrder(Btn_Senden, ed_eingabe);
    setTabOrder(ed_eingabe, Button1);

    Client = new TClientSocket(this);
    Client->setObjectName(QStringLiteral("Client"));

    OnDestroy = [this] { FormDestroy(); };
    Btn_Senden->OnClick = [this] { Btn_SendenClick(); };
    Button1->OnClick = [this] { Button1Click(); };
    DoCreate();
}

// The socket created in the constructor is deleted when the form is destroyed.
void TMain::FormDestroy() { delete Client.data(); }

void TMain::Btn_SendenClick()
{
    // Only connects: the port is fixed, and the host is whatever the address field holds at the
    // click.
    Client->SetPort(CODE_WORD_PORT);
    Client->SetHost(ed_ip->Text());
    Client->SetActive(true);
}

// Sends the code word field's text over the socket that the address button activated.
void TMain::Button1Click() { Client->Socket().SendText(ed_eingabe->Text()); }
