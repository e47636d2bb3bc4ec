#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <string>

class ClosingSignals;
class QTranslator;
class TForm;

// Message boxes open at once, at most; each runs a nested loop.
inline constexpr int kMaxOpenMessageBoxes = 3;

class TApplication {
public:
    TApplication(int& argc, char** argv);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    QString Title() const { return m_title; }

    // Creates the main window, runs the loop until it is closed, destroys the
    // window. Returns the exit code: 0, or 1 when start-up failed.
    int Run(const std::function<TForm*()>& createMainForm);

    TForm* MainForm() const;
    void Terminate();

    // The global exception handler: shows the message and carries on.
    void HandleException(std::exception_ptr error);
    void ShowException(const std::string& message);

private:
    void ShowFatalException(std::exception_ptr error);
    void ShowMessageBox(const std::string& text);
    void StayOnMainForm(QWidget& box) const;
    void CloseOnSignal();

    std::unique_ptr<QApplication> m_qt;
    std::unique_ptr<QTranslator> m_qtTexts;
    std::unique_ptr<ClosingSignals> m_closingSignals;
    QString m_title;
    QPointer<QWidget> m_mainForm;
    int m_openBoxes = 0;
    std::size_t m_unshownFailures = 0;
    std::string m_lastUnshownMessage;
};

extern TApplication* Application;
