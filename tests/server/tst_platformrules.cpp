/*
 * Checks the platform layer's text and widget rules with QtTest: when a message gets a closing
 * period, how a program title is derived from a path, how fatal exception texts and message-box
 * texts are built and cut, how the ANSI code page converts to and from Unicode, how socket error
 * texts read, and how the TEdit field stores, compares and shows its text. Several checks are
 * data-driven: each _data slot adds columns and rows, and QTest runs the slot of the same name
 * once per row. The edit-field test that uses NotificationWindow starts the socket layer first and
 * cleans it up at its end.
 */
#include "AnsiCodePage.h"
#include "Application.h"
#include "Controls.h"
#include "NotificationWindow.h"
#include "SocketLayer.h"
#include "SystemError.h"

#include <QSignalSpy>
#include <QtTest>

#include <cerrno>

class PlatformRulesTest : public QObject {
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
    void codePageRoundTripsEveryByte();
    void codePageMapsLikeWindows();
    void socketErrorTexts();
    void editFieldCutsAtZeroByte();
    void editFieldComparesFirst();
    void editFieldShowsTheLatestTextWithinAFrame();
    void editFieldHasNoLengthLimit();
    void editFieldHandsTheControlOnlyWhatItCanShow_data();
    void editFieldHandsTheControlOnlyWhatItCanShow();
};

// Rows pin the period rule: a message ending in a letter, digit, umlaut or slash gets a period,
// one ending in an apostrophe, closing parenthesis, blank, period or hyphen is kept, and an empty
// one stays empty. Slash (47) and hyphen (45) lie on either side of the period (46), so these two
// rows show where the boundary falls.
void PlatformRulesTest::periodRule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    QTest::newRow("letter") << "Fehler" << "Fehler.";
    QTest::newRow("digit") << "Asynchroner Socket-Fehler 104" << "Asynchroner Socket-Fehler 104.";
    QTest::newRow("slash, code 47") << "a/" << "a/.";
    QTest::newRow("apostrophe") << "'x' ist kein gültiger Integerwert'" << "'x' ist kein gültiger Integerwert'";
    QTest::newRow("closing parenthesis") << "(x)" << "(x)";
    QTest::newRow("blank") << "x " << "x ";
    QTest::newRow("period") << "x." << "x.";
    QTest::newRow("hyphen, code 45") << "x-" << "x-";
    QTest::newRow("umlaut") << QString::fromUtf8("Fehlerü") << QString::fromUtf8("Fehlerü.");
    QTest::newRow("empty") << "" << "";
}

void PlatformRulesTest::periodRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    // toStdString gives UTF-8, so the umlaut row reaches MessageWithPeriod with a non-ASCII last
    // byte, and the expected period shows such a byte counts like a letter.
    QCOMPARE(QString::fromStdString(MessageWithPeriod(message.toStdString())), shown);
}

// Expected titles: the part after the last slash, cut at its first period, lower-cased except for
// the first letter, which keeps its case; "/bin/lPt-TOOL" keeps l and lowers the rest to
// "lpt-tool", and a name starting with a period gives an empty title.
void PlatformRulesTest::applicationTitle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");

    QTest::newRow("plain") << "/opt/lpt/Server" << "Server";
    QTest::newRow("upper case with extension") << "C/SERVER.EXE" << "Server";
    QTest::newRow("first period cuts") << "/x/My.Prog.bin" << "My";
    QTest::newRow("first letter kept") << "client" << "client";
    QTest::newRow("mixed") << "/bin/lPt-TOOL" << "lpt-tool";
    QTest::newRow("leading period") << "/bin/.hidden" << "";
}

void PlatformRulesTest::applicationTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitleFromPath(path), title);
}

