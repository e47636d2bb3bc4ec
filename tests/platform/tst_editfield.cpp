// The edit field: a text of code page bytes, of any length, of which the
// control is handed only what it can show, and at most once a frame.
#include "platform/base/AnsiCodePage.h"
#include "platform/base/NotificationDelivery.h"
#include "platform/forms/Edit.h"

#include <QSignalSpy>
#include <QTest>

class EditFieldTest : public QObject {
    Q_OBJECT

private slots:
    void editFieldCutsAtZeroByte();
    void editFieldComparesFirst();
    void editFieldShowsTheLatestTextWithinAFrame();
    void editFieldHasNoLengthLimit();
    void editFieldHandsTheControlOnlyWhatItCanShow_data();
    void editFieldHandsTheControlOnlyWhatItCanShow();
};

void EditFieldTest::editFieldCutsAtZeroByte()
{
    QWidget owner;
    TEdit edit(&owner);
    edit.SetText(AnsiString("7\0x", 3));
    QVERIFY(edit.Text() == "7");
    edit.SetText("Gr\xfc\xdf"
                 "e");
    edit.Commit();
    QCOMPARE(edit.text(), QString::fromUtf8("Grüße"));
    QVERIFY(edit.Text()
        == "Gr\xfc\xdf"
           "e");
}

void EditFieldTest::editFieldComparesFirst()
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

void EditFieldTest::editFieldShowsTheLatestTextWithinAFrame()
{
    QWidget owner;
    TEdit edit(&owner);
    QSignalSpy changed(&edit, &QLineEdit::textChanged);
    {
        // Texts set while notifications are delivered, as code words are.
        const NotificationDelivery delivery;
        for (const char* text : { "1", "2", "3" })
            edit.SetText(text);
        QVERIFY(edit.Text() == "3");
        QCOMPARE(edit.text(), QString());
    }
    QTRY_COMPARE_WITH_TIMEOUT(edit.text(), QStringLiteral("3"), 1000);
    QCOMPARE(changed.count(), 1);

    // Typing works on the latest text, never on an older one.
    owner.show();
    edit.setFocus();
    {
        const NotificationDelivery delivery;
        edit.SetText("5");
        QVERIFY(edit.Text() == "5");
    }
    QTest::keyClick(&edit, Qt::Key_End);
    QTest::keyClick(&edit, Qt::Key_X);
    QCOMPARE(edit.text(), QStringLiteral("5x"));
    QVERIFY(edit.Text() == "5x");
}

void EditFieldTest::editFieldHasNoLengthLimit()
{
    QWidget owner;
    TEdit edit(&owner);
    const AnsiString longText(100000, '9');
    edit.SetText(longText);
    QCOMPARE(edit.Text().size(), longText.size());

    // The control itself takes more than QLineEdit's 32767 characters, as
    // from a paste, and the field's text is then all of them.
    const QString pasted(40000, u'7');
    edit.clear();
    edit.insert(pasted);
    QCOMPARE(edit.text().size(), pasted.size());
    QCOMPARE(edit.Text().size(), std::size_t(pasted.size()));
}

void EditFieldTest::editFieldHandsTheControlOnlyWhatItCanShow_data()
{
    QTest::addColumn<int>("length");

    QTest::newRow("short") << 5;
    QTest::newRow("as long as the control takes") << int(TEdit::kShownCharacters);
    QTest::newRow("one more") << int(TEdit::kShownCharacters) + 1;
    QTest::newRow("megabytes") << (8 << 20);
}

void EditFieldTest::editFieldHandsTheControlOnlyWhatItCanShow()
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
    QCOMPARE(edit.Text(), UnicodeToAnsi(edit.text()));
    QVERIFY(edit.Text().size() == shown + 1 && edit.Text().back() == '5');
}

QTEST_MAIN(EditFieldTest)
#include "tst_editfield.moc"
