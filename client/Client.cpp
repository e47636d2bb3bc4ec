#include "Application.h"
#include "Client_lpt.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    return application.Run([] { return new TMain(); });
}
