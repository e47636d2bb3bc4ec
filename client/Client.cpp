#include "Application.h"
#include "Client_lpt.h"
#include "DesktopIdentity.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    ShowAsDesktopEntry("lpt-client");
    return application.Run([] { return new TMain(); });
}
