/*
 * Edit fields keep their ANSI text themselves and give the Qt control only its last
 * kShownCharacters. Inside a notification scope, SetText stores the text, enters the field in a
 * shared set and starts a one-shot frame timer; the timer, an input event or CommitAll then shows
 * it. A textChanged signal from typing replaces the stored text, and m_showing keeps the field's
 * own setText from doing so.
 */
#include "platform/forms/Edit.h"

#include "platform/base/NotificationDelivery.h"

#include <QEvent>

#include <algorithm>
#include <climits>
#include <set>
#include <utility>

namespace {

// Edits with a text waiting for the next frame.
std::set<TEdit*>& Waiting()
{
    // Holds raw pointers; each field erases itself in its destructor.
    static std::set<TEdit*> edits;
    return edits;
}

bool IsInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::InputMethod:
    case QEvent::InputMethodQuery:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

TEdit::TEdit(QWidget* owner)
    : QLineEdit(owner)
{
    // QLineEdit would cut every text at 32767 characters.
    setMaxLength(INT_MAX);
    m_frame.setSingleShot(true);
    m_frame.setInterval(kFrameMs);
    connect(&m_frame, &QTimer::timeout, this, [this] { Commit(); });
    // Typed, pasted or set by any other way: newer than the one waiting.
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (m_showing)
            return;
        StopWaiting();
        m_text = UnicodeToAnsi(text());
    });
}

TEdit::~TEdit() { Waiting().erase(this); }

void TEdit::StopWaiting()
{
    m_waiting = false;
    Waiting().erase(this);
    m_frame.stop();
}

void TEdit::Show()
{
    const std::string_view text = m_text;
    const std::size_t shown = std::min(text.size(), kShownCharacters);
    m_showing = true;
    // For example, a 5000-byte text shows its last 2048 bytes, starting at offset 2952.
    setText(AnsiToUnicode(text.substr(text.size() - shown)));
    m_showing = false;
}

void TEdit::SetText(AnsiString text)
{
    if (text == m_text)
        return;
    if (const auto zero = text.find('\0'); zero != AnsiString::npos)
        text.resize(zero);
    m_text = std::move(text);
    if (!NotificationDelivery::Active()) {
        StopWaiting();
        Show();
        return;
    }
    m_waiting = true;
    Waiting().insert(this);
    // A running timer is not restarted, so repeated texts still appear within 16 ms of the first.
    if (!m_frame.isActive())
        m_frame.start();
}

void TEdit::Commit()
{
    // Skips a field whose text was already shown or was replaced by typing.
    if (!m_waiting)
        return;
    StopWaiting();
    Show();
}

void TEdit::CommitAll()
{
    // Swapped out first, because each Commit erases its field from Waiting() and would otherwise
    // invalidate the loop.
    const std::set<TEdit*> edits = std::exchange(Waiting(), {});
    for (TEdit* edit : edits)
        edit->Commit();
}

bool TEdit::event(QEvent* event)
{
    // The user edits, and Qt's input methods read, the latest text.
    if (m_waiting && IsInput(event->type()))
        Commit();
    return QLineEdit::event(event);
}
