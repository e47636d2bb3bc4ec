// Which Qt platform plugin the programs ask for, given what the environment
// names: X wherever an X server answers and Qt would otherwise go for
// Wayland, the user's own choice always, and the X server asked only where
// its answer decides.
#include "platform/forms/QtStart.h"

#include <QTest>

// Each row of the data function below gives the environment's four flags, what the X probe would
// answer, the platform expected back and whether the probe may run.
class PlatformChoiceTest : public QObject {
    Q_OBJECT

private slots:
    void platformFromEnvironment_data();
    void platformFromEnvironment();
};

void PlatformChoiceTest::platformFromEnvironment_data()
{
    QTest::addColumn<bool>("chosen"); // QT_QPA_PLATFORM
    QTest::addColumn<bool>("waylandDisplay");
    QTest::addColumn<bool>("waylandSession"); // XDG_SESSION_TYPE=wayland
    QTest::addColumn<bool>("display");
    QTest::addColumn<bool>("xAnswers");
    // An empty expected platform means PreferredPlatform names none and leaves the choice to Qt.
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<bool>("asked");

    // Without any Wayland hint Qt picks X itself, so the probe is not run.
    QTest::newRow("X alone: Qt's own choice")
        << false << false << false << true << true << QByteArray() << false;
    QTest::newRow("Xwayland beside Wayland")
        << false << true << false << true << true << QByteArray("xcb") << true;
    QTest::newRow("Wayland session, DISPLAY set")
        << false << false << true << true << true << QByteArray("xcb") << true;
    // The X probe fails here, so Qt keeps its own choice; the probe still had to be run to learn
    // that.
    QTest::newRow("DISPLAY set, nobody answers")
        << false << true << false << true << false << QByteArray() << true;
    // With no DISPLAY there is no X server to ask.
    QTest::newRow("Wayland alone")
        << false << true << false << false << false << QByteArray() << false;
    // QT_QPA_PLATFORM wins over everything else: no probe, and no platform set.
    QTest::newRow("the user's choice stands")
        << true << true << false << true << true << QByteArray() << false;
}

void PlatformChoiceTest::platformFromEnvironment()
{
    QFETCH(bool, chosen);
    QFETCH(bool, waylandDisplay);
    QFETCH(bool, waylandSession);
    QFETCH(bool, display);
    QFETCH(bool, xAnswers);
    QFETCH(QByteArray, platform);
    QFETCH(bool, asked);

    bool wasAsked = false;
    const QByteArray chosenPlatform = PreferredPlatform({ .platformChosen = chosen,
                                                            .waylandDisplay = waylandDisplay,
                                                            .waylandSession = waylandSession,
                                                            .display = display },
        [&] {
            wasAsked = true;
            return xAnswers;
        });
    QCOMPARE(chosenPlatform, platform);
    QCOMPARE(wasAsked, asked);
}

QTEST_GUILESS_MAIN(PlatformChoiceTest)
#include "tst_platformchoice.moc"
