#include "MessageBoxes.h"

#include "FrameWatcher.h"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWindow>

#include <cmath>

namespace {

// A message box has a caption and a close button, nothing else.
constexpr Qt::WindowFlags kMessageBoxFlags
    = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

QScreen* ScreenOfActiveWindow()
{
    if (QWidget* active = QApplication::activeWindow())
        return active->screen();
    return QGuiApplication::primaryScreen();
}

// Like Qt's own boxes: a line of a box is at most half the screen wide.
int WrapWidth(const QScreen* screen)
{
    const int screenWidth = screen ? screen->availableGeometry().width() : 1024;
    return qMin(screenWidth / 2, 500);
}

void ShowWholeText(QMessageBox& box, qsizetype visibleFrom)
{
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    const int index = grid && label ? grid->indexOf(label) : -1;
    if (index < 0)
        return;
    int row, column, rowSpan, columnSpan;
    grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    auto* view = new MessageBoxTextView(
        label->text(), visibleFrom, WrapWidth(ScreenOfActiveWindow()), &box);
    grid->addWidget(view, row, column, rowSpan, columnSpan, Qt::AlignLeft | Qt::AlignTop);
    label->hide();
}

// The size the box's layout asks for; adjustSize() would hold a window to
// two thirds of the screen.
QSize NaturalSize(QMessageBox& box)
{
    QLayout* layout = box.layout();
    layout->invalidate();
    const int width = layout->totalSizeHint().width();
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                   : layout->totalSizeHint().height();
    return { width, qMax(height, layout->totalMinimumSize().height()) };
}

// The box with its frame fits the screen's free area, the text scrolling
// where it must, and sits in its middle.
void FitAndCentre(QMessageBox& box, QMargins frame, QScreen* screen)
{
    if (!screen || !box.layout())
        return;
    const QRect area = screen->availableGeometry();
    const int room = area.height() - frame.top() - frame.bottom();
    auto* view = box.findChild<MessageBoxTextView*>();
    if (view)
        view->SetMaxHeight(QWIDGETSIZE_MAX);
    QSize size = NaturalSize(box);
    if (view) {
        if (const int overflow = size.height() - room; overflow > 0) {
            const int least = 3 * view->fontMetrics().lineSpacing();
            view->SetMaxHeight(qMax(view->sizeHint().height() - overflow, least));
            size = NaturalSize(box);
        }
    }
    if (box.size() != size || box.minimumSize() != size || box.maximumSize() != size)
        box.setFixedSize(size);
    QRect outer(QPoint(), size.grownBy(frame));
    outer.moveCenter(area.center());
    outer.moveTop(qMax(outer.top(), area.top()));
    // Before the window exists a top-level widget's move() places its
    // frame; afterwards only the native window's frame position does so
    // under every window manager (KWin takes a widget's move as the client
    // area's place).
    if (QWindow* handle = box.windowHandle(); handle && box.testAttribute(Qt::WA_WState_Created))
        handle->setFramePosition(outer.topLeft());
    else
        box.move(outer.topLeft());
}

} // namespace

void PrepareStopBox(QMessageBox& box, qsizetype visibleFrom)
{
    // Texts from the network are shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlags(kMessageBoxFlags);
    box.setWindowModality(Qt::ApplicationModal);
    ShowWholeText(box, visibleFrom);
    // Placed as if its frame were that of the window seen last, and again
    // once the window manager has said what it is.
    QScreen* screen = ScreenOfActiveWindow();
    FitAndCentre(box, LastSeenFrame(), screen);
    new FrameWatcher(box, [&box, screen = QPointer<QScreen>(screen)](QMargins) {
        FitAndCentre(box, FrameMargins(box), screen);
    });
}

