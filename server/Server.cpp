#include "Application.h"
#include "DesktopIdentity.h"
#include "ResourceLimits.h"
#include "Unit1.h"

int main(int argc, char** argv)
{
    RaiseDescriptorLimit();
    TApplication application(argc, argv);
    ShowAsDesktopEntry("lpt-server");
    return application.Run([] { return new TForm1(); });
}
