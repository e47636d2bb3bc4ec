// The real library on a machine without a usable parallel port.

#include "Exceptions.h"
#include "PortOut.h"

#include <QRegularExpression>
#include <QTest>

#include <cstdint>

class PortOutTest : public QObject {
    Q_OBJECT

private slots:
    void addressWithoutPortIsNotFound_data()
    {
        QTest::addColumn<int32_t>("address");
        QTest::addColumn<QString>("message");
        QTest::newRow("4660") << 4660
                              << "Kein Parallelport an der E/A-Adresse 4660 ($1234) gefunden";
        QTest::newRow("-1") << -1 << "Kein Parallelport an der E/A-Adresse -1 ($FFFFFFFF) gefunden";
    }

    void addressWithoutPortIsNotFound()
    {
        QFETCH(int32_t, address);
        QFETCH(QString, message);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            try {
                PortOut(address, 5);
                QFAIL("PortOut succeeded without a port");
            } catch (const EInOutError& e) {
                QCOMPARE(QString::fromStdString(e.Message()), message);
            }
        }
    }

    // libieee1284 lists 0x378 even where no hardware or no access exists, so
    // any honest failure is fine; a retry must fail the same way, not on a
    // port left half-open by the first attempt.
    void standardAddressFailsHonestly()
    {
        static const QRegularExpression portFailure(QStringLiteral(
            "^Kein Parallelport an der E/A-Adresse 888 \\(\\$378\\) gefunden"
            "(: Kein Treiber meldet einen Port(, und an der Adresse antwortet keiner)?\\. "
            "Abhilfe: die Kernelmodule parport_pc und ppdev laden \\(modprobe "
            "parport_pc ppdev\\))?$"
            "|^Parallelport an der E/A-Adresse 888 \\(\\$378\\) "
            "(konnte nicht (geöffnet|belegt) werden: .+ \\(E1284_[A-Z]+\\)"
            "|erlaubt keinen Zugriff auf die Datenleitungen)$"));
        QString first;
        for (int attempt = 1; attempt <= 2; ++attempt) {
            QString message;
            try {
                PortOut(888, 5);
                QSKIP("This machine has a usable parallel port at 888");
            } catch (const EPrivilege& e) {
                message = QString::fromStdString(e.Message());
                QCOMPARE(message, QStringLiteral("Privilegierte Anweisung"));
            } catch (const EInOutError& e) {
                message = QString::fromStdString(e.Message());
                QVERIFY2(portFailure.match(message).hasMatch(), qPrintable(message));
            }
            if (attempt == 1)
                first = message;
            else
                QCOMPARE(message, first);
        }
    }
};

QTEST_APPLESS_MAIN(PortOutTest)
#include "tst_portout.moc"
