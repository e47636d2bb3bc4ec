#pragma once

// A FUSE file system whose root is a single regular file that answers the
// ppdev ioctls of linux/ppdev.h. Mounted over /dev/parport<N> it stands in
// for the kernel's device: the commands encode their size and direction, so
// the restricted ioctls that FUSE grants an ordinary file system suffice.

#include <sys/types.h>

#include <string>

class PpdevPort;
class PortLog;

struct DeviceFile {
    mode_t mode = 0660;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Mounts at mountPoint (allow_other, default_permissions: the kernel checks
// the file's mode for every caller) and serves until SIGTERM or SIGINT.
// Returns the process's exit code.
int ServeDevice(
    const std::string& mountPoint, const DeviceFile& file, PpdevPort& port, PortLog& log);
