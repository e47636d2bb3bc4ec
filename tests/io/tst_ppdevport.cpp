// The emulated port's rules, without FUSE: what each open file may do, and
// who holds the port.

#include "io/virtual/PpdevPort.h"

#include <QTest>

#include <cerrno>
#include <cstring>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

namespace {

// The modes the emulated port reports for PPGETMODES; every test builds its port with them.
constexpr unsigned SPP = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE;

// For commands that take no argument: a null pointer and a length of zero.
PpdevAnswer Command(PpdevPort& port, uint64_t file, unsigned command)
{
    return port.Ioctl(file, command, nullptr, 0);
}

// Passes the value's own bytes, sizeof value of them, as the command's argument.
template <typename T> PpdevAnswer Command(PpdevPort& port, uint64_t file, unsigned command, T value)
{
    return port.Ioctl(file, command, &value, sizeof value);
}

} // namespace

class PpdevPortTest : public QObject {
    Q_OBJECT

private slots:
    // Each of these commands needs a claimed port, PPRELEASE included; PPRELEASE gets the spare
    // byte too and must still fail.
    void registersNeedTheClaim_data()
    {
        QTest::addColumn<unsigned>("command");
        QTest::newRow("PPWDATA") << unsigned(PPWDATA);
        QTest::newRow("PPRDATA") << unsigned(PPRDATA);
        QTest::newRow("PPWCONTROL") << unsigned(PPWCONTROL);
        QTest::newRow("PPRSTATUS") << unsigned(PPRSTATUS);
        QTest::newRow("PPRELEASE") << unsigned(PPRELEASE);
    }

    void registersNeedTheClaim()
    {
        QFETCH(unsigned, command);
        PpdevPort port(SPP);
        port.Open(1);
        // Without a claim the command fails with EINVAL, and the data register keeps its initial 0
        // even though 0x5A was passed.
        QCOMPARE(Command(port, 1, command, uint8_t { 0x5A }).error, EINVAL);
        QCOMPARE(int(port.Registers().data), 0);
    }

    void unknownCommandsAreNotTty_data()
    {
        QTest::addColumn<unsigned>("command");
        QTest::newRow("terminal's TCGETS") << 0x5401u;
        QTest::newRow("unused ppdev number") << unsigned(_IO(PP_IOCTL, 0x7f));
        QTest::newRow("obsolete PPWSTATUS") << unsigned(_IOW(PP_IOCTL, 0x82, unsigned char));
    }

    // Unknown commands must give ENOTTY both before and after the claim, so the check for a
    // missing claim (EINVAL) never hides them.
    void unknownCommandsAreNotTty()
    {
        QFETCH(unsigned, command);
        PpdevPort port(SPP);
        port.Open(1);
        QCOMPARE(Command(port, 1, command, uint8_t { 0 }).error, ENOTTY);
        QCOMPARE(Command(port, 1, PPCLAIM).error, 0);
        QCOMPARE(Command(port, 1, command, uint8_t { 0 }).error, ENOTTY);
    }

    void claimedFileDrivesTheRegisters()
    {
        PpdevPort port(SPP);
        port.Open(1);
        unsigned modes = 0;
        const PpdevAnswer answer = Command(port, 1, PPGETMODES);
        // PPGETMODES answers with exactly sizeof(unsigned) bytes; memcpy turns that byte vector
        // back into the value.
        QCOMPARE(answer.out.size(), sizeof modes);
        std::memcpy(&modes, answer.out.data(), sizeof modes);
        QCOMPARE(modes, SPP);

        QCOMPARE(Command(port, 1, PPCLAIM).event, PortEvent::Claim);
        // A holder that claims again gets EINVAL and is not queued behind itself.
        QCOMPARE(Command(port, 1, PPCLAIM).error, EINVAL);
        QCOMPARE(Command(port, 1, PPWDATA, uint8_t { 0xA5 }).event, PortEvent::Data);
        QCOMPARE(Command(port, 1, PPRDATA).out, std::vector<unsigned char> { 0xA5 });
        // Only the masked bits change.
        QCOMPARE(Command(port, 1, PPFCONTROL, ppdev_frob_struct { 0x03, 0xFF }).event,
            PortEvent::Control);
        // The frob sets the bits in mask 0x03; 0x0F therefore means the control register held 0x0C
        // beforehand.
        QCOMPARE(int(port.Registers().control), 0x0F);
        QCOMPARE(Command(port, 1, PPRELEASE).event, PortEvent::Release);
        // The lines keep their level after the release.
        QCOMPARE(int(port.Registers().data), 0xA5);
    }

    // ppdev makes a second claimer sleep until the port is free; here its
    // claim is queued and granted on release or close, in order.
    void secondClaimerWaits()
    {
        PpdevPort port(SPP);
        for (uint64_t file = 1; file <= 3; ++file)
            port.Open(file);
        QCOMPARE(Command(port, 1, PPCLAIM).event, PortEvent::Claim);
        // While file 1 holds the port, later claims are queued and the answer reports a wait
        // instead of an error.
        QVERIFY(Command(port, 2, PPCLAIM).waits);
        QVERIFY(Command(port, 3, PPCLAIM).waits);
        // A queued file does not hold the claim, so it may not touch the registers.
        QCOMPARE(Command(port, 2, PPWDATA, uint8_t { 1 }).error, EINVAL);
        QVERIFY(port.TakeGranted().empty());

        QCOMPARE(Command(port, 1, PPRELEASE).event, PortEvent::Release);
        // The release grants the port to the oldest waiter only; TakeGranted empties the list of
        // grants.
        QCOMPARE(port.TakeGranted(), std::vector<uint64_t> { 2 });
        QCOMPARE(port.Holder(), std::optional<uint64_t> { 2 });
        // An interrupted waiter leaves the queue.
        QVERIFY(port.CancelWait(3));
        // With file 3 out of the queue, closing holder 2 releases the port and grants it to
        // nobody.
        QCOMPARE(port.Close(2), PortEvent::Release);
        QVERIFY(port.TakeGranted().empty());
        QCOMPARE(port.Holder(), std::nullopt);
    }

    void yieldHandsOverOnlyToAWaiter()
    {
        PpdevPort port(SPP);
        port.Open(1);
        port.Open(2);
        QCOMPARE(Command(port, 1, PPCLAIM).event, PortEvent::Claim);
        // With nobody waiting, a yield returns at once and file 1 keeps the port.
        QVERIFY(!Command(port, 1, PPYIELD).waits);
        QCOMPARE(port.Holder(), std::optional<uint64_t> { 1 });
        QVERIFY(Command(port, 2, PPCLAIM).waits);
        // Now file 2 waits, so the yield hands the port over and queues file 1, which gets it back
        // when file 2 releases.
        QVERIFY(Command(port, 1, PPYIELD).waits);
        QCOMPARE(port.TakeGranted(), std::vector<uint64_t> { 2 });
        QCOMPARE(Command(port, 2, PPRELEASE).event, PortEvent::Release);
        QCOMPARE(port.TakeGranted(), std::vector<uint64_t> { 1 });
    }
};

QTEST_APPLESS_MAIN(PpdevPortTest)
#include "tst_ppdevport.moc"
