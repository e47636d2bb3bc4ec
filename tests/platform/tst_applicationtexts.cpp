// How the application turns a message into what a box shows: the closing
// period, the title taken from the program's path, the text of a fatal
// exception, and the cut of a message too long for a box.
#include "platform/forms/ApplicationTexts.h"
#include "platform/forms/MessageText.h"

#include <QTest>

class ApplicationTextsTest : public QObject {
    Q_OBJECT

private slots:
    void periodRule_data();
    void periodRule();
    void applicationTitle_data();
    void applicationTitle();
    void fatalExceptionText();
    void boxTextKeepsStartAndEndOfLongMessages();
    void boxTextCutsAsIfDecodedWhole_data();
    void boxTextCutsAsIfDecodedWhole();
};

void ApplicationTextsTest::periodRule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    QTest::newRow("letter") << "Fehler"
                            << "Fehler.";
    QTest::newRow("digit") << "Asynchroner Socket-Fehler 104"
                           << "Asynchroner Socket-Fehler 104.";
    // The slash (code 47) and the hyphen (code 45) sit on either side of the period's code, 46.
    // Only the slash gets a period.
    QTest::newRow("slash, code 47") << "a/"
                                    << "a/.";
    QTest::newRow("apostrophe") << "'x' ist kein gültiger Integerwert'"
                                << "'x' ist kein gültiger Integerwert'";
    QTest::newRow("closing parenthesis") << "(x)"
                                         << "(x)";
    QTest::newRow("blank") << "x "
                           << "x ";
    QTest::newRow("period") << "x."
                            << "x.";
    QTest::newRow("hyphen, code 45") << "x-"
                                     << "x-";
    QTest::newRow("umlaut") << QString::fromUtf8("Fehlerü") << QString::fromUtf8("Fehlerü.");
    // An empty message gets no period at all, so the box shows nothing.
    QTest::newRow("empty") << ""
                           << "";
}

void ApplicationTextsTest::periodRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(MessageWithPeriod(message.toStdString())), shown);
}

void ApplicationTextsTest::applicationTitle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");

    // The title is the last path part up to its first period. Its first letter stays as it is and
    // the rest is lowercased, so "C/SERVER.EXE" gives "SERVER", then "Server".
    QTest::newRow("plain") << "/opt/lpt/Server"
                           << "Server";
    QTest::newRow("upper case with extension") << "C/SERVER.EXE"
                                               << "Server";
    QTest::newRow("first period cuts") << "/x/My.Prog.bin"
                                       << "My";
    QTest::newRow("first letter kept") << "client"
                                       << "client";
    QTest::newRow("mixed") << "/bin/lPt-TOOL"
                           << "lpt-tool";
    // A name that starts with a period is cut at once, which leaves an empty title.
    QTest::newRow("leading period") << "/bin/.hidden"
                                    << "";
}

void ApplicationTextsTest::applicationTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitleFromPath(path), title);
}

void ApplicationTextsTest::fatalExceptionText()
{
    // The address is printed as sixteen uppercase hex digits, padded with zeros.
    const void* address = reinterpret_cast<const void*>(quintptr(0x4a1b2c));
    // The closing period of the message follows the same rule as periodRule.
    QCOMPARE(FatalExceptionText("ESocketError", "Server", address,
                 "Windows-Socket-Fehler: x (24), auf API 'WSAStartup'"),
        QStringLiteral("Exception ESocketError in Modul Server bei 00000000004A1B2C.\n"
                       "Windows-Socket-Fehler: x (24), auf API 'WSAStartup'."));
    // "Schluss." already ends in a period, so no second one is added.
    QCOMPARE(FatalExceptionText("Exception", "Client", address, "Schluss."),
        QStringLiteral("Exception Exception in Modul Client bei 00000000004A1B2C.\nSchluss."));
}

void ApplicationTextsTest::boxTextKeepsStartAndEndOfLongMessages()
{
    const std::string shortMessage = "'12abc' ist kein gültiger Integerwert.";
    QCOMPARE(BoxText(shortMessage), QString::fromStdString(shortMessage));
    // This is a megabyte word, so only its start and its end can fit in the box.
    const std::string longMessage
        = "'" + std::string(1 << 20, 'x') + "5' ist kein gültiger Integerwert.";
    const QString shown = BoxText(longMessage);
    QVERIFY(shown.size() <= kMaxBoxTextLength);
    QVERIFY(shown.startsWith("'xxxx"));
    QVERIFY(shown.endsWith("x5' ist kein gültiger Integerwert."));
    // The blank, ellipsis, blank marker joins the kept start to the kept end.
    QVERIFY(shown.contains(QStringLiteral(" … ")));
}

void ApplicationTextsTest::boxTextCutsAsIfDecodedWhole_data()
{
    QTest::addColumn<QString>("message");

    // Characters of one to four UTF-8 bytes, around the lengths at which
    // the box stops decoding the whole message.
    const auto repeated
        = [](const char* utf8, int count) { return QString::fromUtf8(utf8).repeated(count); };
    // The four ASCII rows sit on each side of the box length and of four times it.
    QTest::newRow("ASCII, as long as the box") << repeated("x", kMaxBoxTextLength);
    QTest::newRow("ASCII, one more") << repeated("x", kMaxBoxTextLength + 1);
    QTest::newRow("ASCII, all bytes decoded") << repeated("x", 4 * kMaxBoxTextLength);
    QTest::newRow("ASCII, one byte more") << repeated("x", 4 * kMaxBoxTextLength + 1);
    // Two ASCII bytes shift the three-byte euro signs, so the byte total lands between four times
    // the box length and two bytes past it.
    QTest::newRow("euro signs, one byte more")
        << repeated("x", 2) + repeated("€", 4 * kMaxBoxTextLength / 3);
    QTest::newRow("two-byte umlauts") << repeated("ü", 5000);
    QTest::newRow("three-byte euro signs") << repeated("€", 5000);
    // Each emoji is a surrogate pair, so this row has 10000 UTF-16 units, and a cut may split a
    // pair.
    QTest::newRow("four-byte pairs") << repeated("😀", 5000);
    QTest::newRow("euro signs at the cut")
        << repeated("x", 3201) + repeated("€", 400) + repeated("y", 7) + repeated("€", 400);
    QTest::newRow("pairs at the cut")
        << repeated("x", 3187) + repeated("😀", 300) + repeated("y", 3) + repeated("😀", 300);
    // This row has four mebibytes of digits in one word, with the usual ending kept.
    QTest::newRow("code word of megabytes")
        << "'" + repeated("9", 1 << 22) + "' ist kein gültiger Integerwert.";
}

void ApplicationTextsTest::boxTextCutsAsIfDecodedWhole()
{
    QFETCH(QString, message);
    constexpr int kTail = 200;
    // A long message shows kMaxBoxTextLength - 203 units, then the three-character marker, then
    // the last 200 units, which adds up to exactly kMaxBoxTextLength. The counts are in UTF-16
    // units, as if the whole message were decoded first.
    const QString expected = message.size() <= kMaxBoxTextLength
        ? message
        : message.left(kMaxBoxTextLength - kTail - 3) + QStringLiteral(" … ")
            + message.right(kTail);
    // The encoding back to UTF-8 gives BoxText the same bytes it would get from the program.
    QCOMPARE(BoxText(message.toStdString()), expected);
}

QTEST_MAIN(ApplicationTextsTest)
#include "tst_applicationtexts.moc"
