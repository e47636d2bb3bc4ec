#pragma once

#include <QAbstractNativeEventFilter>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>

enum class TFormBorderStyle {
    Sizeable, // system menu, minimise and maximise buttons
    ToolWindow, // narrow caption, close button only, fixed size
};

// Which size a stored layout gives: the outer window's, frame included, or
// its client area's.
enum class TFormSizeOf {
    Outer,
    ClientArea,
};

// A form's stored layout: the outer window's place, and its size, in
// pixels at 96 pixels per inch.
struct TFormLayout {
    QString caption;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    TFormSizeOf sizeOf = TFormSizeOf::ClientArea;
    TFormBorderStyle border = TFormBorderStyle::Sizeable;
};

// The frame assumed around a window until the window manager has said what
// it draws: the classic one of a sizeable window, 4 pixels on each side and
// a 19-pixel caption.
inline constexpr QMargins kAssumedFrame { 4, 23, 4, 4 };

// What the window manager draws around a top-level widget (left, top,
// right, bottom), as far as it has said.
QMargins FrameMargins(const QWidget& window);
// The frame of the window seen last, or kAssumedFrame before any: where a
// new window will most likely get the same.
QMargins LastSeenFrame();

// Tells whenever the frame around a top-level widget becomes known or
// changes, once the window is on the screen: on X that is when the window
// manager sets _NET_FRAME_EXTENTS (or moves the window into its frame).
class FrameWatcher : public QObject, public QAbstractNativeEventFilter {
public:
    using Changed = std::function<void(QMargins before, QMargins now)>;
    // before is `assumed` at the first call.
    FrameWatcher(QWidget& window, QMargins assumed, Changed changed);
    ~FrameWatcher() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void CheckSoon();
    void Check();

    QPointer<QWidget> m_window;
    QMargins m_frame;
    bool m_checkQueued = false;
    bool m_checked = false;
    Changed m_changed;
};

class TForm : public QWidget {
public:
    explicit TForm(const TFormLayout& layout);
    ~TForm() override;

    std::function<void()> OnCreate;
    std::function<void()> OnDestroy;

    // The application's end of a form: the destroy handler runs while all
    // components still exist, then the form and its components go.
    void DestroyForm();

protected:
    // Called by the concrete form once its components are loaded.
    void DoCreate();

    void closeEvent(QCloseEvent* event) override;

private:
    FrameWatcher* m_frameWatcher = nullptr;
};
