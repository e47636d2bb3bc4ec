#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>

// Notices every message box the program opens, also inside nested loops,
// records what it showed and hands it to the test, which may close it.
class MessageBoxWatcher : public QObject {
public:
    struct Shown {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        Qt::TextFormat format;
    };

    // By default every box is recorded and closed with OK at once.
    std::function<void(QMessageBox&)> onOpen = [](QMessageBox& box) { Close(box); };

    MessageBoxWatcher()
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] { Scan(); });
        m_timer.start();
    }

    const QList<Shown>& shown() const { return m_shown; }
    QStringList texts() const
    {
        QStringList result;
        for (const auto& box : m_shown)
            result << box.text;
        return result;
    }

    static void Close(QMessageBox& box)
    {
        if (auto* ok = box.button(QMessageBox::Ok))
            ok->click();
        else
            box.done(0);
    }

    static int OpenBoxes()
    {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += qobject_cast<QMessageBox*>(widget) && widget->isVisible();
        return count;
    }

private:
    void Scan()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            // Marked on the box itself: a later box may reuse the address.
            if (!box || !box->isVisible() || box->property("watched").toBool())
                continue;
            box->setProperty("watched", true);
            m_shown.push_back({ box->windowTitle(), box->text(), box->icon(), box->textFormat() });
            // A timer does not fire again while its own slot runs, so the
            // test's reaction must not run inside it.
            QPointer<QMessageBox> guard(box);
            QMetaObject::invokeMethod(this, [this, guard] {
                if (guard)
                    onOpen(*guard);
            }, Qt::QueuedConnection);
        }
    }

    QTimer m_timer;
    QList<Shown> m_shown;
};