QString BoxText(const std::string& message)
{
    constexpr int kTail = 200;
    constexpr int kHead = kMaxBoxTextLength - kTail - 3;
    // A UTF-16 unit takes at most three bytes of UTF-8, a character at most
    // four: a longer message is cut, and only the bytes of its two ends are
    // decoded.
    constexpr std::size_t kWhole = 4 * kMaxBoxTextLength;
    if (message.size() <= kWhole) {
        const QString text = QString::fromStdString(message);
        if (text.size() <= kMaxBoxTextLength)
            return text;
        return text.left(kHead) + QStringLiteral(" … ") + text.right(kTail);
    }
    const auto isContinuation
        = [&](std::size_t i) { return (static_cast<unsigned char>(message[i]) & 0xC0) == 0x80; };
    std::size_t headEnd = 4 * kHead;
    while (headEnd > 0 && isContinuation(headEnd))
        --headEnd;
    std::size_t tailStart = message.size() - 4 * kTail;
    while (tailStart < message.size() && isContinuation(tailStart))
        ++tailStart;
    const std::string_view bytes = message;
    const auto decode = [](std::string_view part) {
        return QString::fromUtf8(part.data(), qsizetype(part.size()));
    };
    return decode(bytes.substr(0, headEnd)).left(kHead) + QStringLiteral(" … ")
        + decode(bytes.substr(tailStart)).right(kTail);
}

QString WithVisibleControls(QString text, qsizetype from)
{
    for (qsizetype i = qMax<qsizetype>(from, 0); i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x20)
            text[i] = QChar(0x2400 + c); // the control pictures: U+240A for a line feed
        else if (c == 0x7F)
            text[i] = QChar(0x2421);
        else if (c >= 0x80 && c < 0xA0)
            text[i] = QChar(QChar::ReplacementCharacter); // no pictures for these
        else if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            text[i] = QChar(0x2424);
    }
    return text;
}

MessageBoxTextView::MessageBoxTextView(
    const QString& text, qsizetype visibleFrom, int wrapWidth, QWidget* parent)
    : QTextEdit(parent)
    , m_text(text)
    , m_wrapWidth(wrapWidth)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFocusPolicy(Qt::ClickFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Looks like the label it stands for.
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    setPalette(colours);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setPlainText(WithVisibleControls(text, visibleFrom));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

std::unique_ptr<QTextDocument> MessageBoxTextView::LaidOutAt(qreal width) const
{
    std::unique_ptr<QTextDocument> laidOut(document()->clone());
    laidOut->setDefaultFont(document()->defaultFont());
    laidOut->setDefaultTextOption(document()->defaultTextOption());
    laidOut->setDocumentMargin(0);
    laidOut->setTextWidth(width);
    return laidOut;
}

void MessageBoxTextView::SetMaxHeight(int height)
{
    m_maxHeight = height;
    updateGeometry();
}

int MessageBoxTextView::DocumentHeight() const { return TextHeightAt(viewport()->width()); }

QMimeData* MessageBoxTextView::createMimeDataFromSelection() const
{
    // Position i of the document shows character i of the text.
    const QTextCursor selection = textCursor();
    auto* data = new QMimeData;
    data->setText(m_text.mid(
        selection.selectionStart(), selection.selectionEnd() - selection.selectionStart()));
    return data;
}

int MessageBoxTextView::TextHeightAt(int width) const
{
    return static_cast<int>(std::ceil(LaidOutAt(width)->size().height()));
}

QSize MessageBoxTextView::sizeHint() const
{
    const qreal natural = LaidOutAt(-1)->idealWidth();
    int width = qMin(static_cast<int>(std::ceil(natural)), m_wrapWidth);
    // Text that scrolls keeps its width beside the scroll bar.
    if (TextHeightAt(width) > m_maxHeight)
        width += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    return { width, heightForWidth(width) };
}

QSize MessageBoxTextView::minimumSizeHint() const { return sizeHint(); }

int MessageBoxTextView::heightForWidth(int width) const
{
    return qMin(TextHeightAt(width), m_maxHeight);
}

QList<MessageBoxTextView::Line> MessageBoxTextView::Lines() const
{
    QList<Line> lines;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; layout && i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            lines.push_back(
                { block.text().mid(line.textStart(), line.textLength()), line.naturalTextWidth() });
        }
    }
    return lines;
}
