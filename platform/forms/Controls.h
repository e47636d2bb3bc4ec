#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>

// The button and the label, as the forms place them; the edit field is TEdit.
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
