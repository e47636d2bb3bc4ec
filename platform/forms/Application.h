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

// "Name.ext" -> "Name": the file name without directory and without
// everything from its first period on, all but the first character lowered.
QString ApplicationTitleFromPath(const QString& programPath);
// A period is appended when the message is not empty and its last character
// has a code above that of the period.
std::string MessageWithPeriod(std::string message);
// The run time's report of an exception that escaped before the loop ran.
QString FatalExceptionText(const std::string& className, const QString& moduleName,
    const void* address, const std::string& message);

// The box that tells of failures which found every message box taken.
std::string UnshownFailuresText(std::size_t count, const std::string& lastMessage);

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

// Runs an event handler; whatever it throws goes to the global exception
// handler, never through Qt's frames.
void DeliverEvent(const std::function<void()>& handler) noexcept;
