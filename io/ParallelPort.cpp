#include "io/ParallelPort.h"

#include "common/PortAddress.h"
#include "platform/base/Exceptions.h"

#include <ieee1284.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

const char* const PRIVILEGE_MESSAGE = "Privilegierte Anweisung";

// "888 ($378)": decimal as the caller passed it, hex as port addresses are usually written.
std::string AddressText(int32_t address)
{
    char text[40];
    std::snprintf(
        text, sizeof text, "%" PRId32 " ($%" PRIX32 ")", address, static_cast<uint32_t>(address));
    return text;
}

std::string PortText(int32_t address)
{
    return "Parallelport an der E/A-Adresse " + AddressText(address);
}

std::string ErrorText(int result, int savedErrno)
{
    switch (result) {
    case E1284_NOTIMPL:
        return "in libieee1284 nicht implementiert (E1284_NOTIMPL)";
    case E1284_NOTAVAIL:
        return "auf diesem System nicht verfügbar (E1284_NOTAVAIL)";
    case E1284_TIMEDOUT:
        return "Zeitüberschreitung (E1284_TIMEDOUT)";
    case E1284_REJECTED:
        return "Aushandlung abgelehnt (E1284_REJECTED)";
    case E1284_NEGFAILED:
        return "Aushandlung fehlgeschlagen (E1284_NEGFAILED)";
    case E1284_NOMEM:
        return "nicht genügend Speicher (E1284_NOMEM)";
    case E1284_INIT:
        return "Fehler beim Initialisieren des Ports (E1284_INIT)";
    case E1284_SYS:
        return "Fehler des Betriebssystems: "
            + std::error_code(savedErrno, std::generic_category()).message() + " (E1284_SYS)";
    case E1284_NOID:
        return "keine Geräte-ID verfügbar (E1284_NOID)";
    case E1284_INVALIDPORT:
        return "ungültiger Port (E1284_INVALIDPORT)";
    default:
        return "unbekannter Fehler " + std::to_string(result) + " von libieee1284";
    }
}

bool IsPermissionErrno(int error) { return error == EACCES || error == EPERM; }

// The N of a port that the kernel lists as parportN.
std::optional<int> PortNumber(const parport& port)
{
    int number = -1;
    int length = 0;
    if (!port.name || std::sscanf(port.name, "parport%d%n", &number, &length) != 1
        || port.name[length] != '\0' || number < 0)
        return std::nullopt;
    return number;
}

// libieee1284 leaves a port's device name empty when the ppdev node refused
// it during detection, so derive the node from the port's name.
bool DeviceRefusesUser(const parport& port)
{
    const std::optional<int> number = PortNumber(port);
    if (!number)
        return false;
    const std::string device = "/dev/parport" + std::to_string(*number);
    return faccessat(AT_FDCWD, device.c_str(), R_OK | W_OK, AT_EACCESS) != 0
        && IsPermissionErrno(errno);
}

// libieee1284 may report a refused /dev/port or ioperm() as E1284_INIT
// with errno cleared, so ask the device files directly.
bool IsPermissionDenied(int result, int savedErrno, const parport& port)
{
    if (DeviceRefusesUser(port))
        return true;
    if (result != E1284_INIT && result != E1284_SYS)
        return false;
    if (IsPermissionErrno(savedErrno))
        return true;
    return port.filename && *port.filename
        && faccessat(AT_FDCWD, port.filename, R_OK | W_OK, AT_EACCESS) != 0
        && IsPermissionErrno(errno);
}

// Where no driver lists a port, libieee1284 offers the legacy bases and,
// for root, direct I/O to whatever is there, or nothing.
enum class Answer { Yes, No, Unknown };

