#pragma once

// Handlers of notifications from outside the program run inside one of these
// scopes; the socket layer opens one while it drains its queue. Scopes nest:
// a message box runs a nested loop, which drains again.
//
// The frame rule: laying a new text out and painting it costs far more than
// everything else a code word needs, so a text that an edit field takes
// inside a scope reaches its Qt control at most once a frame. The field's
// Text() gives it at once; input to the field, the frame's timer and every
// message box, before it opens, hand it to the control (TEdit, and
// TApplication's message box). Outside a scope a text is shown at once.
class NotificationDelivery {
public:
    NotificationDelivery();
    ~NotificationDelivery();
    NotificationDelivery(const NotificationDelivery&) = delete;
    NotificationDelivery& operator=(const NotificationDelivery&) = delete;

    // True while any scope is open.
    static bool Active();
};