// Unlike MessageWithPeriod, which leaves a text ending in an apostrophe alone, the first expected
// text gets a period after the closing apostrophe; the second shows that a message already ending
// in a period gets no second one.
void PlatformRulesTest::fatalExceptionText()
{
    // A fixed address so the expected text can spell it out: 0x4a1b2c is printed as 16 upper-case
    // hex digits, 00000000004A1B2C.
    const void* address = reinterpret_cast<const void*>(quintptr(0x4a1b2c));
    QCOMPARE(FatalExceptionText("ESocketError", "Server", address, "Windows-Socket-Fehler: x (24), auf API 'WSAStartup'"),
        QStringLiteral("Exception ESocketError in Modul Server bei 00000000004A1B2C.\n"
                       "Windows-Socket-Fehler: x (24), auf API 'WSAStartup'."));
    QCOMPARE(FatalExceptionText("Exception", "Client", address, "Schluss."),
        QStringLiteral("Exception Exception in Modul Client bei 00000000004A1B2C.\nSchluss."));
}

void PlatformRulesTest::boxTextKeepsStartAndEndOfLongMessages()
{
    const std::string shortMessage = "'12abc' ist kein gültiger Integerwert.";
    // A message within the limit comes back unchanged.
    QCOMPARE(BoxText(shortMessage), QString::fromStdString(shortMessage));
    // A quoted mebibyte of x's before the tail: BoxText must stay within kMaxBoxTextLength yet
    // keep both the start and the whole ending around the " … " separator.
    const std::string longMessage = "'" + std::string(1 << 20, 'x') + "5' ist kein gültiger Integerwert.";
    const QString shown = BoxText(longMessage);
    QVERIFY(shown.size() <= kMaxBoxTextLength);
    QVERIFY(shown.startsWith("'xxxx"));
    QVERIFY(shown.endsWith("x5' ist kein gültiger Integerwert."));
    QVERIFY(shown.contains(QStringLiteral(" … ")));
}

void PlatformRulesTest::boxTextCutsAsIfDecodedWhole_data()
{
    QTest::addColumn<QString>("message");

    // Characters of one to four UTF-8 bytes, around the lengths at which
    // the box stops decoding the whole message.
    const auto repeated = [](const char* utf8, int count) { return QString::fromUtf8(utf8).repeated(count); };
    QTest::newRow("ASCII, as long as the box") << repeated("x", kMaxBoxTextLength);
    QTest::newRow("ASCII, one more") << repeated("x", kMaxBoxTextLength + 1);
    QTest::newRow("ASCII, all bytes decoded") << repeated("x", 4 * kMaxBoxTextLength);
    QTest::newRow("ASCII, one byte more") << repeated("x", 4 * kMaxBoxTextLength + 1);
    // Euro signs take three UTF-8 bytes each, so this row's byte length lands just around 4 *
    // kMaxBoxTextLength while its character count stays far smaller.
    QTest::newRow("euro signs, one byte more") << repeated("x", 2) + repeated("€", 4 * kMaxBoxTextLength / 3);
    QTest::newRow("two-byte umlauts") << repeated("ü", 5000);
    QTest::newRow("three-byte euro signs") << repeated("€", 5000);
    QTest::newRow("four-byte pairs") << repeated("😀", 5000);
    QTest::newRow("euro signs at the cut") << repeated("x", 3201) + repeated("€", 400) + repeated("y", 7) + repeated("€", 400);
    QTest::newRow("pairs at the cut") << repeated("x", 3187) + repeated("😀", 300) + repeated("y", 3) + repeated("😀", 300);
    // Over four million digits inside the usual rejection text, as a huge code word would produce.
    QTest::newRow("code word of megabytes") << "'" + repeated("9", 1 << 22) + "' ist kein gültiger Integerwert.";
}

void PlatformRulesTest::boxTextCutsAsIfDecodedWhole()
{
    QFETCH(QString, message);
    constexpr int kTail = 200;
    // The expected cut counts UTF-16 units of the whole decoded message: kMaxBoxTextLength - kTail
    // - 3 units from the start, the three-unit " … ", then the last kTail units, so a cut text is
    // exactly kMaxBoxTextLength long. A four-byte character counts as two units here.
    const QString expected = message.size() <= kMaxBoxTextLength
        ? message
        : message.left(kMaxBoxTextLength - kTail - 3) + QStringLiteral(" … ") + message.right(kTail);
    // BoxText takes bytes; the comparison checks that cutting the byte string gives the same as
    // decoding it whole and then cutting.
    QCOMPARE(BoxText(message.toStdString()), expected);
}

