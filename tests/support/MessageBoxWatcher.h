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
        const auto type = event->type();
        if (type != QEvent::Show && type != QEvent::WindowActivate)
            return false;
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (!box)
            return false;
        if (type == QEvent::Show) {
            // Marked on the box itself: a box shown again is the same box.
            if (box->property("watched").toBool())
                return false;
            box->setProperty("watched", true);
            box->setProperty("handedOver", false);
            m_shown.push_back({ box->windowTitle(), box->text(), box->icon(), box->textFormat() });
            if (!box->isActiveWindow())
                return false;
        } else if (!box->property("watched").toBool() || box->property("handedOver").toBool()) {
            return false;
        }
        // To the test once the box is the active window, as a user finds it,
        // and on a later turn: the box is not in its own loop yet.
        box->setProperty("handedOver", true);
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
