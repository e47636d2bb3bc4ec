// Calls PortOut for each "address value" pair on the command line, prints
// "written" and stays alive until stdin closes, so that the caller can read
// the record file while the library is still loaded.

#include "io/PortOut.h"
#include "platform/base/Exceptions.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    try {
        for (int i = 1; i + 1 < argc; i += 2)
            PortOut(std::stoi(argv[i]), std::stoi(argv[i + 1]));
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s\n", e.ClassName(), e.Message().c_str());
        return 2;
    }
    std::puts("written");
    std::fflush(stdout);
    while (std::getchar() != EOF) { }
    return 0;
}