void PlatformRulesTest::codePageRoundTripsEveryByte()
{
    AnsiString all;
    // All 256 byte values, zero included.
    for (int byte = 0; byte < 256; ++byte)
        all.push_back(static_cast<char>(byte));
    const QString unicode = AnsiToUnicode(all);
    // Each byte must decode to exactly one UTF-16 unit and encode back to the same byte, so no two
    // bytes share a character.
    QCOMPARE(unicode.size(), 256);
    QVERIFY(UnicodeToAnsi(unicode) == all);
}

void PlatformRulesTest::codePageMapsLikeWindows()
{
    QCOMPARE(AnsiToUnicode("\x80\xe4\x9f\x81"), QString::fromUtf8("€äŸ\u0081"));
    QVERIFY(UnicodeToAnsi(QString::fromUtf8("Grüße € 日本 😀")) == "Gr\xfc\xdf" "e \x80 ?? ?");
}

void PlatformRulesTest::socketErrorTexts()
{
    const std::string reset = SystemErrorText(ECONNRESET);
    QVERIFY(!reset.empty());
    // The bare system text has no trailing period or blank, so it can be embedded before " (104)".
    QVERIFY(reset.back() != '.' && reset.back() != ' ');
    // 104 is ECONNRESET's value where this runs; the expected message has no closing period, which
    // is added only where a text is shown.
    QCOMPARE(QString::fromStdString(SocketApiError(ECONNRESET, "recv").Message()),
        QStringLiteral("Windows-Socket-Fehler: %1 (104), auf API 'recv'").arg(QString::fromStdString(reset)));
    // An unknown code gives an empty text, not a generic one.
    QCOMPARE(SystemErrorText(987654), std::string());
    QCOMPARE(QString::fromStdString(AsyncSocketError(104).Message()), QStringLiteral("Asynchroner Socket-Fehler 104"));
    QVERIFY(!SystemErrorText(-2).empty()); // a resolver code
}

void PlatformRulesTest::editFieldCutsAtZeroByte()
{
    QWidget owner;
    TEdit edit(&owner);
    // The stored text ends at the zero byte: only "7" is kept.
    edit.SetText(AnsiString("7\0x", 3));
    QVERIFY(edit.Text() == "7");
    edit.SetText("Gr\xfc\xdf" "e");
    // Commit hands the pending text to the Qt control, decoded from the code page, while Text()
    // keeps the ANSI bytes.
    edit.Commit();
    QCOMPARE(edit.text(), QString::fromUtf8("Grüße"));
    QVERIFY(edit.Text() == "Gr\xfc\xdf" "e");
}

// Setting the same text again and committing emits no textChanged; only a different text emits
// one.
void PlatformRulesTest::editFieldComparesFirst()
{
    QWidget owner;
    TEdit edit(&owner);
    edit.SetText("5");
    edit.Commit();
    QSignalSpy changed(&edit, &QLineEdit::textChanged);
    edit.SetText("5");
    edit.Commit();
    QCOMPARE(changed.count(), 0);
    edit.SetText("6");
    edit.Commit();
    QCOMPARE(changed.count(), 1);
}

