#include "Controls.h"

#include "Application.h"

#include <climits>

TEdit::TEdit(QWidget* owner)
    : QLineEdit(owner)
{
    // QLineEdit would cut every text at 32767 characters.
    setMaxLength(INT_MAX);
}

AnsiString TEdit::Text() const
{
    return UnicodeToAnsi(text());
}

void TEdit::SetText(const AnsiString& text)
{
    if (Text() == text)
        return;
    const auto zero = text.find('\0');
    setText(AnsiToUnicode(std::string_view(text).substr(0, zero)));
}

TButton::TButton(QWidget* owner, const QString& caption)
    : QPushButton(caption, owner)
{
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick)
            DeliverEvent(OnClick);
    });
}

TLabel::TLabel(QWidget* owner, const QString& caption)
    : QLabel(caption, owner)
{
}

void SetBounds(QWidget& control, int left, int top, int width, int height)
{
    control.setGeometry(left, top, width, height);
}
