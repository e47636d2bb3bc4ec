/*
 * Starts the client application, sets its desktop identity and runs it with a new TMain.
 */
#include "client/Client_lpt.h"
#include "packaging/DesktopIdentity.h"
#include "platform/forms/Application.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    ShowAsDesktopEntry("lpt-client");
    return application.Run([] { return new TMain(); });
}
