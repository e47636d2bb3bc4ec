/*
 * Tests the recording form of PortOut, which stores each call's address, value and monotonic time
 * instead of reaching a port. RecordedPortCalls returns a snapshot of that shared list,
 * ClearRecordedPortCalls empties it, and SetRecordedPortFailure makes later calls throw
 * EPrivilege. Both the list and the failure setting outlive a single test function, so init resets
 * them before each test. The tests cover unchanged arguments, call order against MonotonicNs,
 * clearing, injected failures, and two writer threads racing a reader.
 */
#include "io/record/RecordedPortCalls.h"
#include "platform/base/Exceptions.h"

#include <QTest>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

// Copies out only the values, in recording order, so a whole sequence can be compared at once.
QList<int32_t> Values(const std::vector<PortRecord>& calls)
{
    QList<int32_t> values;
    for (const PortRecord& call : calls)
        values.append(call.value);
    return values;
}

} // namespace

class RecordedPortCallsTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // Drops any failure and any calls left by the previous test function; without this, one
        // test's state would leak into the next.
        SetRecordedPortFailure({});
        ClearRecordedPortCalls();
    }

    // The recording must show what the caller passed, not the 8 bits the
    // hardware would see.
    void passesArgumentsUnchanged_data()
    {
        QTest::addColumn<int32_t>("address");
        QTest::addColumn<int32_t>("value");
        // Extremes go through unmasked: 256 must be recorded as 256, not as the 0 its low byte
        // would give.
        QTest::newRow("value -1") << 888 << -1;
        QTest::newRow("value 256") << 888 << 256;
        QTest::newRow("value max") << 888 << INT32_MAX;
        QTest::newRow("value min") << 888 << INT32_MIN;
        QTest::newRow("address -1") << -1 << 7;
        QTest::newRow("address max") << INT32_MAX << 0;
    }

    void passesArgumentsUnchanged()
    {
        QFETCH(int32_t, address);
        QFETCH(int32_t, value);
        PortOut(address, value);
        const std::vector<PortRecord> calls = RecordedPortCalls();
        QCOMPARE(calls.size(), size_t { 1 });
        QCOMPARE(calls[0].address, address);
        QCOMPARE(calls[0].value, value);
    }

    void keepsOrderWithMonotonicTimes()
    {
        // The two readings bracket the run: each recorded time must be at least the one before it,
        // starting from before, and the last must not exceed after.
        const int64_t before = MonotonicNs();
        QList<int32_t> expected;
        for (int32_t i = 0; i < 100; ++i) {
            // The values run -150, -147, … 147 (i = 99 gives 297 - 150), so negative values and
            // their order are both checked.
            PortOut(888, i * 3 - 150);
            expected.append(i * 3 - 150);
        }
        const int64_t after = MonotonicNs();

        const std::vector<PortRecord> calls = RecordedPortCalls();
        QCOMPARE(Values(calls), expected);
        int64_t previous = before;
        for (const PortRecord& call : calls) {
            QVERIFY(call.monotonicNs >= previous);
            previous = call.monotonicNs;
        }
        QVERIFY(previous <= after);
    }

    void clearDropsEarlierCallsOnly()
    {
        PortOut(888, 1);
        PortOut(888, 2);
        ClearRecordedPortCalls();
        QVERIFY(RecordedPortCalls().empty());
        PortOut(888, 3);
        QCOMPARE(Values(RecordedPortCalls()), QList<int32_t> { 3 });
    }

    void injectedFailureThrowsAndRecordsNothing()
    {
        // The non-ASCII characters check that the message reaches the exception byte for byte.
        const std::string message = "Zugriff verweigert – Prüfung";
        PortOut(888, 1);
        SetRecordedPortFailure(message);
        // Two attempts: the failure stays set until it is changed, rather than firing once.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            try {
                PortOut(888, 2);
                QFAIL("PortOut did not throw");
            } catch (const EPrivilege& e) {
                QCOMPARE(QString::fromStdString(e.Message()), QString::fromStdString(message));
            }
        }
        // The failed calls left no records, so only the value 1 from before the failure remains.
        QCOMPARE(Values(RecordedPortCalls()), QList<int32_t> { 1 });

        SetRecordedPortFailure({});
        PortOut(888, 3);
        QCOMPARE(Values(RecordedPortCalls()), (QList<int32_t> { 1, 3 }));
    }

    void keepsEveryCallUnderConcurrentUse()
    {
        constexpr int32_t callsPerThread = 20000;
        std::atomic<int> writersDone { 0 };
        std::atomic<bool> snapshotsShrank { false };

        auto write = [&](int32_t address) {
            for (int32_t i = 0; i < callsPerThread; ++i)
                PortOut(address, i);
            ++writersDone;
        };
        // Polls snapshots while both writers run; if a snapshot were ever smaller than the one
        // before it, records would have been dropped.
        std::thread reader([&] {
            size_t last = 0;
            while (writersDone < 2) {
                const size_t size = RecordedPortCalls().size();
                if (size < last)
                    snapshotsShrank = true;
                last = size;
            }
        });
        std::thread first(write, 1);
        std::thread second(write, 2);
        first.join();
        second.join();
        reader.join();

        QVERIFY(!snapshotsShrank);
        const std::vector<PortRecord> calls = RecordedPortCalls();
        QCOMPARE(calls.size(), size_t { 2 * callsPerThread });
        // Indexed by address 1 or 2, with slot 0 unused. Each thread's values must appear as 0, 1,
        // … 19999 in its own order, however the two threads interleave.
        int32_t next[3] = { 0, 0, 0 };
        for (const PortRecord& call : calls) {
            QVERIFY(call.address == 1 || call.address == 2);
            QCOMPARE(call.value, next[call.address]++);
        }
    }
};

QTEST_APPLESS_MAIN(RecordedPortCallsTest)
#include "tst_recordedportcalls.moc"
