// The load generator's goal judgement on made-up runs: where each goal's
// edge lies, and that a missing figure fails rather than passes.

#include "loadgen/Goals.h"

#include <QTest>
#include <cmath>

namespace {

constexpr int kIdle = 1000;

LoopResult Loop(double wordsPerSecond, double p99Us)
{
    LoopResult loop;
    loop.wordsPerSecond = wordsPerSecond;
    loop.p50Us = 10;
    loop.p99Us = p99Us;
    return loop;
}

Options OneActive(std::vector<int> idle)
{
    Options options;
    options.targets = { Target::Server, Target::Baseline };
    options.runs = 1;
    options.active = { 1 };
    options.idle = std::move(idle);
    return options;
}

// One run each; the baseline does 1000 words/s with a p99 of 10 us at every level.
Runs MakeRuns(double wordsAt0, double wordsAtIdle, double p99, double bytesPerIdle, int accepted)
{
    RunResult server;
    server.loops[{ 0, 1 }] = Loop(wordsAt0, p99);
    server.loops[{ kIdle, 1 }] = Loop(wordsAtIdle, p99);
    server.bytesPerIdle[kIdle] = bytesPerIdle;
    server.mostConnections = accepted;
    RunResult baseline;
    baseline.loops[{ 0, 1 }] = Loop(1000, 10);
    baseline.loops[{ kIdle, 1 }] = Loop(1000, 10);
    baseline.bytesPerIdle[kIdle] = 0;
    baseline.mostConnections = kIdle;
    return { { Target::Server, { server } }, { Target::Baseline, { baseline } } };
}

} // namespace

class TestLoadgenGoals : public QObject {
    Q_OBJECT

private slots:
    void edges_data()
    {
        QTest::addColumn<double>("wordsAt0");
        QTest::addColumn<double>("wordsAtIdle");
        QTest::addColumn<double>("p99");
        QTest::addColumn<double>("bytes");
        QTest::addColumn<int>("accepted");
        QTest::addColumn<bool>("throughput");
        QTest::addColumn<bool>("latency");
        QTest::addColumn<bool>("steady");
        QTest::addColumn<bool>("memory");
        QTest::addColumn<bool>("acceptedAll");

        QTest::newRow("like the baseline")
            << 1000.0 << 1000.0 << 10.0 << 300.0 << kIdle << true << true << true << true << true;
        QTest::newRow("throughput half the baseline's")
            << 500.0 << 500.0 << 10.0 << 300.0 << kIdle << true << true << true << true << true;
        QTest::newRow("throughput under half")
            << 499.0 << 499.0 << 10.0 << 300.0 << kIdle << false << true << true << true << true;
        QTest::newRow("under half only with idle connections")
            << 1000.0 << 490.0 << 10.0 << 300.0 << kIdle << false << true << false << true << true;
        QTest::newRow("p99 twice the baseline's")
            << 1000.0 << 1000.0 << 20.0 << 300.0 << kIdle << true << true << true << true << true;
        QTest::newRow("p99 over twice")
            << 1000.0 << 1000.0 << 20.1 << 300.0 << kIdle << true << false << true << true << true;
        QTest::newRow("p99 missing") << 1000.0 << 1000.0 << double(NAN) << 300.0 << kIdle << true
                                     << false << false << true << true;
        QTest::newRow("19 % faster with idle connections")
            << 1000.0 << 1190.0 << 10.0 << 300.0 << kIdle << true << true << true << true << true;
        QTest::newRow("25 % faster with idle connections is a change too")
            << 1000.0 << 1250.0 << 10.0 << 300.0 << kIdle << true << true << false << true << true;
        QTest::newRow("25 % slower with idle connections")
            << 1000.0 << 750.0 << 10.0 << 300.0 << kIdle << true << true << false << true << true;
        QTest::newRow("2 KiB per idle connection")
            << 1000.0 << 1000.0 << 10.0 << 2048.0 << kIdle << true << true << true << true << true;
        QTest::newRow("a byte more")
            << 1000.0 << 1000.0 << 10.0 << 2049.0 << kIdle << true << true << true << false << true;
        QTest::newRow("resident set not read") << 1000.0 << 1000.0 << 10.0 << double(NAN) << kIdle
                                               << true << true << true << false << true;
        QTest::newRow("one connection short") << 1000.0 << 1000.0 << 10.0 << 300.0 << kIdle - 1
                                              << true << true << true << true << false;
    }

    void edges()
    {
        QFETCH(double, wordsAt0);
        QFETCH(double, wordsAtIdle);
        QFETCH(double, p99);
        QFETCH(double, bytes);
        QFETCH(int, accepted);
        QFETCH(bool, throughput);
        QFETCH(bool, latency);
        QFETCH(bool, steady);
        QFETCH(bool, memory);
        QFETCH(bool, acceptedAll);

        const auto goals = JudgeGoals(
            OneActive({ 0, kIdle }), MakeRuns(wordsAt0, wordsAtIdle, p99, bytes, accepted));
        QVERIFY(goals);
        QCOMPARE(goals->mostIdle, kIdle);
        QCOMPARE(goals->throughputMet, throughput);
        QCOMPARE(goals->latencyMet, latency);
        QCOMPARE(goals->steadyMet, steady);
        QCOMPARE(goals->memoryMet, memory);
        QCOMPARE(goals->acceptedMet, acceptedAll);
        QCOMPARE(goals->AllMet(), throughput && latency && steady && memory && acceptedAll);
    }

    void withoutIdleConnectionsOnlyTheRatiosCount()
    {
        // These figures would fail the memory and steadiness goals.
        const Runs runs = MakeRuns(1000, 100, 10, 1e6, 0);
        const auto goals = JudgeGoals(OneActive({ 0 }), runs);
        QVERIFY(goals);
        QCOMPARE(goals->mostIdle, 0);
        QVERIFY(goals->AllMet());
        QVERIFY(!JudgeGoals(OneActive({ 0, kIdle }), runs)->AllMet());
    }

    void theWorstRunDecidesTheConnections()
    {
        Runs runs = MakeRuns(1000, 1000, 10, 300, kIdle);
        RunResult stalled = runs[Target::Server].front();
        stalled.mostConnections = 400;
        stalled.acceptFailure = "the server stopped accepting";
        runs[Target::Server].push_back(stalled);
        runs[Target::Baseline].push_back(runs[Target::Baseline].front());
        Options options = OneActive({ 0, kIdle });
        options.runs = 2;

        const auto goals = JudgeGoals(options, runs);
        QVERIFY(goals);
        QCOMPARE(goals->fewestAccepted, 400);
        QCOMPARE(goals->acceptFailure, std::string("the server stopped accepting"));
        QVERIFY(!goals->acceptedMet);
        QVERIFY(!goals->AllMet());
    }

    void nothingToJudgeWithoutTheBaseline()
    {
        Runs runs = MakeRuns(1000, 1000, 10, 300, kIdle);
        runs.erase(Target::Baseline);
        QVERIFY(!JudgeGoals(OneActive({ 0, kIdle }), runs));
    }
};

QTEST_GUILESS_MAIN(TestLoadgenGoals)
#include "tst_loadgen_goals.moc"
