// The load generator's goal judgement on made-up runs: where each goal's
// edge lies, and that a missing figure fails rather than passes.

#include "bench/loadgen/Goals.h"

#include <QTest>
#include <cmath>

namespace {

// The idle connection count measured besides none, and also the count the server must have
// accepted.
constexpr int kIdle = 1000;

// The median is fixed at 10 us in every loop built here.
LoopResult Loop(double wordsPerSecond, double p99Us)
{
    LoopResult loop;
    loop.wordsPerSecond = wordsPerSecond;
    loop.p50Us = 10;
    loop.p99Us = p99Us;
    return loop;
}

// Server and baseline only, one run and one active connection, with the given idle counts.
Options OneActive(std::vector<int> idle)
{
    Options options;
    options.targets = { Target::Server, Target::Baseline };
    options.runs = 1;
    options.active = { 1 };
    options.idle = std::move(idle);
    // Judged on its own below.
    options.burst = 0;
    return options;
}

// One run each; the baseline does 1000 words/s with a p99 of 10 us, and
// baselineAtIdle words/s with the idle connections.
Runs MakeRuns(double wordsAt0, double wordsAtIdle, double p99, double bytesPerIdle, int accepted,
    double baselineAtIdle = 1000)
{
    RunResult server;
    // Keyed by idle count and active count, matching the idle list and the single active count of
    // OneActive.
    server.loops[{ 0, 1 }] = Loop(wordsAt0, p99);
    server.loops[{ kIdle, 1 }] = Loop(wordsAtIdle, p99);
    server.bytesPerIdle[kIdle] = bytesPerIdle;
    // The most connections the server held at once; kIdle means every idle connection was taken.
    server.mostConnections = accepted;
    RunResult baseline;
    baseline.loops[{ 0, 1 }] = Loop(1000, 10);
    baseline.loops[{ kIdle, 1 }] = Loop(baselineAtIdle, 10);
    baseline.bytesPerIdle[kIdle] = 0;
    baseline.mostConnections = kIdle;
    return { { Target::Server, { server } }, { Target::Baseline, { baseline } } };
}

} // namespace

class TestLoadgenGoals : public QObject {
    Q_OBJECT

private slots:
    // Each row sets one figure at or past an edge and names the goals expected to hold; the
    // baseline's own figures stay at 1000 words/s and 10 us unless baselineAtIdle changes.
    void edges_data()
    {
        QTest::addColumn<double>("wordsAt0");
        QTest::addColumn<double>("wordsAtIdle");
        QTest::addColumn<double>("baselineAtIdle");
        QTest::addColumn<double>("p99");
        QTest::addColumn<double>("bytes");
        QTest::addColumn<int>("accepted");
        QTest::addColumn<bool>("throughput");
        QTest::addColumn<bool>("latency");
        QTest::addColumn<bool>("steady");
        QTest::addColumn<bool>("memory");
        QTest::addColumn<bool>("acceptedAll");

        auto row = [](const char* name, double wordsAt0, double wordsAtIdle, double baselineAtIdle,
                       double p99, double bytes, int accepted, bool throughput, bool latency,
                       bool steady, bool memory, bool acceptedAll) {
            QTest::newRow(name) << wordsAt0 << wordsAtIdle << baselineAtIdle << p99 << bytes
                                << accepted << throughput << latency << steady << memory
                                << acceptedAll;
        };
        row("like the baseline", 1000, 1000, 1000, 10, 300, kIdle, true, true, true, true, true);
        // 900 / 1000 is exactly 0.9 and meets the throughput goal; 899 in the next row falls under
        // it.
        row("throughput 0.9 of the baseline's", 900, 900, 1000, 10, 300, kIdle, true, true, true,
            true, true);
        row("throughput under 0.9", 899, 899, 1000, 10, 300, kIdle, false, true, true, true, true);
        // 890 / 1000 is under 0.9, and the ratio falling from 1.0 to 0.89 is an 11 % change, so
        // steadiness fails too.
        row("under 0.9 only with idle connections", 1000, 890, 1000, 10, 300, kIdle, false, true,
            false, true, true);
        // 15 / 10 is exactly 1.5 and meets the latency goal; 15.1 is over it.
        row("p99 1.5 times the baseline's", 1000, 1000, 1000, 15, 300, kIdle, true, true, true,
            true, true);
        row("p99 over 1.5 times", 1000, 1000, 1000, 15.1, 300, kIdle, true, false, true, true,
            true);
        // A NaN p99 fails the comparison instead of passing it.
        row("p99 missing", 1000, 1000, 1000, NAN, 300, kIdle, true, false, true, true, true);
        // The ratio goes from 1.0 to 1.099, under the 10 % that the next row crosses at 1.11.
        row("ratio 9.9 % higher with idle connections", 1000, 1099, 1000, 10, 300, kIdle, true,
            true, true, true, true);
        row("ratio 11 % higher is a change too", 1000, 1110, 1000, 10, 300, kIdle, true, true,
            false, true, true);
        // Ratios 1.1 and 0.979: 0.979 / 1.1 is about 0.89, an 11 % fall, while 0.979 still meets
        // 0.9.
        row("ratio 11 % lower", 1100, 979, 1000, 10, 300, kIdle, true, true, false, true, true);
        // The machine's drift moves both alike; only the ratio counts.
        row("30 % faster with idle connections, and so is the baseline", 1000, 1300, 1300, 10, 300,
            kIdle, true, true, true, true, true);
        row("20 % slower, and so is the baseline", 1000, 800, 800, 10, 300, kIdle, true, true, true,
            true, true);
        // Ratios 1.2 and 0.96: throughput holds at 0.96, but 0.96 / 1.2 is a 20 % fall.
        row("steady while the baseline got faster", 1200, 1200, 1250, 10, 300, kIdle, true, true,
            false, true, true);
        // A missing figure at the idle count fails both goals that use it.
        row("throughput with idle connections missing", 1000, NAN, 1000, 10, 300, kIdle, false,
            true, false, true, true);
        // 2048 bytes is exactly 2 KiB and meets the memory goal; 2049 in the next row does not.
        row("2 KiB per idle connection", 1000, 1000, 1000, 10, 2048, kIdle, true, true, true, true,
            true);
        row("a byte more", 1000, 1000, 1000, 10, 2049, kIdle, true, true, true, false, true);
        row("resident set not read", 1000, 1000, 1000, 10, NAN, kIdle, true, true, true, false,
            true);
        // 999 of 1000 idle connections accepted fails the accepted goal alone.
        row("one connection short", 1000, 1000, 1000, 10, 300, kIdle - 1, true, true, true, true,
            false);
    }

