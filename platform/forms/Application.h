#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QTextEdit>

#include <exception>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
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

// What a message box shows of a message: a text of any length from the
// network must not stall the loop while the box lays it out. Longer ones
// keep their start and their end.
QString BoxText(const std::string& message);
inline constexpr int kMaxBoxTextLength = 1000;

// A box shows every control character from `from` on as one visible symbol
// (line feed as U+240A and so on), so that a peer's word cannot draw lines
// that look like the program's own. Character i stays at position i.
QString WithVisibleControls(QString text, qsizetype from = 0);

// What a message box shows in place of its own label, which wraps only
// between words: a word too long for a line is broken anywhere, so that
// every character is seen, and control characters from visibleFrom on are
// shown as symbols. A text taller than maxHeight scrolls. The text is
// selectable like the label's, and a copy gives the message itself; the
// box's label keeps it too, hidden.
class MessageBoxTextView : public QTextEdit {
    Q_OBJECT

public:
    MessageBoxTextView(const QString& text, qsizetype visibleFrom, int wrapWidth, QWidget* parent);

    // The most the view may take of the box's height; more scrolls.
    void SetMaxHeight(int height);
    int MaxHeight() const { return m_maxHeight; }
    // The height that the whole text needs at the view's current width.
    int DocumentHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    struct Line {
        QString text;
        qreal width;
    };
    // The lines as shown at the view's current width.
    QList<Line> Lines() const;

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    std::unique_ptr<QTextDocument> LaidOutAt(qreal width) const;
    int TextHeightAt(int width) const;

    QString m_text;
    int m_wrapWidth;
    int m_maxHeight = QWIDGETSIZE_MAX;
};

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
    void WatchClosingSignals();
    void CloseOnSignal();

    std::unique_ptr<QApplication> m_qt;
    std::unique_ptr<QTranslator> m_qtTexts;
    std::unique_ptr<QSocketNotifier> m_signalNotifier;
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
