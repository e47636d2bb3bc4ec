/*
 * Shows a message's text in a read-only QTextEdit made to look like a label, with control
 * characters made visible from a given position. Width and height are measured on clones of the
 * document laid out at a chosen width, so measuring never disturbs the widget's own layout. The
 * height follows the width and stops at the maximum height, past which the text scrolls. Copying
 * gives the original text, and Lines reports each wrapped line with its width.
 */
#include "platform/forms/MessageBoxTextView.h"

#include "platform/forms/MessageText.h"

#include <QMimeData>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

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
    // Looks like a label.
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
    // The clone gets the font, text option and zero margin set explicitly so it wraps exactly as
    // the shown document does.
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

// Measured at the viewport's current width, which excludes a shown scroll bar.
int MessageBoxTextView::DocumentHeight() const { return TextHeightAt(viewport()->width()); }

QMimeData* MessageBoxTextView::createMimeDataFromSelection() const
{
    // Position i of the document shows character i of the text.
    const QTextCursor selection = textCursor();
    auto* data = new QMimeData;
    // The clipboard gets the same range of m_text, not the document's visible forms of control
    // characters.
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
    // A width of -1 turns wrapping off, so idealWidth is the widest unwrapped line; a natural
    // 312.4 rounds up to 313 and is capped by m_wrapWidth, say 300.
    const qreal natural = LaidOutAt(-1)->idealWidth();
    int width = qMin(static_cast<int>(std::ceil(natural)), m_wrapWidth);
    // Text that scrolls keeps its width beside the scroll bar.
    if (TextHeightAt(width) > m_maxHeight)
        width += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    return { width, heightForWidth(width) };
}

// Equal to sizeHint, so a layout never squeezes the text below the size it asked for.
QSize MessageBoxTextView::minimumSizeHint() const { return sizeHint(); }

int MessageBoxTextView::heightForWidth(int width) const
{
    // Beyond m_maxHeight the view stays that tall and the vertical scroll bar appears.
    return qMin(TextHeightAt(width), m_maxHeight);
}

QList<MessageBoxTextView::Line> MessageBoxTextView::Lines() const
{
    QList<Line> lines;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        // A block without a layout contributes no lines.
        for (int i = 0; layout && i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            lines.push_back(
                { block.text().mid(line.textStart(), line.textLength()), line.naturalTextWidth() });
        }
    }
    return lines;
}
