// A message box shows every character of its message within its width and
// within the screen, while its text, and what a copy of it gives, stay the
// message itself.
#include "Application.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QLabel>
#include <QScreen>
#include <QtTest>

#include "support/MessageBoxWatcher.h"

namespace {

struct Seen {
    QString text;
    QString copied;
    bool labelHidden = false;
    QList<MessageBoxTextView::Line> lines;
    QRect view;
    int neededHeight = 0;
    QRect box;
    QRect frame;
};

Seen Inspect(QMessageBox& box)
{
    Seen seen;
    seen.text = box.text();
    const auto* label = box.findChild<QLabel*>("qt_msgbox_label");
    seen.labelHidden = label && !label->isVisible();
    if (auto* view = box.findChild<MessageBoxTextView*>(); view && view->isVisible()) {
        // What a user gets who selects the whole text and copies it.
        QApplication::clipboard()->clear();
        view->selectAll();
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        seen.copied = QApplication::clipboard()->text();
        seen.lines = view->Lines();
        seen.view = view->geometry();
        seen.neededHeight = view->heightForWidth(view->width());
    }
    seen.box = box.rect();
    seen.frame = box.frameGeometry();
    return seen;
}

} // namespace

class MessageBoxTextTest : public QObject {
    Q_OBJECT

private slots:
    void wholeMessageWithinTheBox_data();
    void wholeMessageWithinTheBox();
    void returnStillPressesOkAfterAClickIntoTheText();
};

void MessageBoxTextTest::wholeMessageWithinTheBox_data()
{
    QTest::addColumn<QString>("message");
    const QString notANumber = QString::fromUtf8("' ist kein gültiger Integerwert");

    QTest::newRow("short") << "'abc" + notANumber;
    QTest::newRow("words") << QString::fromUtf8(
        "Windows-Socket-Fehler: Die Verbindung wurde vom Kommunikationspartner zurückgesetzt, "
        "und zwar ganz und gar unerwartet mitten in der Übertragung (104), auf API 'recv'");
    QTest::newRow("long word") << "'" + QString(150, '7') + notANumber;
    QTest::newRow("long word with blanks")
        << "'" + QString(40, ' ') + QString(300, 'x') + QString(40, ' ') + notANumber;
    QTest::newRow("very long word, cut") << "'" + QString(5000, '1') + notANumber;
    QTest::newRow("lines") << "Exception ESocketError in Modul Server bei 0000000000000000.\n'"
            + QString(200, 'W') + notANumber;
}

void MessageBoxTextTest::wholeMessageWithinTheBox()
{
    QFETCH(QString, message);
    MessageBoxWatcher watcher;
    Seen seen;
    watcher.onOpen = [&seen](QMessageBox& box) {
        seen = Inspect(box);
        MessageBoxWatcher::Close(box);
    };
    Application->ShowException(message.toStdString());
    QCOMPARE(watcher.shown().size(), 1);

    const QString shown = BoxText(MessageWithPeriod(message.toStdString()));
    QCOMPARE(seen.text, shown);
    QCOMPARE(seen.copied, shown);
    QVERIFY(seen.labelHidden);

    // Every character on some line, every line within the view, the view
    // tall enough for all of them and inside the box, the box on the screen.
    QVERIFY(!seen.lines.isEmpty());
    QString joined;
    for (const auto& line : seen.lines) {
        joined += line.text;
        QVERIFY2(line.width <= seen.view.width(),
            qPrintable(QString("%1 px wide in %2: %3")
                           .arg(line.width)
                           .arg(seen.view.width())
                           .arg(line.text)));
    }
    QCOMPARE(joined, QString(shown).remove('\n'));
    QVERIFY(seen.view.height() >= seen.neededHeight);
    QVERIFY(seen.box.contains(seen.view));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY2(seen.frame.width() <= screen.width() && seen.frame.height() <= screen.height(),
        qPrintable(QString("%1x%2").arg(seen.frame.width()).arg(seen.frame.height())));
}

void MessageBoxTextTest::returnStillPressesOkAfterAClickIntoTheText()
{
    MessageBoxWatcher watcher;
    bool pressedOk = false;
    watcher.onOpen = [&pressedOk](QMessageBox& box) {
        auto* view = box.findChild<MessageBoxTextView*>();
        QVERIFY(view);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(3, 3));
        QVERIFY(view->hasFocus());
        // A box that kept Return would stay open; this one closes it anyway.
        QPointer<QMessageBox> guard(&box);
        QTimer::singleShot(2000, &box, [guard] {
            if (guard)
                guard->done(0);
        });
        QTest::keyClick(view, Qt::Key_Return);
        pressedOk = box.clickedButton() == box.button(QMessageBox::Ok);
    };
    Application->ShowException("Fehler");
    QCOMPARE(watcher.shown().size(), 1);
    QVERIFY(pressedOk);
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    MessageBoxTextTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_messageboxtext.moc"
