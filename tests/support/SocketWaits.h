#pragma once

#include "platform/sockets/SocketLayer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <poll.h>

// Waits up to timeoutMs until poll() reports one of events on the socket.
inline bool SocketShows(int fd, short events, int timeoutMs = 5000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        pollfd watched { fd, events, 0 };
        if (::poll(&watched, 1, int(deadline.remainingTime())) == 1 && (watched.revents & events))
            return true;
    }
    return false;
}

// Nothing is queued in the socket layer and epoll has nothing to report:
// no notification comes until a socket changes again.
inline bool SocketLayerIdle()
{
    const SocketLayer* layer = SocketLayer::Instance();
    if (!layer)
        return true;
    pollfd watched { layer->EpollFd(), POLLIN, 0 };
    return layer->QueuedMessages() == 0 && ::poll(&watched, 1, 0) == 0;
}

// The loop has taken what was already posted to it and the socket layer is
// idle: what has not shown by then does not show.
inline bool LoopAtRest()
{
    QCoreApplication::sendPostedEvents();
    return SocketLayerIdle();
}
