#include "lockwatcher.h"

#include "testutils.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace TDC;

namespace {
// A lock on a file taken through a descriptor of its own, as another program would hold it.
class HeldLock
{
public:
    HeldLock(const QString &path, bool useFlock)
        : _fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC))
        , _useFlock(useFlock)
    {
        if (_fd < 0) {
            return;
        }
        if (_useFlock) {
            _held = ::flock(_fd, LOCK_EX | LOCK_NB) == 0;
        } else {
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            _held = ::fcntl(_fd, F_OFD_SETLK, &lock) == 0;
        }
    }
    ~HeldLock() { release(); }
    bool held() const { return _held; }
    void release()
    {
        if (_fd >= 0) {
            ::close(_fd);
            _fd = -1;
        }
    }

private:
    int _fd;
    bool _useFlock;
    bool _held = false;
};
} // namespace

// The lock watcher with real locks held on a second descriptor: each file is reported once,
// at the first check that finds it free or gone.
class TestLockWatcher : public QObject
{
    Q_OBJECT

private slots:
    void reportsOnceReleased_data()
    {
        QTest::addColumn<bool>("useFlock");
        QTest::addColumn<bool>("deleteWhileLocked");
        QTest::newRow("flock released") << true << false;
        QTest::newRow("record lock released") << false << false;
        QTest::newRow("deleted while locked") << true << true;
    }

    void reportsOnceReleased()
    {
        QFETCH(bool, useFlock);
        QFETCH(bool, deleteWhileLocked);
        QTemporaryDir dir;
        QVERIFY(Test::writeFile(dir.path(), QStringLiteral("doc.odt"), "doc"));
        const QString path = dir.path() + QStringLiteral("/doc.odt");
        HeldLock lock(path, useFlock);
        QVERIFY(lock.held());

        LockWatcher watcher;
        QSignalSpy unlocked(&watcher, &LockWatcher::fileUnlocked);
        watcher.addFile(path);
        watcher.addFile(path);
        watcher.checkFiles();
        QCOMPARE(unlocked.size(), 0);

        if (deleteWhileLocked) {
            QVERIFY(QFile::remove(path));
        } else {
            lock.release();
        }
        watcher.checkFiles();
        QCOMPARE(unlocked.size(), 1);
        QCOMPARE(unlocked.first().first().toString(), path);
        watcher.checkFiles();
        QCOMPARE(unlocked.size(), 1);

        // Handed over again after its report, it is watched again.
        watcher.addFile(path);
        watcher.checkFiles();
        QCOMPARE(unlocked.size(), 2);
    }

    // The check runs every 20 seconds whether or not anything is watched.
    void checksForItsWholeLife()
    {
        LockWatcher watcher;
        auto *timer = watcher.findChild<QTimer *>();
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        QVERIFY(!timer->isSingleShot());
        QCOMPARE(timer->interval(), 20000);
        QSignalSpy unlocked(&watcher, &LockWatcher::fileUnlocked);
        watcher.checkFiles();
        QCOMPARE(unlocked.size(), 0);
        QVERIFY(timer->isActive());
    }
};

QTEST_GUILESS_MAIN(TestLockWatcher)
#include "tst_lockwatcher.moc"
