/*
 * Registers with the socket layer for an id, unregisters if the layer still exists, and Post
 * queues messages under that id.
 */
#include "NotificationWindow.h"

#include "SocketLayer.h"

NotificationWindow::NotificationWindow(Handler handler)
    : m_handler(std::make_shared<const Handler>(std::move(handler)))
{
    m_id = SocketLayer::Instance()->Register(*this);
}

NotificationWindow::~NotificationWindow()
{
    if (auto* layer = SocketLayer::Instance())
        layer->Unregister(*this);
}

void NotificationWindow::Post(unsigned kind, int error)
{
    SocketLayer::Instance()->Post({ m_id, kind, error });
}
