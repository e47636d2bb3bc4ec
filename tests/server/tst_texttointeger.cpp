/*
 * Checks TextToInteger alone: accepted rows give a text and the qint32 it must return, rejected
 * rows give a text and the message of the EConvertError it must throw. The #error guard stops the
 * build if this test is compiled against Qt's GUI or widgets libraries, and QTEST_APPLESS_MAIN
 * runs it without an application object.
 */
#include "platform/base/Exceptions.h"
#include "server/codeword/TextToInteger.h"

#include <QTest>

// The conversion is tested alone: no form, no port library, no Qt GUI.
#if defined(QT_WIDGETS_LIB) || defined(QT_GUI_LIB)
#error "tst_texttointeger links the conversion's core library only"
#endif

class TextToIntegerTest : public QObject {
    Q_OBJECT

private slots:
    void accepted_data();
    void accepted();
    void rejected_data();
    void rejected();
};

// Accepted forms as tested: leading blanks but no tabs, one sign for decimal only, hex after "$",
// "0x" or "x" in either case without a sign, leading zeros, and the full 32-bit range.
void TextToIntegerTest::accepted_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint32>("value");

    QTest::newRow("5") << QByteArray("5") << 5;
    QTest::newRow("leading blank") << QByteArray(" 42") << 42;
    QTest::newRow("many blanks") << QByteArray("    7") << 7;
    QTest::newRow("-1") << QByteArray("-1") << -1;
    QTest::newRow("256, not cut to 8 bits") << QByteArray("256") << 256;
    QTest::newRow("+7") << QByteArray("+7") << 7;
    QTest::newRow("007") << QByteArray("007") << 7;
    QTest::newRow("0") << QByteArray("0") << 0;
    QTest::newRow("-0") << QByteArray("-0") << 0;
    QTest::newRow("max") << QByteArray("2147483647") << 2147483647;
    QTest::newRow("min") << QByteArray("-2147483648") << qint32(-2147483647 - 1);
    QTest::newRow("leading zeros before max") << QByteArray("0002147483647") << 2147483647;
    QTest::newRow("$FF") << QByteArray("$FF") << 255;
    QTest::newRow("0xff") << QByteArray("0xff") << 255;
    QTest::newRow("x1F") << QByteArray("x1F") << 31;
    QTest::newRow("X1f") << QByteArray("X1f") << 31;
    QTest::newRow("0X10") << QByteArray("0X10") << 16;
    QTest::newRow("$7FFFFFFF") << QByteArray("$7FFFFFFF") << 2147483647;
    // Eight hex digits fill 32 bits and wrap into the signed range: $80000000 is the lowest qint32
    // and $FFFFFFFF is -1.
    QTest::newRow("$80000000") << QByteArray("$80000000") << qint32(-2147483647 - 1);
    QTest::newRow("$FFFFFFFF") << QByteArray("$FFFFFFFF") << -1;
    QTest::newRow("hex leading zeros") << QByteArray("$0000000000FF") << 255;
    QTest::newRow("blank then hex") << QByteArray("  $10") << 16;
}

void TextToIntegerTest::accepted()
{
    QFETCH(QByteArray, text);
    QFETCH(qint32, value);
    QCOMPARE(TextToInteger(text.toStdString()), value);
}

// Each message quotes the text unchanged between apostrophes, with no closing period.
void TextToIntegerTest::rejected_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");

    const auto row = [](const char* name, QByteArray text, const QString& quoted) {
        QTest::newRow(name) << text
                            << QStringLiteral("'%1' ist kein gültiger Integerwert").arg(quoted);
    };
    row("empty", "", "");
    row("only blanks", "   ", "   ");
    row("trailing blank", "42 ", "42 ");
    row("tab before digits", "\t5", "\t5");
    row("2147483648", "2147483648", "2147483648");
    row("-2147483649", "-2147483649", "-2147483649");
    // Eleven digits overflow 32 bits partway through reading, which must still be caught.
    row("overflow on the way", "99999999999", "99999999999");
    row("nine hex digits", "$100000000", "$100000000");
    row("sign before hex", "-$10", "-$10");
    row("plus before 0x", "+0x10", "+0x10");
    row("0x alone", "0x", "0x");
    row("$ alone", "$", "$");
    row("- alone", "-", "-");
    row("+ alone", "+", "+");
    row("1.5", "1.5", "1.5");
    row("1,5", "1,5", "1,5");
    row("12abc", "12abc", "12abc");
    row("minus blank 5", "- 5", "- 5");
    row("bad hex digit", "$FG", "$FG");
    // Only a single leading zero before x makes a hex prefix.
    row("double zero x", "00x1", "00x1");
    // The text must be copied into the message, not used as a format.
    row("percent copied literally", "%d", "%d");
    row("umlaut in code page 1252", "\xe4", QString::fromUtf8("ä"));
}

void TextToIntegerTest::rejected()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    try {
        TextToInteger(text.toStdString());
        // Reached only if no exception was thrown; an exception of another type leaves the slot
        // and fails the test too.
        QFAIL("accepted an invalid text");
    } catch (const EConvertError& error) {
        QCOMPARE(QString::fromStdString(error.Message()), message);
    }
}

QTEST_APPLESS_MAIN(TextToIntegerTest)
#include "tst_texttointeger.moc"
