/*
 * Entry of the server program: resource limits are set before the application exists, then the
 * loop runs with a new TForm1.
 */
#include "packaging/DesktopIdentity.h"
#include "platform/forms/Application.h"
#include "platform/sockets/ResourceLimits.h"
#include "server/Unit1.h"

int main(int argc, char** argv)
{
    RaiseDescriptorLimit();
    TApplication application(argc, argv);
    ShowAsDesktopEntry("lpt-server");
    return application.Run([] { return new TForm1(); });
}