// A text set inside a notification handler does not reach the Qt control during that handler:
// Text() already gives the latest, the control still shows the empty text, and afterwards it gets
// only the last of the three, with one textChanged.
void PlatformRulesTest::editFieldShowsTheLatestTextWithinAFrame()
{
    QWidget owner;
    TEdit edit(&owner);
    QSignalSpy changed(&edit, &QLineEdit::textChanged);
    // Started before the first NotificationWindow is made and cleaned up at the end of the test.
    SocketLayer::Startup();
    bool delivered = false;
    QString shownMeanwhile;
    {
        // Texts set while notifications are delivered, as code words are.
        NotificationWindow window([&](unsigned, int) {
            for (const char* text : { "1", "2", "3" })
                edit.SetText(text);
            delivered = edit.Text() == "3";
            shownMeanwhile = edit.text();
        });
        window.Post(kReleaseMessage);
        // QTRY_VERIFY runs the event loop until the posted message has reached the handler.
        QTRY_VERIFY(delivered);
    }
    QCOMPARE(shownMeanwhile, QString());
    QTRY_COMPARE_WITH_TIMEOUT(edit.text(), QStringLiteral("3"), 1000);
    QCOMPARE(changed.count(), 1);

    // Typing works on the latest text, never on an older one.
    owner.show();
    edit.setFocus();
    {
        NotificationWindow window([&](unsigned, int) { edit.SetText("5"); });
        window.Post(kReleaseMessage);
        // Only Text() is awaited here, not the control's text; the typed x must still land after
        // "5", so typing never works on an older text.
        QTRY_VERIFY(edit.Text() == "5");
    }
    QTest::keyClick(&edit, Qt::Key_End);
    QTest::keyClick(&edit, Qt::Key_X);
    QCOMPARE(edit.text(), QStringLiteral("5x"));
    QVERIFY(edit.Text() == "5x");
    SocketLayer::Cleanup();
}

void PlatformRulesTest::editFieldHasNoLengthLimit()
{
    QWidget owner;
    TEdit edit(&owner);
    // 100000 bytes go in and must come back whole through Text().
    const AnsiString longText(100000, '9');
    edit.SetText(longText);
    QCOMPARE(edit.Text().size(), longText.size());
}

void PlatformRulesTest::editFieldHandsTheControlOnlyWhatItCanShow_data()
{
    QTest::addColumn<int>("length");

    QTest::newRow("short") << 5;
    QTest::newRow("as long as the control takes") << int(TEdit::kShownCharacters);
    // One more than the control takes, so exactly the first byte must be left out of the control.
    QTest::newRow("one more") << int(TEdit::kShownCharacters) + 1;
    QTest::newRow("megabytes") << (8 << 20);
}

// The control gets only the last kShownCharacters bytes of a longer text, with the cursor at its
// end, while Text() keeps all of it.
void PlatformRulesTest::editFieldHandsTheControlOnlyWhatItCanShow()
{
    QFETCH(int, length);
    // Every byte but zero, so that a cut in the wrong place shows.
    AnsiString text(std::size_t(length), '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = char(1 + i % 255);
    QWidget owner;
    TEdit edit(&owner);
    owner.show();
    edit.SetText(text);
    QVERIFY(edit.Text() == text);
    const std::size_t shown = std::min(text.size(), TEdit::kShownCharacters);
    // For a length of kShownCharacters + 1 the control shows the text from its second byte on; for
    // 5 it shows all five.
    QCOMPARE(edit.text(), AnsiToUnicode(std::string_view(text).substr(text.size() - shown)));
    // Where the cursor is, as after the whole text: at its end.
    QCOMPARE(edit.cursorPosition(), int(shown));

    // The same text again leaves the control alone.
    QSignalSpy changed(&edit, &QLineEdit::textChanged);
    edit.SetText(text);
    QCOMPARE(changed.count(), 0);

    // Once the user edits, the control's text is the field's text.
    edit.setFocus();
    QTest::keyClick(&edit, Qt::Key_End);
    QTest::keyClick(&edit, Qt::Key_5);
    // After a key press the field's text becomes what the control holds: the shown tail plus the
    // typed 5, so a longer text's hidden head is gone.
    QCOMPARE(edit.Text(), UnicodeToAnsi(edit.text()));
    QVERIFY(edit.Text().size() == shown + 1 && edit.Text().back() == '5');
}

QTEST_MAIN(PlatformRulesTest)
#include "tst_platformrules.moc"
