// Qt's own texts are German whatever the locale, while the system's texts
// follow it. Run once under a German and once under the C locale.
#include "platform/forms/Edit.h"
#include "platform/sockets/SystemError.h"
#include "tests/support/TestMain.h"

#include <QMenu>
#include <QTest>

#include <cerrno>

class QtTextsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void editFieldContextMenuIsGerman();
    void systemTextsFollowTheLocale();

private:
    QString m_locale;
};

void QtTextsTest::initTestCase()
{
    // Only the two locales the test is registered for, so that a run in
    // some other one cannot pass by accident.
    m_locale = QLocale::system().name();
    QVERIFY2(m_locale == "de_DE" || m_locale == "C", qPrintable(m_locale));
}

void QtTextsTest::editFieldContextMenuIsGerman()
{
    QWidget window;
    TEdit edit(&window);
    edit.setText("abc");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QPoint at(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, edit.mapToGlobal(at));
    QApplication::sendEvent(&edit, &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    // "text\tshortcut"; which key redoes depends on the platform.
    QStringList texts;
    QStringList keys;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        const QStringList parts = action->text().split('\t');
        texts << parts.first();
        if (parts.size() > 1)
            keys << parts.last();
    }
    menu->close();
    QCOMPARE(texts,
        (QStringList {
            QString::fromUtf8("&Rückgängig"),
            QString::fromUtf8("Wieder&herstellen"),
            QString::fromUtf8("&Ausschneiden"),
            QString::fromUtf8("&Kopieren"),
            QString::fromUtf8("Einf&ügen"),
            QString::fromUtf8("Löschen"),
            QString::fromUtf8("Alles auswählen"),
        }));
    QCOMPARE(keys.size(), 6);
    for (const QString& key : keys)
        QVERIFY2(key.startsWith("Strg+"), qPrintable(key));
}

void QtTextsTest::systemTextsFollowTheLocale()
{
    const QString expected
        = m_locale == "de_DE" ? "Verbindungsaufbau abgelehnt" : "Connection refused";
    QCOMPARE(QString::fromStdString(SystemErrorText(ECONNREFUSED)), expected);
}

LPT_APPLICATION_TEST_MAIN(QtTextsTest)

#include "tst_qttexts.moc"
