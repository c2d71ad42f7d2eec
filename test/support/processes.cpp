#include "processes.h"

#include <QCoreApplication>

#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/wait.h>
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

int runUnprivileged(const std::function<bool()> &check, unsigned uid)
{
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) {
            _exit(3);
        }
        _exit(check() ? 1 : 0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        return -1;
    }
    return WEXITSTATUS(status);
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
