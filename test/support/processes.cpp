#include "processes.h"

#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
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

namespace {
    // The child's end, -2 when it did not end within the time (killed and reaped).
    int waitForChild(pid_t child, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t ended = waitpid(child, &status, WNOHANG);
            if (ended == child) {
                return WIFEXITED(status) && WEXITSTATUS(status) <= 1 ? WEXITSTATUS(status) : -1;
            }
            if (ended < 0) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -2;
    }
} // namespace

int runUnprivileged(const std::function<bool()> &check, unsigned uid)
{
    // A forked child of a process with threads can stop for good on a lock that another
    // thread held at the fork (the sanitizer's allocator, say): such a child is killed and
    // the check forked again.
    for (int attempt = 0; attempt < 3; ++attempt) {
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
        const int answer = waitForChild(child, std::chrono::seconds(60));
        if (answer != -2) {
            return answer;
        }
        fprintf(stderr, "The unprivileged check did not end; trying again\n");
    }
    return -1;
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
