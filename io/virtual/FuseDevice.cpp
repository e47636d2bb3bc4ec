// Serves one ppdev-like device file through the libfuse 3 low-level API. ServeDevice builds a
// Device from the caller's file attributes, port model and log, and passes it as session userdata;
// every callback fetches it through DeviceOf. Open gives each opener a new file number, and
// PpdevPort uses that number to tell openers apart. Ioctl passes each command to PpdevPort and
// logs the event it reports. It then replies at once, or parks the request in waiting when a claim
// must wait. After every ioctl and release, AnswerGranted replies to parked claims that the port
// has since granted. An interrupt cancels a parked claim with EINTR.
#define FUSE_USE_VERSION 35

#include "io/virtual/FuseDevice.h"

#include "io/virtual/PortLog.h"
#include "io/virtual/PpdevPort.h"

#include <fuse_lowlevel.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <sys/stat.h>

namespace {

struct Device {
    DeviceFile file;
    PpdevPort& port;
    PortLog& log;
    timespec mounted {};
    // Starts at 1 and grows with each open, so every open, even by the same process, gets its own
    // handle.
    uint64_t nextFile = 1;
    // Claims that wait for the port, by file; answered on release or close.
    std::map<uint64_t, fuse_req_t> waiting;
};

Device& DeviceOf(fuse_req_t req) { return *static_cast<Device*>(fuse_req_userdata(req)); }

struct stat Attributes(const Device& device)
{
    struct stat attributes { };
    // The mount root is the device file itself; GetAttr refuses any other inode.
    attributes.st_ino = FUSE_ROOT_ID;
    // Only the permission bits of the configured mode are kept; the type is always a regular file.
    attributes.st_mode = S_IFREG | (device.file.mode & 07777);
    attributes.st_nlink = 1;
    attributes.st_uid = device.file.uid;
    attributes.st_gid = device.file.gid;
    // All three times are the mount time, taken from CLOCK_REALTIME in ServeDevice.
    attributes.st_atim = attributes.st_mtim = attributes.st_ctim = device.mounted;
    return attributes;
}

void AnswerGranted(Device& device)
{
    // A granted file with no parked request, such as one whose wait was interrupted, is skipped.
    for (const uint64_t file : device.port.TakeGranted()) {
        const auto it = device.waiting.find(file);
        if (it == device.waiting.end())
            continue;
        device.log.Event("claim", file);
        fuse_reply_ioctl(it->second, 0, nullptr, 0);
        device.waiting.erase(it);
    }
}

void OnInterrupt(fuse_req_t req, void* data)
{
    Device& device = DeviceOf(req);
    // The file handle registered with the interrupt in Ioctl.
    const auto file = reinterpret_cast<uintptr_t>(data);
    const auto it = device.waiting.find(file);
    // Answers only when this request is still the one parked for the file and the port withdraws
    // its wait; otherwise it returns without replying.
    if (it == device.waiting.end() || it->second != req || !device.port.CancelWait(file))
        return;
    device.waiting.erase(it);
    fuse_reply_err(req, EINTR);
}

void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*)
{
    if (ino != FUSE_ROOT_ID) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    const struct stat attributes = Attributes(DeviceOf(req));
    // The kernel may cache these attributes for one second.
    fuse_reply_attr(req, &attributes, 1.0);
}

void Open(fuse_req_t req, fuse_ino_t, fuse_file_info* fi)
{
    Device& device = DeviceOf(req);
    const uint64_t file = device.nextFile++;
    fi->fh = file;
    // Each read and write reaches the handlers without the page cache, and the file has no offset.
    fi->direct_io = 1;
    fi->nonseekable = 1;
    device.port.Open(file);
    const fuse_ctx* caller = fuse_req_ctx(req);
    device.log.Opened(file, caller->pid, caller->uid, fi->flags);
    fuse_reply_open(req, fi);
}

