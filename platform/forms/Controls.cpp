/*
 * Builds the button and the label; a click runs OnClick through DeliverEvent, and SetBounds places
 * a control by left, top, width and height.
 */
#include "platform/forms/Controls.h"

#include "platform/base/EventDelivery.h"

TButton::TButton(QWidget* owner, const QString& caption)
    : QPushButton(caption, owner)
{
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick)
            DeliverEvent(OnClick);
    });
}

TLabel::TLabel(QWidget* owner, const QString& caption)
    : QLabel(caption, owner)
{
}

void SetBounds(QWidget& control, int left, int top, int width, int height)
{
    control.setGeometry(left, top, width, height);
}
