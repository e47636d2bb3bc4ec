#pragma once

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>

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

    MessageBoxWatcher() { qApp->installEventFilter(this); }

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto* box = qobject_cast<QMessageBox*>(watched);
        // Marked on the box itself: a box shown again is the same box.
        if (!box || box->property("watched").toBool())
            return false;
        box->setProperty("watched", true);
        m_shown.push_back({ box->windowTitle(), box->text(), box->icon(), box->textFormat() });
        // The box is not yet in its own loop while it is being shown, so the
        // test's reaction runs on a later turn.
        QPointer<QMessageBox> guard(box);
        QMetaObject::invokeMethod(
            this,
            [this, guard] {
                if (guard)
                    onOpen(*guard);
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    QList<Shown> m_shown;
};
