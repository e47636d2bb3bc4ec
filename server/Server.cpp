#include "Application.h"
#include "Unit1.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    return application.Run([] { return new TForm1(); });
}
