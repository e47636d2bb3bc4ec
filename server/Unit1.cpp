#include "server/Unit1.h"

#include "common/CodeWordLink.h"
#include "io/PortOut.h"
#include "server/TakePendingText.h"
#include "server/codeword/TextToInteger.h"

namespace {

// The stored layout: the window's outer size, whatever frame it gets.
const TFormLayout kLayout {
    .caption = QStringLiteral("Server LPT"),
    .left = 192,
    .top = 103,
    .width = 178,
    .height = 97,
    .sizeOf = TFormSizeOf::Outer,
    .border = TFormBorderStyle::Sizeable,
};

} // namespace

TForm1::TForm1()
    : TForm(kLayout)
{
    setObjectName(QStringLiteral("Form1"));
    Server = new TServerSocket(this);
    Server->setObjectName(QStringLiteral("Server"));
    ed_ausgabe = new TEdit(this);
    ed_ausgabe->setObjectName(QStringLiteral("ed_ausgabe"));
    SetBounds(*ed_ausgabe, 24, 16, 121, 21);

    Server->OnClientRead = [this](TServerWinSocket* sender, TCustomWinSocket* socket) {
        ServerClientRead(sender, socket);
    };
    OnCreate = [this] { FormCreate(); };
    DoCreate();
}

void TForm1::FormCreate()
{
    try {
        Server->SetPort(CODE_WORD_PORT);
        Server->Open();
    } catch (...) {
        // Nothing listens for the rest of the run; the window opens anyway.
        delete Server.data();
    }
}

void TForm1::ServerClientRead(TServerWinSocket* /*Sender*/, TCustomWinSocket* Socket)
{
    ed_ausgabe->SetText(TakePendingText(*Socket));
    // The field decides what the code word is: it stops at a zero byte.
    const AnsiString& shown = ed_ausgabe->Text();
    PortOut(LPT_DATA_PORT, TextToInteger(shown));
}
