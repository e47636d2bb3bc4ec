#pragma once

#include <QWidget>

#include <functional>

enum class TFormBorderStyle {
    Sizeable,   // system menu, minimise and maximise buttons
    ToolWindow, // narrow caption, close button only, fixed size
};

// A form's stored layout: the outer window's place, its client area, in
// pixels at 96 pixels per inch.
struct TFormLayout {
    QString caption;
    int left = 0;
    int top = 0;
    int clientWidth = 0;
    int clientHeight = 0;
    TFormBorderStyle border = TFormBorderStyle::Sizeable;
};

// The classic frame of a sizeable window: 4 pixels on each side and a
// 19-pixel caption, so that outer sizes of a stored layout can be kept.
inline constexpr int kSizeableFrameWidth = 8;
inline constexpr int kSizeableFrameHeight = 27;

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
};
