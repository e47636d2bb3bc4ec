#include "io/PortOut.h"

#include "io/ParallelPort.h"

#include <ieee1284.h>

#include <mutex>
#include <unordered_map>

namespace {

struct OpenPorts {
    std::mutex mutex;
    std::unordered_map<int32_t, parport*> byAddress;
};

OpenPorts& Ports()
{
    // Never destroyed: ports stay claimed until the process ends, and a
    // caller in some static destructor still finds them.
    static OpenPorts* ports = new OpenPorts;
    return *ports;
}

} // namespace

extern "C" void PortOut(int32_t address, int32_t value)
{
    OpenPorts& ports = Ports();
    std::lock_guard lock(ports.mutex);
    auto it = ports.byAddress.find(address);
    if (it == ports.byAddress.end()) {
        // Only a successful open is cached, so a failed one is retried next time.
        it = ports.byAddress.emplace(address, OpenClaimedPort(address)).first;
    }
    ieee1284_write_data(it->second, static_cast<unsigned char>(value & 0xFF));
}