    void edges()
    {
        QFETCH(double, wordsAt0);
        QFETCH(double, wordsAtIdle);
        QFETCH(double, baselineAtIdle);
        QFETCH(double, p99);
        QFETCH(double, bytes);
        QFETCH(int, accepted);
        QFETCH(bool, throughput);
        QFETCH(bool, latency);
        QFETCH(bool, steady);
        QFETCH(bool, memory);
        QFETCH(bool, acceptedAll);

        // The idle list {0, kIdle} makes kIdle the most idle connections judged, which mostIdle
        // reports.
        const auto goals = JudgeGoals(OneActive({ 0, kIdle }),
            MakeRuns(wordsAt0, wordsAtIdle, p99, bytes, accepted, baselineAtIdle));
        QVERIFY(goals);
        QCOMPARE(goals->mostIdle, kIdle);
        QCOMPARE(goals->throughputMet, throughput);
        QCOMPARE(goals->latencyMet, latency);
        QCOMPARE(goals->steadyMet, steady);
        QCOMPARE(goals->memoryMet, memory);
        QCOMPARE(goals->acceptedMet, acceptedAll);
        // With no burst and no lean Qt target, AllMet must equal the five goals together.
        QCOMPARE(goals->AllMet(), throughput && latency && steady && memory && acceptedAll);
    }

    void burst_data()
    {
        QTest::addColumn<double>("server");
        QTest::addColumn<double>("baseline");
        QTest::addColumn<bool>("met");
        // The server meets the goal with a burstRetried no higher than the baseline's: 2 against 2
        // passes, 3 against 2 fails, and a NaN on either side fails.
        QTest::newRow("none waited") << 0.0 << 0.0 << true;
        QTest::newRow("as many as the baseline") << 2.0 << 2.0 << true;
        QTest::newRow("one more") << 3.0 << 2.0 << false;
        QTest::newRow("fewer than the baseline") << 1.0 << 40.0 << true;
        QTest::newRow("Server's figure missing") << double(NAN) << 0.0 << false;
        QTest::newRow("baseline's figure missing") << 0.0 << double(NAN) << false;
    }

    void burst()
    {
        QFETCH(double, server);
        QFETCH(double, baseline);
        QFETCH(bool, met);
        // MakeRuns leaves every other goal met, so AllMet follows burstMet alone.
        Runs runs = MakeRuns(1000, 1000, 10, 300, kIdle);
        runs[Target::Server].front().burstRetried = server;
        runs[Target::Baseline].front().burstRetried = baseline;
        Options options = OneActive({ 0, kIdle });
        // A nonzero burst puts the burst figures under judgement.
        options.burst = 300;

        const auto goals = JudgeGoals(options, runs);
        QVERIFY(goals);
        QCOMPARE(goals->burstMet, met);
        QCOMPARE(goals->AllMet(), met);
        // Without a burst its figures are not judged.
        options.burst = 0;
        QVERIFY(JudgeGoals(options, runs)->AllMet());
    }

