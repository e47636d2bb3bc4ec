#include "Application.h"
#include "ResourceLimits.h"
#include "Unit1.h"

int main(int argc, char** argv)
{
    RaiseDescriptorLimit();
    TApplication application(argc, argv);
    return application.Run([] { return new TForm1(); });
}
