// Checks run as an unprivileged user inside the test program.
#include "processes.h"
#include "testutils.h"

#include <QFile>
#include <QTest>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace TDC;
using namespace std::chrono_literals;

class TestProcesses : public QObject
{
    Q_OBJECT

private slots:
    // As root the check meets the permissions of "nobody"; the other threads stay root
    // meanwhile, and the calling thread is root again afterwards.
    void unprivilegedCheck()
    {
        if (geteuid() != 0) {
            QSKIP("only root can change the user");
        }
        Test::TemporaryTree tree;
        QCOMPARE(::chmod(QFile::encodeName(tree.path()).constData(), 0755), 0);
        const QString inside = tree.file(QStringLiteral("x"));
        uid_t startedThreadUser = 1;
        const int answer = Test::runUnprivileged([&] {
            std::thread([&] { startedThreadUser = geteuid(); }).join(); // started by the check: nobody too
            return geteuid() == 65534 && getuid() == 65534 && getegid() == 65534 && getgroups(0, nullptr) == 0
                && !QFile(inside).open(QIODevice::WriteOnly);
        });
        QCOMPARE(answer, 1);
        QCOMPARE(startedThreadUser, uid_t(65534));
        QCOMPARE(geteuid(), uid_t(0));
        QCOMPARE(getuid(), uid_t(0));
        QCOMPARE(getegid(), gid_t(0));
        QVERIFY(QFile(inside).open(QIODevice::WriteOnly));

        std::atomic<uid_t> runningThreadUser{1};
        std::promise<void> checkRuns;
        std::thread running([&] {
            checkRuns.get_future().wait();
            runningThreadUser = geteuid();
        });
        QCOMPARE(Test::runUnprivileged([&] {
                     checkRuns.set_value();
                     running.join();
                     return geteuid() == 65534;
                 }),
                 1);
        QCOMPARE(runningThreadUser.load(), uid_t(0));
    }

    // Another thread holds a lock that the check takes, until the check began: the check
    // waits for it and runs. A forked copy of the program would wait for good.
    void checkTakesALockAnotherThreadHolds()
    {
        std::mutex lock;
        std::promise<void> held;
        std::atomic<bool> checkBegan{false};
        std::thread holder([&] {
            const std::lock_guard guard(lock);
            held.set_value();
            const auto deadline = std::chrono::steady_clock::now() + 200s;
            while (!checkBegan && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
        });
        held.get_future().wait();
        const int answer = Test::runUnprivileged([&] {
            checkBegan = true;
            const std::lock_guard guard(lock);
            return true;
        });
        holder.join();
        QCOMPARE(answer, 1);
    }
};

QTEST_GUILESS_MAIN(TestProcesses)
#include "tst_processes.moc"
