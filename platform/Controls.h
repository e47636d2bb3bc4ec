#pragma once

#include "AnsiCodePage.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>

// Single-line edit field whose text is ANSI text.
class TEdit : public QLineEdit {
public:
    explicit TEdit(QWidget* owner);

    AnsiString Text() const;
    // Compares first and changes nothing for an equal text; the control
    // takes the text up to its first zero byte.
    void SetText(const AnsiString& text);
};

class TButton : public QPushButton {
public:
    TButton(QWidget* owner, const QString& caption);

    std::function<void()> OnClick;
};

class TLabel : public QLabel {
public:
    TLabel(QWidget* owner, const QString& caption);
};

void SetBounds(QWidget& control, int left, int top, int width, int height);
