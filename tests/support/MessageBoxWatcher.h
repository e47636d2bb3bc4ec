#pragma once

#include "platform/forms/MessageBoxTextView.h"
#include "platform/forms/StopBox.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>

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
    std::function<void(StopBox&)> onOpen = [](StopBox& box) { Close(box); };

    MessageBoxWatcher() { qApp->installEventFilter(this); }

    const QList<Shown>& shown() const { return m_shown; }
    QStringList texts() const
    {
        QStringList result;
        for (const auto& box : m_shown)
            result << box.text;
        return result;
    }

    static void Close(StopBox& box)
    {
        if (auto* ok = box.OkButton())
            ok->click();
        else
            box.done(0);
    }

    // The icon the box shows, as a QMessageBox would name it: Critical when
    // it is the style's stop icon.
    static QMessageBox::Icon IconOf(const StopBox& box)
    {
        const QStyle* style = box.style();
        const QImage stop
            = style->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, &box)
                  .pixmap(QSize(1, 1)
                          * style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box),
                      box.devicePixelRatio())
                  .toImage();
        for (const QLabel* label : box.findChildren<QLabel*>()) {
            if (label->isVisibleTo(&box) && !label->pixmap().isNull())
                return label->pixmap().toImage() == stop ? QMessageBox::Critical
                                                         : QMessageBox::NoIcon;
        }
        return QMessageBox::NoIcon;
    }

    // Plain when the view shows character i of the text at position i, as
    // no markup would leave it.
    static Qt::TextFormat FormatOf(const StopBox& box)
    {
        const auto* view = box.findChild<MessageBoxTextView*>();
        return view && view->document()->characterCount() - 1 == box.Text().size() ? Qt::PlainText
                                                                                   : Qt::RichText;
    }

    static int OpenBoxes()
    {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += qobject_cast<StopBox*>(widget) && widget->isVisible();
        return count;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const auto type = event->type();
        if (type != QEvent::Show && type != QEvent::WindowActivate)
            return false;
        auto* box = qobject_cast<StopBox*>(watched);
        if (!box)
            return false;
        if (type == QEvent::Show) {
            // Marked on the box itself: a box shown again is the same box.
            if (box->property("watched").toBool())
                return false;
            box->setProperty("watched", true);
            box->setProperty("handedOver", false);
            m_shown.push_back({ box->windowTitle(), box->Text(), IconOf(*box), FormatOf(*box) });
            if (!box->isActiveWindow())
                return false;
        } else if (!box->property("watched").toBool() || box->property("handedOver").toBool()) {
            return false;
        }
        // To the test once the box is the active window, as a user finds it,
        // and on a later turn: the box is not in its own loop yet.
        box->setProperty("handedOver", true);
        QPointer<StopBox> guard(box);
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
