#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

// Top-level windows of the X server in DISPLAY, seen and closed the way a
// user's window manager would.
namespace X11Windows {

inline QString Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Ids of the visible windows whose title is exactly title.
inline QStringList Find(const QString& title)
{
    const QString out = Run("xdotool",
        { "search", "--onlyvisible", "--name", "^" + QRegularExpression::escape(title) + "$" });
    return out.isEmpty() ? QStringList() : out.split('\n');
}

inline bool WaitFor(const QString& title, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (!Find(title).isEmpty())
            return true;
        QThread::msleep(50);
    }
    return false;
}

// Asks the window manager to close the window, as its close button does.
inline void Close(const QString& title) { Run("wmctrl", { "-F", "-c", title }); }

inline void Screenshot(const QString& path) { Run("import", { "-window", "root", path }); }

} // namespace X11Windows
