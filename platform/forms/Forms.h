#pragma once

#include "platform/forms/FrameWatcher.h"

#include <QWidget>

#include <functional>
#include <optional>

enum class TFormBorderStyle {
    Sizeable, // system menu, minimise and maximise buttons
    ToolWindow, // close button only, fixed size (a normal window all the same)
};

// Which size a stored layout gives: the outer window's, frame included (a
// sizeable window's), or its client area's.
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

class TForm : public QWidget {
public:
    explicit TForm(const TFormLayout& layout);
    ~TForm() override;

    std::function<void()> OnCreate;
    std::function<void()> OnDestroy;
    // Runs when the form has been closed; the application's main form
    // ends the loop with it.
    std::function<void()> OnClosed;

    // The application's end of a form: the destroy handler runs while all
    // components still exist, then the form and its components go.
    void DestroyForm();

protected:
    // Called by the concrete form once its components are loaded.
    void DoCreate();

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FitToFrame(QMargins deviceFrame);

    TFormLayout m_layout;
    FrameWatcher* m_frameWatcher = nullptr;
};
