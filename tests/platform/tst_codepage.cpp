// Code page 1252 both ways, as Windows maps it.
#include "platform/base/AnsiCodePage.h"

#include <QTest>

class CodePageTest : public QObject {
    Q_OBJECT

private slots:
    void codePageRoundTripsEveryByte();
    void codePageMapsLikeWindows();
};

void CodePageTest::codePageRoundTripsEveryByte()
{
    // Every byte from 0 to 255, the zero byte included, in order.
    AnsiString all;
    for (int byte = 0; byte < 256; ++byte)
        all.push_back(static_cast<char>(byte));
    const QString unicode = AnsiToUnicode(all);
    // Each byte decodes to exactly one UTF-16 unit.
    QCOMPARE(unicode.size(), 256);
    QVERIFY(UnicodeToAnsi(unicode) == all);
}

void CodePageTest::codePageMapsLikeWindows()
{
    QCOMPARE(AnsiToUnicode("\x80\xe4\x9f\x81"), QString::fromUtf8("€äŸ\u0081"));
    // Characters outside the code page become '?'. The two-unit emoji becomes a single '?'.
    QVERIFY(UnicodeToAnsi(QString::fromUtf8("Grüße € 日本 😀"))
        == "Gr\xfc\xdf"
           "e \x80 ?? ?");
}

QTEST_GUILESS_MAIN(CodePageTest)
#include "tst_codepage.moc"
