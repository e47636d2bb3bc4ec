// lpt-bind-dev OUTSIDE_MNT OUTSIDE_PID: replaces /dev by a tmpfs that holds
// bind mounts of the original entries (symbolic links copied), for the
// launcher. One process for all of them: mount(8) rereads the mount table
// for each, which grows with every bind.
// Refuses unless it runs in mount and PID namespaces other than the ones
// named, as a child of the PID namespace's first process.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Namespace(const char* kind)
{
    char target[64] = {};
    const std::string link = std::string("/proc/self/ns/") + kind;
    return readlink(link.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

bool Fail(const std::string& what)
{
    std::fprintf(stderr, "lpt-bind-dev: %s: %s\n", what.c_str(), std::strerror(errno));
    return false;
}

bool BindEntry(int oldDev, const char* name)
{
    struct stat entry { };
    if (fstatat(oldDev, name, &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(name);
    const std::string target = std::string("/dev/") + name;
    if (S_ISLNK(entry.st_mode)) {
        char link[4096] = {};
        const ssize_t length = readlinkat(oldDev, name, link, sizeof link - 1);
        return (length >= 0 && symlink(link, target.c_str()) == 0) || Fail(target);
    }
    const bool directory = S_ISDIR(entry.st_mode);
    const int made
        = directory ? mkdir(target.c_str(), 0755) : mknod(target.c_str(), S_IFREG | 0600, 0);
    if (made != 0)
        return Fail(target);
    // Through the descriptor: the path /dev/<name> now names the new entry.
    const std::string source = "/proc/self/fd/" + std::to_string(oldDev) + "/" + name;
    return mount(
               source.c_str(), target.c_str(), nullptr, MS_BIND | (directory ? MS_REC : 0), nullptr)
        == 0
        || Fail(target);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: lpt-bind-dev OUTSIDE_MNT OUTSIDE_PID\n");
        return 2;
    }
    if (getppid() != 1 || Namespace("mnt").empty() || Namespace("mnt") == argv[1]
        || Namespace("pid") == argv[2]) {
        std::fprintf(stderr, "lpt-bind-dev: not in namespaces of its own; nothing mounted\n");
        return 1;
    }
    const int oldDev = open("/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (oldDev < 0)
        return Fail("/dev"), 1;
    if (mount("lpt-dev", "/dev", "tmpfs", MS_NOSUID, "mode=755") != 0)
        return Fail("/dev"), 1;
    DIR* entries = fdopendir(dup(oldDev));
    if (!entries)
        return Fail("/dev"), 1;
    bool ok = true;
    while (const dirent* entry = readdir(entries)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0
            || std::strncmp(name, "parport", 7) == 0)
            continue;
        ok = BindEntry(oldDev, name) && ok;
    }
    closedir(entries);
    close(oldDev);
    return ok ? 0 : 1;
}
