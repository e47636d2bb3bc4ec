#pragma once

// One emulated parallel port and the ppdev commands on it, without the file
// system around it, so that its rules can be tested on their own.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

struct PortRegisters {
    uint8_t data = 0;
    // nInit and nSelectIn high, as parport_pc leaves a port after probing.
    uint8_t control = 0x0C;
    // Nothing attached: inputs pulled up, Busy (inverted in the register) low.
    uint8_t status = 0x78;
};

// What a command did to the port, for the record.
enum class PortEvent { None, Claim, Release, Data, Control };

struct PpdevAnswer {
    int error = 0;
    // The claim is queued; TakeGranted() names the file once it holds the port.
    bool waits = false;
    std::vector<unsigned char> out;
    PortEvent event = PortEvent::None;
};

class PpdevPort {
public:
    // modes: the PARPORT_MODE_* bits that PPGETMODES reports.
    explicit PpdevPort(unsigned modes)
        : m_modes(modes)
    {
    }

    void Open(uint64_t file);
    // A file closed while holding the port releases it, as ppdev does.
    PortEvent Close(uint64_t file);
    PpdevAnswer Ioctl(uint64_t file, unsigned command, const void* in, size_t inSize);
    // Gives up a queued claim; false if it was not queued (any more).
    bool CancelWait(uint64_t file);
    // Files whose queued claim was granted since the last call, in order.
    std::vector<uint64_t> TakeGranted();

    const PortRegisters& Registers() const { return m_registers; }
    std::optional<uint64_t> Holder() const { return m_holder; }

private:
    struct OpenFile {
        bool exclusive = false;
        int mode = 0;
        int phase = 0;
        int flags = 0;
        bool reverse = false;
        std::vector<unsigned char> time;
    };

    PpdevAnswer Claim(uint64_t file);
    void Release();
    PpdevAnswer OnClaimedPort(OpenFile& state, unsigned command, const void* in, size_t inSize);

    unsigned m_modes;
    PortRegisters m_registers;
    std::map<uint64_t, OpenFile> m_files;
    std::optional<uint64_t> m_holder;
    std::deque<uint64_t> m_waiting;
    std::vector<uint64_t> m_granted;
};
