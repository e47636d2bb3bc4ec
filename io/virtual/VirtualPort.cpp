// lpt-virtual-port: one emulated ppdev device, mounted over a file.
//   lpt-virtual-port [--mode 0660] [--owner UID:GID] [--modes HEX] --log FILE NAME MOUNTPOINT
// NAME (parport0) marks the port's lines in the record.

#include "io/virtual/FuseDevice.h"
#include "io/virtual/PortLog.h"
#include "io/virtual/PpdevPort.h"

#include <linux/parport.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void Usage()
{
    std::fprintf(stderr,
        "usage: lpt-virtual-port [--mode OCTAL] [--owner UID:GID] [--modes HEX] --log FILE NAME "
        "MOUNTPOINT\n");
    std::exit(2);
}

unsigned long Number(const char* text, int base)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, base);
    if (errno || end == text || *end)
        Usage();
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    DeviceFile file;
    // What a PC-style port reports: its registers and a tristate data port.
    unsigned modes = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE;
    std::string logPath;
    int i = 1;
    for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--mode") {
            file.mode = static_cast<mode_t>(Number(value, 8));
        } else if (option == "--owner") {
            const char* colon = std::strchr(value, ':');
            if (!colon)
                Usage();
            file.uid = static_cast<uid_t>(Number(std::string(value, colon).c_str(), 10));
            file.gid = static_cast<gid_t>(Number(colon + 1, 10));
        } else if (option == "--modes") {
            modes = static_cast<unsigned>(Number(value, 16));
        } else if (option == "--log") {
            logPath = value;
        } else {
            Usage();
        }
    }
    if (logPath.empty() || argc - i != 2)
        Usage();

    PortLog log(logPath, argv[i]);
    if (!log.IsOpen()) {
        std::perror(logPath.c_str());
        return 1;
    }
    PpdevPort port(modes);
    return ServeDevice(argv[i + 1], file, port, log);
}