// ppdev's read and write run IEEE 1284 transfers, which need a peripheral.
void Read(fuse_req_t req, fuse_ino_t, size_t, off_t, fuse_file_info*) { fuse_reply_err(req, EIO); }
void Write(fuse_req_t req, fuse_ino_t, const char*, size_t, off_t, fuse_file_info*)
{
    fuse_reply_err(req, EIO);
}

void Release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi)
{
    Device& device = DeviceOf(req);
    // Closing a file that held the claim logs a release before the close.
    if (device.port.Close(fi->fh) == PortEvent::Release)
        device.log.Event("release", fi->fh);
    device.log.Event("close", fi->fh);
    fuse_reply_err(req, 0);
    // Runs after the reply, so a claim freed by this close can go to a parked file.
    AnswerGranted(device);
}

void Ioctl(fuse_req_t req, fuse_ino_t, unsigned int command, void*, fuse_file_info* fi,
    unsigned flags, const void* in, size_t inSize, size_t outSize)
{
    Device& device = DeviceOf(req);
    // Ioctls from 32-bit callers are refused.
    if (flags & FUSE_IOCTL_COMPAT) {
        fuse_reply_err(req, ENOTTY);
        return;
    }
    // One thread's claim may wait; a second one on the same file would be lost.
    if (device.waiting.count(fi->fh)) {
        fuse_reply_err(req, EBUSY);
        return;
    }
    const PpdevAnswer answer = device.port.Ioctl(fi->fh, command, in, inSize);
    // Read after the command, so the log shows the values it left.
    const PortRegisters& registers = device.port.Registers();
    switch (answer.event) {
    case PortEvent::Claim:
        device.log.Event("claim", fi->fh);
        break;
    case PortEvent::Release:
        device.log.Event("release", fi->fh);
        break;
    case PortEvent::Data:
        device.log.Register("data", fi->fh, registers.data);
        break;
    case PortEvent::Control:
        device.log.Register("control", fi->fh, registers.control);
        break;
    case PortEvent::None:
        break;
    }
    // A waiting claim gets no reply now; it is answered by AnswerGranted or by OnInterrupt.
    if (answer.waits) {
        device.waiting[fi->fh] = req;
        fuse_req_interrupt_func(req, OnInterrupt, reinterpret_cast<void*>(uintptr_t { fi->fh }));
    } else if (answer.error) {
        fuse_reply_err(req, answer.error);
    } else {
        // Output is cut to the size the caller's command allows.
        fuse_reply_ioctl(req, 0, answer.out.data(), std::min(answer.out.size(), outSize));
    }
    // A release through the ioctl can hand the port to a parked claim here.
    AnswerGranted(device);
}

fuse_lowlevel_ops Operations()
{
    fuse_lowlevel_ops ops {};
    ops.getattr = GetAttr;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.release = Release;
    ops.ioctl = Ioctl;
    return ops;
}

} // namespace

int ServeDevice(
    const std::string& mountPoint, const DeviceFile& file, PpdevPort& port, PortLog& log)
{
    Device device { file, port, log, {}, 1, {} };
    clock_gettime(CLOCK_REALTIME, &device.mounted);

    // Builds a command line for fuse_session_new: the program name, then -o and the mount options.
    char program[] = "lpt-virtual-port";
    char option[] = "-o";
    char mountOptions[] = "allow_other,default_permissions,fsname=lpt-virtual,subtype=ppdev";
    char* argv[] = { program, option, mountOptions, nullptr };
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    const fuse_lowlevel_ops ops = Operations();
    fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, &device);
    // The session keeps copies of what it took from the arguments.
    fuse_opt_free_args(&args);
    if (!session)
        return 1;
    int status = 1;
    if (fuse_set_signal_handlers(session) == 0) {
        if (fuse_session_mount(session, mountPoint.c_str()) == 0) {
            // Exit code 0 only when the loop ends cleanly, for example after SIGTERM.
            status = fuse_session_loop(session) == 0 ? 0 : 1;
            fuse_session_unmount(session);
        }
        fuse_remove_signal_handlers(session);
    }
    fuse_session_destroy(session);
    return status;
}
