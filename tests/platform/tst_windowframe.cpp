// The client area a window with a laid-out outer size gets inside the frame
// its window manager reports: from the frame alone, in device pixels at
// every scale, and not at all from a frame that leaves less than the
// controls need.
#include "platform/forms/FrameWatcher.h"

#include <QTest>

namespace {

const QSize kOuter(178, 97);
// What the Server's one field needs: left 24 + width 121, top 16 + height 21.
const QSize kControls(145, 37);

int Device(int length, qreal scale) { return qRound(length * scale); }

} // namespace

class WindowFrameTest : public QObject {
    Q_OBJECT

private slots:
    void outerEdgeWhereLaidOut_data();
    void outerEdgeWhereLaidOut();
    void frameThatLeavesTooLittleIsNotBelieved_data();
    void frameThatLeavesTooLittleIsNotBelieved();
};

void WindowFrameTest::outerEdgeWhereLaidOut_data()
{
    QTest::addColumn<QMargins>("frame"); // device pixels
    QTest::addColumn<qreal>("scale");

    // At 1.5 and 2 most of these leave a client area of device pixels
    // that no size in the window's own pixels has.
    QTest::newRow("no frame") << QMargins() << 1.0;
    QTest::newRow("border and caption") << QMargins(1, 23, 1, 1) << 1.0;
    QTest::newRow("as assumed before the window manager said") << kAssumedFrame << 1.0;
    QTest::newRow("reported anew, wider") << QMargins(10, 30, 12, 14) << 1.0;
    QTest::newRow("2x, even sides") << QMargins(2, 46, 2, 2) << 2.0;
    QTest::newRow("2x, thin border") << QMargins(1, 23, 1, 1) << 2.0;
    QTest::newRow("2x, odd width of the sides") << QMargins(1, 22, 2, 2) << 2.0;
    QTest::newRow("1.5x, caption and border") << QMargins(3, 36, 3, 3) << 1.5;
    QTest::newRow("1.5x, openbox's frame") << QMargins(1, 22, 1, 5) << 1.5;
    QTest::newRow("1.5x, a height between two") << QMargins(2, 35, 2, 2) << 1.5;
}

void WindowFrameTest::outerEdgeWhereLaidOut()
{
    QFETCH(QMargins, frame);
    QFETCH(qreal, scale);

    const std::optional<QSize> client = ClientAreaWithin(kOuter, frame, scale, kControls);
    QVERIFY(client.has_value());
    // 178 x 97 at 1.5 is 267 x 145.5: Qt rounds it to 146, as it does the
    // frame's place.
    const QSize wanted(Device(kOuter.width(), scale), Device(kOuter.height(), scale));
    QCOMPARE(client->grownBy(frame), wanted);
}

void WindowFrameTest::frameThatLeavesTooLittleIsNotBelieved_data()
{
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<bool>("believed");

    // weston's frame window around 178x97: the shadow, 32 on each side,
    // holds its border and caption.
    QTest::newRow("frame window with its shadow") << QMargins(38, 59, 38, 38) << 1.0 << false;
    QTest::newRow("frame window with its shadow, 2x") << QMargins(76, 118, 76, 76) << 2.0 << false;
    QTest::newRow("leaves the controls' width exactly") << QMargins(33, 0, 0, 0) << 1.0 << true;
    QTest::newRow("a pixel narrower than the controls") << QMargins(34, 0, 0, 0) << 1.0 << false;
    QTest::newRow("leaves the controls' height exactly") << QMargins(0, 40, 0, 20) << 1.0 << true;
    QTest::newRow("a pixel lower than the controls") << QMargins(0, 40, 0, 21) << 1.0 << false;
    QTest::newRow("nothing left at all") << QMargins(0, 97, 0, 0) << 1.0 << false;
}

void WindowFrameTest::frameThatLeavesTooLittleIsNotBelieved()
{
    QFETCH(QMargins, frame);
    QFETCH(qreal, scale);
    QFETCH(bool, believed);
    const std::optional<QSize> client = ClientAreaWithin(kOuter, frame, scale, kControls);
    QCOMPARE(client.has_value(), believed);
    if (client)
        QVERIFY(client->width() >= kControls.width() && client->height() >= kControls.height());
}

QTEST_GUILESS_MAIN(WindowFrameTest)
#include "tst_windowframe.moc"
