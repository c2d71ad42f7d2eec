#include "processes.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace TDC::Test {

namespace {
    const char *const roleArgument = "--tdc-hold-file";

    const char *roleName(FileHolder::Kind kind)
    {
        switch (kind) {
        case FileHolder::Kind::Open:
            return "open";
        case FileHolder::Kind::PosixLock:
            return "posix-lock";
        case FileHolder::Kind::SharedFlock:
            return "shared-flock";
        case FileHolder::Kind::ExclusiveFlock:
            return "exclusive-flock";
        }
        return "";
    }
} // namespace

namespace {
    // Makes the calling thread, and it alone, the given user and group without supplementary
    // groups, until it is destroyed. The raw system calls change the calling thread only; the
    // C library's wrappers would change every thread of the process. The saved ids stay
    // root's, which lets the thread become root again.
    class ThreadUser
    {
    public:
        explicit ThreadUser(unsigned uid)
        {
            getresuid(&_uid[0], &_uid[1], &_uid[2]);
            getresgid(&_gid[0], &_gid[1], &_gid[2]);
            _groups.resize(std::max(getgroups(0, nullptr), 0));
            _groups.resize(std::max(getgroups(int(_groups.size()), _groups.data()), 0));
            _dumpable = prctl(PR_GET_DUMPABLE);
            // Groups first: once the user is no longer root, they cannot change.
            _changed = syscall(SYS_setgroups, 0, nullptr) == 0 && syscall(SYS_setresgid, uid, uid, _gid[2]) == 0
                && syscall(SYS_setresuid, uid, uid, _uid[2]) == 0;
        }

        ~ThreadUser()
        {
            // The user first: only root may set the groups.
            if (syscall(SYS_setresuid, _uid[0], _uid[1], _uid[2]) != 0
                || syscall(SYS_setresgid, _gid[0], _gid[1], _gid[2]) != 0
                || syscall(SYS_setgroups, _groups.size(), _groups.data()) != 0) {
                qFatal("Could not give the thread its own user back");
            }
            // A change of user made the process undumpable, which keeps the leak checker from
            // reading the threads at the end.
            prctl(PR_SET_DUMPABLE, _dumpable);
        }

        bool changed() const { return _changed; }

    private:
        uid_t _uid[3] = {};
        gid_t _gid[3] = {};
        std::vector<gid_t> _groups;
        int _dumpable = 1;
        bool _changed = false;
    };
} // namespace

int runUnprivileged(const std::function<bool()> &check, unsigned uid)
{
    if (geteuid() != 0) {
        return check() ? 1 : 0;
    }
    // No child process: a forked copy of a process with threads may stop for good on a lock
    // that another thread held at the fork (the sanitizer's allocator's, say).
    const ThreadUser user(uid);
    if (!user.changed()) {
        return -1;
    }
    return check() ? 1 : 0;
}

FileHolder::FileHolder(Kind kind, const QString &path)
{
    _process.start(QCoreApplication::applicationFilePath(),
        { QString::fromLatin1(roleArgument), QString::fromLatin1(roleName(kind)), path });
    _ready = _process.waitForStarted(10000) && _process.waitForReadyRead(10000)
        && _process.readAll().startsWith("ready");
}

FileHolder::~FileHolder()
{
    _process.closeWriteChannel();
    if (!_process.waitForFinished(10000)) {
        _process.kill();
        _process.waitForFinished(10000);
    }
}

int holderMain(int argc, char **argv)
{
    if (argc != 4 || qstrcmp(argv[1], roleArgument) != 0) {
        return -1;
    }
    const QByteArray role = argv[2];
    const int descriptor = open(argv[3], role == "posix-lock" ? O_RDWR : O_RDONLY);
    if (descriptor < 0) {
        return 2;
    }
    bool held = true;
    if (role == "posix-lock") {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 1; // one byte is enough to clash with a test of the whole file
        held = fcntl(descriptor, F_SETLK, &lock) == 0;
    } else if (role == "shared-flock") {
        held = flock(descriptor, LOCK_SH) == 0;
    } else if (role == "exclusive-flock") {
        held = flock(descriptor, LOCK_EX) == 0;
    }
    if (!held) {
        return 2;
    }
    fputs("ready\n", stdout);
    fflush(stdout);
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    close(descriptor);
    return 0;
}

} // namespace TDC::Test
