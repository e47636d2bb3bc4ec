#pragma once

#include <QString>
#include <QTextEdit>

#include <memory>
#include <string>

class QMessageBox;

// What a message box shows of a message: a text of any length from the
// network must not stall the loop while the box lays it out. Longer ones
// keep their start and their end.
QString BoxText(const std::string& message);
inline constexpr int kMaxBoxTextLength = 1000;

// A box shows every control character from `from` on as one visible symbol
// (line feed as U+240A and so on), so that a peer's word cannot draw lines
// that look like the program's own. Character i stays at position i.
QString WithVisibleControls(QString text, qsizetype from = 0);

// What a message box shows in place of its own label, which wraps only
// between words: a word too long for a line is broken anywhere, so that
// every character is seen, and control characters from visibleFrom on are
// shown as symbols. A text taller than maxHeight scrolls. The text is
// selectable like the label's, and a copy gives the message itself; the
// box's label keeps it too, hidden.
class MessageBoxTextView : public QTextEdit {
    Q_OBJECT

public:
    MessageBoxTextView(const QString& text, qsizetype visibleFrom, int wrapWidth, QWidget* parent);

    // The most the view may take of the box's height; more scrolls.
    void SetMaxHeight(int height);
    int MaxHeight() const { return m_maxHeight; }
    // The height that the whole text needs at the view's current width.
    int DocumentHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    struct Line {
        QString text;
        qreal width;
    };
    // The lines as shown at the view's current width.
    QList<Line> Lines() const;

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    std::unique_ptr<QTextDocument> LaidOutAt(qreal width) const;
    int TextHeightAt(int width) const;

    QString m_text;
    int m_wrapWidth;
    int m_maxHeight = QWIDGETSIZE_MAX;
};

// Readies a box that tells of a failure: caption and close button only,
// application-modal, the whole text in a MessageBoxTextView, the box
// fitted into the screen and centred, and again once the window manager
// has said what its frame is.
void PrepareStopBox(QMessageBox& box, qsizetype visibleFrom);