// Reads the data, status and control registers: where no port is, the bus
// reads 0xFF in all three. Nothing is written, since relays and rigs hang on
// the data lines; and only reads, so the control lines stay as they are.
// Without the right to port I/O (/dev/port) nothing can be told.
Answer PortAnswersAt(unsigned long base)
{
    const int fd = open("/dev/port", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Answer::Unknown;
    unsigned char registers[3] {};
    const ssize_t count = pread(fd, registers, sizeof registers, static_cast<off_t>(base));
    close(fd);
    if (count != static_cast<ssize_t>(sizeof registers))
        return Answer::Unknown;
    for (const unsigned char value : registers) {
        if (value != 0xFF)
            return Answer::Yes;
    }
    return Answer::No;
}

std::string NoPortText(int32_t address, Answer answer)
{
    return "Kein Parallelport an der E/A-Adresse " + AddressText(address)
        + " gefunden: Kein Treiber meldet einen Port"
        + (answer == Answer::No ? ", und an der Adresse antwortet keiner" : "")
        + ". Abhilfe: die Kernelmodule parport_pc und ppdev laden (modprobe parport_pc ppdev)";
}

[[noreturn]] void ThrowPortError(
    int32_t address, const char* failedStep, int result, int savedErrno, const parport& port)
{
    if (IsPermissionDenied(result, savedErrno, port))
        throw EPrivilege(PRIVILEGE_MESSAGE);
    throw EInOutError(PortText(address) + " konnte nicht " + failedStep
        + " werden: " + ErrorText(result, savedErrno));
}

// 888 and a card's own base can name the same port; a second claim of it
// would wait for ever for the first one.
std::map<std::string, parport*>& ClaimedPorts()
{
    static auto* ports = new std::map<std::string, parport*>;
    return *ports;
}

class PortList {
public:
    explicit PortList(int32_t address)
    {
        const int result = ieee1284_find_ports(&m_list, 0);
        if (result != E1284_OK) {
            const int savedErrno = errno;
            throw EInOutError("Suche nach dem " + PortText(address)
                + " fehlgeschlagen: " + ErrorText(result, savedErrno));
        }
    }
    // Open ports are reference counted and outlive the list.
    ~PortList() { ieee1284_free_ports(&m_list); }
    PortList(const PortList&) = delete;
    PortList& operator=(const PortList&) = delete;

    // The kernel's ports are parportN; libieee1284's own guesses are not.
    bool AnyFromDriver() const
    {
        for (int i = 0; i < m_list.portc; ++i) {
            if (PortNumber(*m_list.portv[i]))
                return true;
        }
        return false;
    }

    parport* Find(int32_t address) const
    {
        for (int i = 0; i < m_list.portc; ++i) {
            if (m_list.portv[i]->base_addr == static_cast<unsigned long>(address))
                return m_list.portv[i];
        }
        // 888 is the first parallel port's data register. Cards at other
        // bases (PCI Express, 0xD010 and the like) take that role when no
        // port sits at 888.
        return address == LPT_DATA_PORT ? First() : nullptr;
    }

private:
    // The lowest parportN; the list follows the directory's order.
    parport* First() const
    {
        parport* first = nullptr;
        std::optional<int> firstNumber;
        for (int i = 0; i < m_list.portc; ++i) {
            const std::optional<int> number = PortNumber(*m_list.portv[i]);
            if (!first || (number && (!firstNumber || *number < *firstNumber))) {
                first = m_list.portv[i];
                firstNumber = number;
            }
        }
        return first;
    }

    parport_list m_list {};
};

} // namespace

parport* OpenClaimedPort(int32_t address)
{
    const PortList ports(address);
    // base_addr 0 marks a port without an I/O address.
    parport* port = address > 0 ? ports.Find(address) : nullptr;
    if (!ports.AnyFromDriver() && (port || address == LPT_DATA_PORT)) {
        const Answer answer
            = PortAnswersAt(port ? port->base_addr : static_cast<unsigned long>(address));
        if (!port || answer != Answer::Yes)
            throw EInOutError(NoPortText(address, answer));
    }
    if (!port)
        throw EInOutError(
            "Kein Parallelport an der E/A-Adresse " + AddressText(address) + " gefunden");
    const std::string name = port->name ? port->name : "";
    if (const auto held = ClaimedPorts().find(name); !name.empty() && held != ClaimedPorts().end())
        return held->second;

    // No F1284_EXCL although the claim is never released: it fails while lp
    // is registered on the port, and the direct-I/O methods do not support it.
    int capabilities = 0;
    errno = 0;
    int result = ieee1284_open(port, 0, &capabilities);
    if (result != E1284_OK)
        ThrowPortError(address, "geöffnet", result, errno, *port);

    if (!(capabilities & CAP1284_RAW)) {
        ieee1284_close(port);
        throw EInOutError(PortText(address) + " erlaubt keinen Zugriff auf die Datenleitungen");
    }

    errno = 0;
    result = ieee1284_claim(port);
    if (result != E1284_OK) {
        const int savedErrno = errno;
        ieee1284_close(port);
        ThrowPortError(address, "belegt", result, savedErrno, *port);
    }

    // No ieee1284_data_dir: with direct I/O it rewrites the whole control
    // register from a zeroed shadow copy, which asserts nInit on the device.
    if (!name.empty())
        ClaimedPorts().emplace(name, port);
    return port;
}
