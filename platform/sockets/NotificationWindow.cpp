/*
 * Registers a handler with the socket layer when built, posts messages addressed by its id, and
 * removes the handler when destroyed.
 */
#include "NotificationWindow.h"

#include "SocketLayer.h"

NotificationWindow::NotificationWindow(SocketLayer& layer, Handler handler)
    : m_layer(layer)
    , m_id(m_layer.AddHandler(std::move(handler)))
{
}

NotificationWindow::NotificationWindow(Handler handler)
    : NotificationWindow(SocketLayer::Current(), std::move(handler))
{
}

NotificationWindow::~NotificationWindow() { m_layer.RemoveHandler(m_id); }

void NotificationWindow::Post(unsigned kind, int error) { m_layer.Post({ m_id, kind, error }); }
