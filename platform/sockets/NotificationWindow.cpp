#include "NotificationWindow.h"

#include "SocketLayer.h"

NotificationWindow::NotificationWindow(SocketLayer& layer, Handler handler)
    : m_layer(layer)
    , m_handler(std::make_shared<const Handler>(std::move(handler)))
{
    m_id = m_layer.Register(*this);
}

NotificationWindow::NotificationWindow(Handler handler)
    : NotificationWindow(SocketLayer::Current(), std::move(handler))
{
}

NotificationWindow::~NotificationWindow()
{
    m_layer.Unregister(*this);
}

void NotificationWindow::Post(unsigned kind, int error)
{
    m_layer.Post({ m_id, kind, error });
}
