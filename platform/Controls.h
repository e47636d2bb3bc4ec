#pragma once

#include "AnsiCodePage.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <optional>

// Single-line edit field whose text is ANSI text.
//
// Laying a new text out and painting it costs far more than everything
// else a code word needs, so a text set while socket notifications are
// delivered reaches the Qt control at most once a frame: Text() gives it at
// once, input and message boxes see it first, and the screen shows it
// within one frame.
class TEdit : public QLineEdit {
public:
    explicit TEdit(QWidget* owner);
    ~TEdit() override;

    AnsiString Text() const;
    // Compares first and changes nothing for an equal text; the control
    // takes the text up to its first zero byte.
    void SetText(const AnsiString& text);

    // Hands a text still waiting for the next frame to the control now.
    void Commit();
    static void CommitAll();

    static constexpr int kFrameMs = 16;

protected:
    bool event(QEvent* event) override;

private:
    void Discard();

    std::optional<QString> m_pending;
    bool m_committing = false;
    QTimer m_frame;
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
