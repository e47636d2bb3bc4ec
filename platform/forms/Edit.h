#pragma once

#include "platform/base/AnsiCodePage.h"

#include <QLineEdit>
#include <QTimer>

#include <cstddef>

// Single-line edit field whose text is ANSI text.
//
// A text set while notifications are delivered follows the frame rule of
// NotificationDelivery: Text() gives it at once, the control gets it within
// a frame, or earlier for input and message boxes.
//
// The field keeps its text itself. Qt lays out the whole of what it is
// given, a few megabytes taking seconds and hundreds of megabytes, so the
// control gets only the text's end, which is what it shows with the cursor
// there. Once the user edits, the control's text is the field's again.
class TEdit : public QLineEdit {
public:
    explicit TEdit(QWidget* owner);
    ~TEdit() override;

    // Valid until the text next changes.
    const AnsiString& Text() const { return m_text; }
    // Compares first and changes nothing for an equal text; the field
    // takes the text up to its first zero byte.
    void SetText(AnsiString text);

    // Hands a text still waiting for the next frame to the control now.
    void Commit();
    // The same for every field; before a message box opens.
    static void CommitAll();

    static constexpr int kFrameMs = 16;
    // More than any field is wide, even in the narrowest characters.
    static constexpr std::size_t kShownCharacters = 2048;

protected:
    bool event(QEvent* event) override;

private:
    void StopWaiting();
    void Show();

    AnsiString m_text;
    bool m_waiting = false;
    bool m_showing = false;
    QTimer m_frame;
};
