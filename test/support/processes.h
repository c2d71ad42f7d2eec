#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace TDC::Test {

// Runs check with an unprivileged user (by default "nobody", uid 65534, and the group of the
// same number) when this process runs as root, as CI does, so that permission denials really
// happen; otherwise as this process's user. Only the calling thread changes its user, for the
// time of the check: threads that the check starts keep the unprivileged user, threads that
// run meanwhile keep root. Returns 1 when check holds, 0 when not, -1 when the user could
// not be changed.
int runUnprivileged(const std::function<bool()> &check, unsigned uid = 65534);

// A copy of this test program started with a role argument (see holderMain) that holds a
// file in one way until it is stopped: it answers "ready" on its standard output once the
// file is held and ends when its standard input is closed.
class FileHolder
{
public:
    enum class Kind { Open, PosixLock, SharedFlock, ExclusiveFlock };
    FileHolder(Kind kind, const QString &path);
    ~FileHolder();
    bool isReady() const { return _ready; }
    qint64 processId() const { return _process.processId(); }

private:
    QProcess _process;
    bool _ready = false;
};

// Call first in a test's main: when the arguments ask for a holder role, holds the file as
// asked and returns the exit code to end with; otherwise returns -1.
int holderMain(int argc, char **argv);

} // namespace TDC::Test
