/*
 * Two socket queries that report failure as a value instead of throwing: the count of pending
 * bytes and the pending error.
 */
#include "platform/sockets/SocketQueries.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>

int PendingBytes(int fd)
{
    int count = 0;
    if (ioctl(fd, FIONREAD, &count) < 0)
        return 0;
    return count;
}

int PendingSocketError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
        return errno;
    return error;
}
