#pragma once

// Direct port I/O (ioperm, iopl, /dev/port) needs CAP_SYS_RAWIO. A test of
// the real port library gives it up, so that root cannot reach a real port
// of the machine either.

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace RawIo {

// Out of the effective, permitted, inheritable and bounding sets, for this
// process and whatever it starts.
inline bool Drop()
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    const unsigned bit = 1u << (CAP_SYS_RAWIO % 32);
    auto& word = data[CAP_SYS_RAWIO / 32];
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit;
    return prctl(PR_CAPBSET_DROP, CAP_SYS_RAWIO, 0, 0, 0) == 0
        && syscall(SYS_capset, &header, data) == 0;
}

} // namespace RawIo
