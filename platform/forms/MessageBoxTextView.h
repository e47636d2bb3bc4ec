#pragma once

#include <QList>
#include <QString>
#include <QTextEdit>

#include <memory>

// The text of a message box. Unlike a label, which wraps only between
// words, it breaks a word too long for a line anywhere, so that every
// character is seen, and shows control characters from visibleFrom on as
// symbols. A text taller than its most height scrolls. The text is
// selectable, and a copy gives the message itself.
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
