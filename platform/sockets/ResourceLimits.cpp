#include "platform/sockets/ResourceLimits.h"

#include <sys/resource.h>

void RaiseDescriptorLimit()
{
    rlimit limit {};
    // Only when the soft limit is below the hard one; a failed getrlimit leaves both as they were.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}
