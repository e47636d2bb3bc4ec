/*
 * Emulates one parallel port's ppdev ioctls for a set of open files. Open and Close keep per-file
 * settings in m_files. Ioctl checks the file and the argument size, answers the per-file commands
 * itself, and passes register and yield commands to OnClaimedPort only for the current holder.
 * Claims form a FIFO: a claim on a held port queues the file, and Release makes the front waiter
 * holder and records it in m_granted, which TakeGranted empties for the caller to answer.
 */
#include "io/virtual/PpdevPort.h"

#include <linux/parport.h>
#include <linux/ppdev.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>
#include <utility>

namespace {

template <typename T> T Value(const void* in)
{
    T value {};
    // memcpy reads the caller's bytes whatever their alignment.
    std::memcpy(&value, in, sizeof value);
    return value;
}

template <typename T> std::vector<unsigned char> Bytes(T value)
{
    std::vector<unsigned char> bytes(sizeof value);
    // Copied in host byte order, sizeof value bytes: four for an int.
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

bool NeedsClaim(unsigned command)
{
    switch (command) {
    case PPRELEASE:
    case PPYIELD:
    case PPRSTATUS:
    case PPRDATA:
    case PPWDATA:
    case PPRCONTROL:
    case PPWCONTROL:
    case PPFCONTROL:
    case PPDATADIR:
    case PPNEGOT:
    case PPWCTLONIRQ:
    case PPCLRIRQ:
    case PPSETTIME:
    case PPGETTIME:
        return true;
    }
    // Commands in neither this list nor Ioctl's own switch answer ENOTTY.
    return false;
}

// An error answer carries no output and no event.
PpdevAnswer Error(int error) { return { error, false, {}, PortEvent::None }; }
PpdevAnswer Out(std::vector<unsigned char> out)
{
    return { 0, false, std::move(out), PortEvent::None };
}

} // namespace

void PpdevPort::Open(uint64_t file) { m_files[file] = {}; }

PortEvent PpdevPort::Close(uint64_t file)
{
    m_files.erase(file);
    // Drops a queued claim so a closed file is never granted the port.
    CancelWait(file);
    if (m_holder != file)
        return PortEvent::None;
    Release();
    return PortEvent::Release;
}

bool PpdevPort::CancelWait(uint64_t file)
{
    const auto it = std::find(m_waiting.begin(), m_waiting.end(), file);
    if (it == m_waiting.end())
        return false;
    m_waiting.erase(it);
    return true;
}

// Leaves m_granted empty so each grant is reported once.
std::vector<uint64_t> PpdevPort::TakeGranted() { return std::exchange(m_granted, {}); }

// A real PPCLAIM sleeps while another file holds the port; here the claim is
// queued and answered when the holder releases or closes, first come first
// served. A waiting caller can be interrupted by a signal (EINTR).
PpdevAnswer PpdevPort::Claim(uint64_t file)
{
    if (m_holder == file)
        return Error(EINVAL);
    if (m_holder) {
        m_waiting.push_back(file);
        return { 0, true, {}, PortEvent::None };
    }
    m_holder = file;
    return { 0, false, {}, PortEvent::Claim };
}

void PpdevPort::Release()
{
    m_holder.reset();
    if (m_waiting.empty())
        return;
    // The front waiter becomes holder at once, so no other claim can take the port before the
    // caller learns of the grant through TakeGranted.
    m_holder = m_waiting.front();
    m_waiting.pop_front();
    m_granted.push_back(*m_holder);
}

PpdevAnswer PpdevPort::Ioctl(uint64_t file, unsigned command, const void* in, size_t inSize)
{
    const auto found = m_files.find(file);
    if (found == m_files.end())
        return Error(EBADF);
    OpenFile& state = found->second;
    // The kernel hands over exactly the size that the command encodes.
    if ((_IOC_DIR(command) & _IOC_WRITE) && inSize < _IOC_SIZE(command))
        return Error(EFAULT);

    switch (command) {
    case PPCLAIM:
        return Claim(file);
    case PPEXCL:
        if (m_holder == file)
            return Error(EINVAL);
        state.exclusive = true;
        return {};
    case PPSETMODE:
        state.mode = Value<int>(in);
        return {};
    case PPGETMODE:
        return Out(Bytes(state.mode));
    case PPGETMODES:
        return Out(Bytes(m_modes));
    case PPSETPHASE:
        state.phase = Value<int>(in);
        return {};
    case PPGETPHASE:
        return Out(Bytes(state.phase));
    case PPSETFLAGS:
        // Bits outside PP_FLAGMASK are dropped without an error.
        state.flags = Value<int>(in) & PP_FLAGMASK;
        return {};
    case PPGETFLAGS:
        return Out(Bytes(state.flags));
    }
    if (!NeedsClaim(command))
        return Error(ENOTTY);
    // A file that has not claimed, or is still queued, gets EINVAL for every command in
    // NeedsClaim.
    if (m_holder != file)
        return Error(EINVAL);
    return OnClaimedPort(state, command, in, inSize);
}

PpdevAnswer PpdevPort::OnClaimedPort(
    OpenFile& state, unsigned command, const void* in, size_t inSize)
{
    switch (command) {
    case PPRELEASE:
        Release();
        return { 0, false, {}, PortEvent::Release };
    case PPYIELD:
        // Only a waiter makes a yield hand over the port.
        if (!m_waiting.empty()) {
            // Example: holder A, waiting [B]. Release makes B holder and grants it, then A is
            // queued behind, so waiting becomes [A] and A's answer waits until B releases or
            // closes.
            const uint64_t self = *m_holder;
            Release();
            m_waiting.push_back(self);
            return { 0, true, {}, PortEvent::Release };
        }
        return {};
    case PPRSTATUS:
        return Out(Bytes(m_registers.status));
    case PPRDATA:
        // Driven by the port itself unless the direction is reversed, and
        // then nothing drives the lines: they float high.
        return Out(Bytes(state.reverse ? uint8_t { 0xFF } : m_registers.data));
    case PPWDATA:
        m_registers.data = Value<uint8_t>(in);
        return { 0, false, {}, PortEvent::Data };
    case PPRCONTROL:
        return Out(Bytes(m_registers.control));
    case PPWCONTROL:
        m_registers.control = Value<uint8_t>(in);
        return { 0, false, {}, PortEvent::Control };
    case PPFCONTROL: {
        // Example: control 0x0C, mask 0x03, val 0x01 gives (0x0C & ~0x03) | 0x01 = 0x0D; bits
        // outside the mask keep their value.
        const auto frob = Value<ppdev_frob_struct>(in);
        m_registers.control
            = static_cast<uint8_t>((m_registers.control & ~frob.mask) | (frob.val & frob.mask));
        return { 0, false, {}, PortEvent::Control };
    }
    case PPDATADIR:
        // Kept per file, so a reversed direction changes only this file's PPRDATA reads.
        state.reverse = Value<int>(in) != 0;
        return {};
    case PPNEGOT:
        // Compatibility mode needs no partner; no IEEE 1284 peripheral is
        // attached to answer any other.
        return Value<int>(in) == IEEE1284_MODE_COMPAT ? PpdevAnswer {} : Error(EIO);
    case PPWCTLONIRQ:
        // Accepted without effect; PPCLRIRQ below likewise reports an interrupt count of zero.
        return {};
    case PPCLRIRQ:
        return Out(Bytes(0));
    case PPSETTIME:
        state.time.assign(
            static_cast<const unsigned char*>(in), static_cast<const unsigned char*>(in) + inSize);
        return {};
    case PPGETTIME:
        // Sized to what PPGETTIME returns: zero-filled if PPSETTIME stored nothing, cut or padded
        // otherwise.
        state.time.resize(_IOC_SIZE(PPGETTIME));
        return Out(state.time);
    }
    return Error(ENOTTY);
}
