/*
 * Qt controls for ANSI text. A TEdit text set during socket delivery is held in m_pending, its
 * edit listed in Waiting() and a single-shot frame timer started. Commit, reached from the timer,
 * input events, CommitAll or a SetText outside delivery, hands it to the control. Any other text
 * change discards what is pending.
 */
#include "Controls.h"

#include "Application.h"
#include "SocketLayer.h"

#include <climits>
#include <set>
#include <utility>

namespace {

// Edits with a text waiting for the next frame.
std::set<TEdit*>& Waiting()
{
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
    // A text changed by any other way is newer than the one waiting.
    connect(this, &QLineEdit::textChanged, this, [this] {
        // m_committing marks the setText inside Commit, which must not discard.
        if (!m_committing)
            Discard();
    });
}

void TEdit::Discard()
{
    m_pending.reset();
    Waiting().erase(this);
    m_frame.stop();
}

TEdit::~TEdit()
{
    Waiting().erase(this);
}

AnsiString TEdit::Text() const
{
    return UnicodeToAnsi(m_pending ? *m_pending : text());
}

void TEdit::SetText(const AnsiString& text)
{
    // Text() includes a pending text, so repeating a waiting value also does nothing.
    if (Text() == text)
        return;
    const auto zero = text.find('\0');
    // Example: "AB\0C" shows "AB"; with no zero byte substr takes the whole text.
    QString shown = AnsiToUnicode(std::string_view(text).substr(0, zero));
    if (!SocketLayer::Delivering()) {
        // Committed first so an older pending text cannot later replace the one set now.
        Commit();
        setText(shown);
        return;
    }
    m_pending = std::move(shown);
    Waiting().insert(this);
    // A running timer is not restarted, so repeated sets still commit when the first frame ends.
    if (!m_frame.isActive())
        m_frame.start();
}

void TEdit::Commit()
{
    if (!m_pending)
        return;
    const QString text = std::move(*m_pending);
    Discard();
    m_committing = true;
    setText(text);
    m_committing = false;
}

void TEdit::CommitAll()
{
    // The set is emptied before the loop, so each Commit's Discard erases from the new set rather
    // than the one being iterated.
    const std::set<TEdit*> edits = std::exchange(Waiting(), {});
    for (TEdit* edit : edits)
        edit->Commit();
}

bool TEdit::event(QEvent* event)
{
    // The user edits, and Qt's input methods read, the latest text.
    if (m_pending && IsInput(event->type()))
        Commit();
    return QLineEdit::event(event);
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