    // The lean Qt program's figures beside the baseline's 1000 words/s.
    void leanQt_data()
    {
        QTest::addColumn<double>("server");
        QTest::addColumn<double>("leanQtAt0");
        QTest::addColumn<double>("leanQtAtIdle");
        QTest::addColumn<bool>("met");
        // The server's figure is used at both idle counts, and met needs server / leanQt of at
        // least 0.95 at each: 950 / 1000 is 0.95.
        QTest::newRow("as fast") << 1000.0 << 1000.0 << 1000.0 << true;
        QTest::newRow("0.95 of it") << 950.0 << 1000.0 << 1000.0 << true;
        QTest::newRow("under 0.95") << 949.0 << 1000.0 << 1000.0 << false;
        // 1000 / 1060 is about 0.943, under 0.95 at the idle count alone.
        QTest::newRow("under 0.95 only with idle connections")
            << 1000.0 << 1000.0 << 1060.0 << false;
        QTest::newRow("faster than it") << 1000.0 << 500.0 << 500.0 << true;
        // A NaN lean Qt figure fails rather than being skipped.
        QTest::newRow("its figure missing") << 1000.0 << 1000.0 << double(NAN) << false;
    }

    void leanQt()
    {
        QFETCH(double, server);
        QFETCH(double, leanQtAt0);
        QFETCH(double, leanQtAtIdle);
        QFETCH(bool, met);
        Runs runs = MakeRuns(server, server, 10, 300, kIdle);
        RunResult leanQt;
        leanQt.loops[{ 0, 1 }] = Loop(leanQtAt0, 10);
        leanQt.loops[{ kIdle, 1 }] = Loop(leanQtAtIdle, 10);
        // Added as a third target's runs; they are judged only while options.targets lists that
        // target.
        runs[Target::LeanQt] = { leanQt };
        Options options = OneActive({ 0, kIdle });
        options.targets.push_back(Target::LeanQt);

        const auto goals = JudgeGoals(options, runs);
        QVERIFY(goals);
        QVERIFY(goals->leanQtMeasured);
        QCOMPARE(goals->leanQtMet, met);
        QCOMPARE(goals->AllMet(), met);
        // Not among the targets: not judged, whatever its figures.
        options.targets.pop_back();
        QVERIFY(!JudgeGoals(options, runs)->leanQtMeasured);
        QVERIFY(JudgeGoals(options, runs)->AllMet());
    }

    void withoutIdleConnectionsOnlyTheRatiosCount()
    {
        // These figures would fail the memory and steadiness goals.
        const Runs runs = MakeRuns(1000, 100, 10, 1e6, 0);
        // With idle {0} only, no idle figure is judged, so 100 words/s, 1e6 bytes and 0 accepted
        // still meet every goal.
        const auto goals = JudgeGoals(OneActive({ 0 }), runs);
        QVERIFY(goals);
        QCOMPARE(goals->mostIdle, 0);
        QVERIFY(goals->AllMet());
        // The same runs with kIdle in the idle list fail.
        QVERIFY(!JudgeGoals(OneActive({ 0, kIdle }), runs)->AllMet());
    }

    void theWorstRunDecidesTheConnections()
    {
        Runs runs = MakeRuns(1000, 1000, 10, 300, kIdle);
        // A copy of the good run, changed to have stalled at 400 connections.
        RunResult stalled = runs[Target::Server].front();
        stalled.mostConnections = 400;
        stalled.acceptFailure = "the server stopped accepting";
        runs[Target::Server].push_back(stalled);
        // The baseline gets a second run too, so both targets have options.runs of them.
        runs[Target::Baseline].push_back(runs[Target::Baseline].front());
        Options options = OneActive({ 0, kIdle });
        options.runs = 2;

        const auto goals = JudgeGoals(options, runs);
        QVERIFY(goals);
        // The fewest connections over the runs and the stalled run's failure text are reported,
        // not the good run's kIdle.
        QCOMPARE(goals->fewestAccepted, 400);
        QCOMPARE(goals->acceptFailure, std::string("the server stopped accepting"));
        QVERIFY(!goals->acceptedMet);
        QVERIFY(!goals->AllMet());
    }

    void nothingToJudgeWithoutTheBaseline()
    {
        Runs runs = MakeRuns(1000, 1000, 10, 300, kIdle);
        runs.erase(Target::Baseline);
        // With no baseline runs JudgeGoals returns an empty optional.
        QVERIFY(!JudgeGoals(OneActive({ 0, kIdle }), runs));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestLoadgenGoals)
#include "tst_loadgen_goals.moc"
