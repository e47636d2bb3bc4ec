// A message box shows every character of its message within its width and
// within the screen, a control character as a symbol, the text scrolling
// where the screen is too small, while its text, and what a copy of it
// gives, stay the message itself.
#include "platform/base/Exceptions.h"
#include "platform/forms/Application.h"
#include "platform/forms/ApplicationTexts.h"
#include "platform/forms/MessageBoxTextView.h"
#include "platform/forms/MessageText.h"
#include "platform/forms/StopBox.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

#include "tests/support/MessageBoxWatcher.h"
#include "tests/support/TestMain.h"

namespace {

struct Seen {
    QString text;
    QString copied;
    bool labelHidden = false;
    QList<MessageBoxTextView::Line> lines;
    QRect view;
    int neededHeight = 0;
    int shownHeight = 0;
    int scrollRange = 0;
    QRect box;
    QRect frame;
    QRect ok;
    bool okVisible = false;
};

Seen Inspect(StopBox& box)
{
    Seen seen;
    seen.text = box.Text();
    // The text view alone shows the text: no label beside it.
    const QList<QLabel*> labels = box.findChildren<QLabel*>();
    seen.labelHidden = std::none_of(labels.begin(), labels.end(),
        [](const QLabel* label) { return label->isVisible() && !label->text().isEmpty(); });
    if (auto* view = box.findChild<MessageBoxTextView*>(); view && view->isVisible()) {
        // What a user gets who selects the whole text and copies it.
        QApplication::clipboard()->clear();
        view->selectAll();
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        seen.copied = QApplication::clipboard()->text();
        seen.lines = view->Lines();
        seen.view = view->geometry();
        seen.neededHeight = view->DocumentHeight();
        seen.shownHeight = view->viewport()->height();
        const QScrollBar* bar = view->verticalScrollBar();
        seen.scrollRange = bar->isVisible() ? bar->maximum() - bar->minimum() : 0;
    }
    seen.box = box.rect();
    seen.frame = box.frameGeometry();
    if (const QAbstractButton* ok = box.OkButton()) {
        seen.ok = ok->geometry();
        seen.okVisible = ok->isVisible();
    }
    return seen;
}

} // namespace

class MessageBoxTextTest : public QObject {
    Q_OBJECT

private slots:
    void wholeMessageWithinTheBox_data();
    void wholeMessageWithinTheBox();
    void returnStillPressesOkAfterAClickIntoTheText();
    void startUpReportKeepsOnlyItsOwnLineBreak();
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
    // A peer's control characters must not draw lines of their own, nor push
    // the box past the screen.
    QTest::newRow("300 line feeds") << "'bad1" + QString(300, '\n') + "Fehler" + notANumber;
    QTest::newRow("CR/LF mixes") << "'1\r\n2\n\r3\r4\n\n\r\r5\t\x1b[2J\x7f" + notANumber;
    QTest::newRow("all C0 controls and C1 ones") << [&] {
        QString word = "'";
        for (char16_t c = 1; c < 0x20; ++c)
            word += QChar(c);
        return word + QChar(0x81) + QChar(0x8D) + QChar(0x9D) + notANumber;
    }();
    QTest::newRow("1,000 characters without a blank") << "'" + QString(1000, 'M') + notANumber;
    QTest::newRow("1,000 line feeds, cut") << "'" + QString(1000, '\n') + notANumber;
}

void MessageBoxTextTest::wholeMessageWithinTheBox()
{
    QFETCH(QString, message);
    MessageBoxWatcher watcher;
    Seen seen;
    watcher.onOpen = [&seen](StopBox& box) {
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
    // One line per line of the view: no control character is a line break.
    QCOMPARE(joined, WithVisibleControls(shown));
    for (const QChar c : joined)
        QVERIFY2(c.category() != QChar::Other_Control && c != QChar::LineSeparator
                && c != QChar::ParagraphSeparator,
            qPrintable(QString("U+%1 shown").arg(c.unicode(), 4, 16, QChar('0'))));
    // All of the text is seen, or can be scrolled to.
    QVERIFY2(seen.shownHeight + seen.scrollRange >= seen.neededHeight,
        qPrintable(QString("%1 px shown, %2 to scroll, %3 needed")
                       .arg(seen.shownHeight)
                       .arg(seen.scrollRange)
                       .arg(seen.neededHeight)));
    QVERIFY(seen.box.contains(seen.view));
    // The box with its frame on the screen's free area, OK on it.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY2(screen.contains(seen.frame),
        qPrintable(QString("frame %1,%2 %3x%4 on %5x%6")
                       .arg(seen.frame.x())
                       .arg(seen.frame.y())
                       .arg(seen.frame.width())
                       .arg(seen.frame.height())
                       .arg(screen.width())
                       .arg(screen.height())));
    QVERIFY(seen.okVisible);
    QVERIFY(seen.box.contains(seen.ok));
}

void MessageBoxTextTest::returnStillPressesOkAfterAClickIntoTheText()
{
    MessageBoxWatcher watcher;
    bool pressedOk = false;
    watcher.onOpen = [&pressedOk](StopBox& box) {
        auto* view = box.findChild<MessageBoxTextView*>();
        QVERIFY(view);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(3, 3));
        QVERIFY(view->hasFocus());
        // A box that kept Return would stay open; this one closes it anyway.
        QPointer<StopBox> guard(&box);
        QTimer::singleShot(2000, &box, [guard] {
            if (guard)
                guard->done(0);
        });
        QTest::keyClick(view, Qt::Key_Return);
        pressedOk = box.result() == QDialog::Accepted;
    };
    Application->ShowException("Fehler");
    QCOMPARE(watcher.shown().size(), 1);
    QVERIFY(pressedOk);
}

void MessageBoxTextTest::startUpReportKeepsOnlyItsOwnLineBreak()
{
    MessageBoxWatcher watcher;
    Seen seen;
    watcher.onOpen = [&seen](StopBox& box) {
        seen = Inspect(box);
        MessageBoxWatcher::Close(box);
    };
    const std::string message = "'a\nb\r\nc' ist kein gültiger Integerwert";
    const int code = Application->Run([&]() -> TForm* { throw EConvertError(message); });
    QCOMPARE(code, 1);
    QCOMPARE(watcher.shown().size(), 1);
    QCOMPARE(seen.copied, seen.text);
    const qsizetype ownBreak = seen.text.indexOf('\n');
    QVERIFY(seen.text.startsWith("Exception EConvertError in Modul ") && ownBreak > 0);
    QVERIFY(seen.text.mid(ownBreak + 1).startsWith(QString::fromStdString(message)));
    // Two blocks: the report's first line, then the message on lines of
    // its own making only.
    QString joined;
    for (const auto& line : seen.lines)
        joined += line.text;
    QCOMPARE(joined, WithVisibleControls(QString(seen.text).remove(ownBreak, 1), ownBreak));
    QVERIFY(joined.contains(QString::fromUtf8("'a\u240Ab\u240D\u240Ac'")));
}

int main(int argc, char** argv)
{
    // A small screen, so that the longest texts must scroll to fit.
    QTemporaryDir dir;
    QFile config(dir.filePath("screen.json"));
    if (!dir.isValid() || !config.open(QIODevice::WriteOnly)
        || config.write(R"({"screens": [{"name": "small", "width": 640, "height": 300}]})") < 0)
        return 2;
    config.close();
    return RunUnderApplication<MessageBoxTextTest>(
        argc, argv, "offscreen:configfile=" + config.fileName().toLocal8Bit());
}

#include "tst_messageboxtext.moc"
