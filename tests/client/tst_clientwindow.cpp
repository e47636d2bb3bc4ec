// The client window as it opens, in this process: its layout, its defaults
// and the way the keyboard moves through it. Nothing here connects.
#include "client/Client_lpt.h"
#include "tests/support/ClientWindowFixture.h"
#include "tests/support/TestMain.h"

#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>

class ClientWindowTest : public ClientWindowFixture {
    Q_OBJECT

private slots:
    void windowAsLaidOut();
    void focusStartsInTheAddressFieldAndTabsAround();
};

void ClientWindowTest::windowAsLaidOut()
{
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Client LPT"));
    const Qt::WindowFlags flags = m_form->windowFlags();
    // A window of the normal kind, which window managers focus and list;
    // only its buttons and its fixed size are the tool window's.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(m_form->minimumSize(), QSize(145, 189));
    QCOMPARE(m_form->maximumSize(), QSize(145, 189));
    QCOMPARE(m_form->size(), QSize(145, 189));
    QCOMPARE(m_form->pos(), QPoint(192, 107));

    struct Control {
        const char* name;
        QRect bounds; // labels size themselves: only their place counts
        QString text;
    };
    const Control controls[] = {
        { "Label1", { 8, 16, 0, 0 }, QStringLiteral("IP Adresse Hier eintragen") },
        { "Label2", { 8, 112, 0, 0 }, QStringLiteral("Codeword eingeben") },
        { "ed_ip", { 8, 40, 121, 21 }, QString() },
        { "Btn_Senden", { 8, 72, 121, 25 }, QStringLiteral("IP Übernehmen") },
        { "ed_eingabe", { 8, 128, 121, 21 }, QString() },
        { "Button1", { 8, 152, 121, 25 }, QStringLiteral("Senden") },
    };
    for (const Control& control : controls) {
        auto* widget = m_form->findChild<QWidget*>(QString::fromLatin1(control.name));
        QVERIFY2(widget, control.name);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            QCOMPARE(label->pos(), control.bounds.topLeft());
            QCOMPARE(label->text(), control.text);
            QVERIFY(label->focusPolicy() == Qt::NoFocus);
        } else {
            QCOMPARE(widget->geometry(), control.bounds);
        }
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QCOMPARE(button->text(), control.text);
            QVERIFY(!button->isDefault() && !button->autoDefault());
        }
    }

    // The default address: a private IPv4 network, dotted-decimal.
    const AnsiString address = m_form->ed_ip->Text();
    in_addr parsed {};
    QVERIFY(inet_pton(AF_INET, address.c_str(), &parsed) == 1);
    const quint32 host = ntohl(parsed.s_addr);
    QVERIFY((host >> 24) == 10 || (host >> 20) == 0xAC1 || (host >> 16) == 0xC0A8);
    QVERIFY(m_form->ed_eingabe->Text().empty());
    QVERIFY(m_form->ed_ip->echoMode() == QLineEdit::Normal);

    QCOMPARE(m_form->Client->parent(), m_form);
    QVERIFY(!m_form->Client->Active());
    QCOMPARE(m_form->Client->Port(), 0);
    QVERIFY(m_form->Client->Host().empty());
    QCOMPARE(m_form->Client->Socket().SocketHandle(), -1);
}

void ClientWindowTest::focusStartsInTheAddressFieldAndTabsAround()
{
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form));
    QCOMPARE(QApplication::focusWidget(), m_form->ed_ip);
    const QWidget* chain[]
        = { m_form->Btn_Senden, m_form->ed_eingabe, m_form->Button1, m_form->ed_ip };
    for (const QWidget* next : chain) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    // Enter is no shortcut for a button: with an empty address it would say
    // so. A button's click by key is pressed at once and released later.
    m_form->ed_ip->clear();
    QSignalSpy takeOver(m_form->Btn_Senden, &QPushButton::pressed);
    QSignalSpy send(m_form->Button1, &QPushButton::pressed);
    QTest::keyClick(m_form->ed_ip, Qt::Key_Return);
    QTest::keyClick(m_form->ed_ip, Qt::Key_Escape);
    QCOMPARE(takeOver.count() + send.count(), 0);
    QVERIFY(m_boxes->shown().isEmpty());
    QCOMPARE(m_form->Client->Socket().SocketHandle(), -1);
}

LPT_APPLICATION_TEST_MAIN(ClientWindowTest)

#include "tst_clientwindow.moc"
