/*
 * Runs a FolderWatcher against temporary directories and compares the paths it reports with
 * scripted file changes. Recorder turns the watcher's signals into an ordered list of relative
 * paths, apply() makes the changes, and startAndWaitReady() holds a test back until the watches
 * stand. Real inotify events reach the test through the event loop, so those tests wait for a
 * path, whereas batches passed straight to changeDetected() are checked right after the call.
 * Replacement system calls are installed through WatcherThread's static seams, which have to be
 * set before the watcher starts and put back after it is gone.
 */
#include "account.h"
#include "folder.h"
#include "folderfixture.h"
#include "folderwatcher.h"
#include "folderwatcher_linux.h"
#include "logcapture.h"
#include "testutils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <sys/stat.h>

using namespace TDC;
using namespace std::chrono_literals;

namespace {
// Written after the steps of a test. Once it has been reported, the changes made before it have
// had their turn, so a path that is still absent can be judged as not reported.
const QString marker = QStringLiteral("zz.marker");

// Fields not set here keep their defaults, among them the lock debounce that officeLockFiles()
// measures. The fixed waits of 400 and 600 ms in the self-tests are chosen against the 300 ms
// timeout, so a longer timeout needs longer waits there.
FolderWatcher::Timing fastTiming()
{
    FolderWatcher::Timing timing;
    timing.readyRetry = 20ms;
    timing.notificationTimeout = 300ms;
    return timing;
}

// Collects what a watcher reports, in order, as paths relative to root.
struct Recorder
{
    // Kept in cleaned form, because the relative paths are cut out by its length: a trailing slash
    // would shift the cut by one character.
    QString root;
    QStringList events; // "lost" for lostChanges, else the relative path

    // The connections capture this, so a recorder must stay where it was built for as long as the
    // watcher can still emit.
    Recorder(FolderWatcher *watcher, const QString &rootPath)
        : root(QDir::cleanPath(rootPath))
    {
        QObject::connect(watcher, &FolderWatcher::pathChanged, watcher, [this](const QString &path) {
            // The root itself becomes "."; below it the root and one slash are cut off. With root
            // "/tmp/t", the path "/tmp/t/sub/a.txt" loses 6 + 1 characters and is stored as
            // "sub/a.txt".
            events.append(QDir::cleanPath(path) == root ? QStringLiteral(".")
                                                        : QDir::cleanPath(path).mid(root.size() + 1));
        });
        // Stored in the same list as the paths, so that a test can check whether the loss was
        // announced before the rescan's paths.
        QObject::connect(watcher, &FolderWatcher::lostChanges, watcher, [this] { events.append(QStringLiteral("lost")); });
    }
    // Drops order and repeats, for tests that care which paths came but not when or how often.
    QSet<QString> paths() const { return QSet<QString>(events.cbegin(), events.cend()); }
    bool waitFor(const QString &path, int msec = 10000) const
    {
        // Waiting runs the event loop, which lets reports from the watcher's thread arrive. A path
        // already in the list ends the wait at once, so clear events first when a fresh report is
        // meant.
        return QTest::qWaitFor([&] { return events.contains(path); }, msec);
    }
};

// Runs one step of a scripted change: "write:p", "append:p", "mv:a:b", "rm:p", "mkdir:p",
// "chmod:p".
bool apply(const QString &root, const QString &step)
{
    // The colon separates the fields, so no path in a script may contain one. "mv:a.txt:b.txt"
    // gives the operation "mv", the path root/a.txt and the target root/b.txt; value() yields an
    // empty string for a field left out.
    const QStringList parts = step.split(QLatin1Char(':'));
    const QString path = root + QLatin1Char('/') + parts.value(1);
    const QString &op = parts.first();
    if (op == QLatin1String("write")) {
        return Test::writeFile(root, parts.value(1), "data");
    }
    if (op == QLatin1String("append")) {
        QFile file(path);
        // QFile may buffer the four bytes until its destructor closes it, so the change is on disk
        // when the function returns, not necessarily before.
        return file.open(QIODevice::Append) && file.write("more") == 4;
    }
    if (op == QLatin1String("mv")) {
        // QFile::rename does not overwrite, so a step whose target already exists fails.
        return QFile::rename(path, root + QLatin1Char('/') + parts.value(2));
    }
    if (op == QLatin1String("rm")) {
        return QFile::remove(path);
    }
    if (op == QLatin1String("mkdir")) {
        return QDir().mkpath(path);
    }
    if (op == QLatin1String("chmod")) {
        // Mode 0700 keeps full access for the owner, so a directory changed this way can still be
        // read and watched.
        return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
    }
    // An unknown operation counts as a failed step, so a misspelt script stops the test instead of
    // silently changing nothing.
    return false;
}

// Starts watching root and waits until the watches are in place: the self-test file appears
// only once the platform part is ready.
bool startAndWaitReady(FolderWatcher &watcher, const QString &root)
{
    // The timing is set before the thread starts, so that the first readiness check and the
    // self-test already run with the short values.
    watcher.setTiming(fastTiming());
    watcher.startWatching(root);
    const QString testFile = root + QStringLiteral("/.selftest.log");
    // The self-test file is itself a change inside the tree and may show up as a report, which is
    // why callers that compare reports clear the recorder after this function.
    watcher.startNotificationTest(testFile);
    return QTest::qWaitFor([&] { return QFile::exists(testFile); }, 10000);
}

// Installs seams for one scope. Seams are static and thus shared by every watcher in the process.
// Declare the guard after the locals its lambdas refer to and before the watcher: destruction then
// runs watcher, guard, locals, and no watcher outlives what it calls.
struct SeamsGuard
{
    explicit SeamsGuard(const WatcherThread::Seams &seams) { WatcherThread::setSeams(seams); }
    // Runs as well when a failed QVERIFY leaves the test early, so a replaced call cannot leak
    // into the next test.
    ~SeamsGuard() { WatcherThread::setSeams(WatcherThread::defaultSeams()); }
};
} // namespace

// The folder watcher on real trees watched through inotify: what changes it reports, how it
// merges repeated reports, what it makes of office lock files, its self-tests, and how it
// behaves when the tree cannot be watched whole.
class TestFolderWatcher : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;

private slots:
    void initTestCase()
    {
        // Held in a member, so that it lives through all tests of the class.
        _folderMan = Test::setUpFolderProcess();
    }

    void reportsChanges_data()
    {
        // The setup steps run before the watcher starts and should cause no reports of their own.
        // The steps run while it watches; the last two columns name the paths that must and must
        // not be reported.
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("unexpected");

        const QStringList none;
        QTest::newRow("create") << none << QStringList {"write:a.txt"} << QStringList {"a.txt"} << none;
        QTest::newRow("modify") << QStringList {"write:a.txt"} << QStringList {"append:a.txt"} << QStringList {"a.txt"}
                                << none;
        QTest::newRow("rename gives old and new") << QStringList {"write:a.txt"} << QStringList {"mv:a.txt:b.txt"}
                                                  << QStringList {"a.txt", "b.txt"} << none;
        QTest::newRow("delete") << QStringList {"write:a.txt"} << QStringList {"rm:a.txt"} << QStringList {"a.txt"}
                                << none;
        QTest::newRow("attributes of a file") << QStringList {"write:a.txt"} << QStringList {"chmod:a.txt"}
                                              << QStringList {"a.txt"} << none;
        QTest::newRow("new subdirectory and its file")
            << none << QStringList {"mkdir:sub", "write:sub/c.txt"} << QStringList {"sub", "sub/c.txt"} << none;
        // Shows that watches reach down several levels, and that a change to a file is not passed
        // up as a change to the directories above it.
        QTest::newRow("file deep in the tree")
            << QStringList {"write:one/two/three/d.txt"} << QStringList {"append:one/two/three/d.txt"}
            << QStringList {"one/two/three/d.txt"} << QStringList {"one", "one/two", "one/two/three"};
        // The opposite of the row for a file's attributes: the same chmod on a directory must stay
        // silent.
        QTest::newRow("directory attributes are not reported")
            << QStringList {"mkdir:sub"} << QStringList {"chmod:sub"} << none << QStringList {"sub"};
        // Both names are reported although the rename happens inside one directory, and the
        // directory itself is not.
        QTest::newRow("rename inside a subdirectory")
            << QStringList {"write:sub/e.txt"} << QStringList {"mv:sub/e.txt:sub/f.txt"}
            << QStringList {"sub/e.txt", "sub/f.txt"} << QStringList {"sub"};
        // the client's own working files: a download's temporary file, renamed onto its target,
        // and the journal's write-ahead log; a name merely like them is the user's
        QTest::newRow("a download's temporary file")
            << QStringList {"mkdir:sub"} << QStringList {"write:sub/.été.txt.~0a1b2c3d", "mv:sub/.été.txt.~0a1b2c3d:sub/été.txt"}
            << QStringList {"sub/été.txt"} << QStringList {"sub/.été.txt.~0a1b2c3d"};
        // Creating the file and appending to it are both tried, since either could give a report.
        QTest::newRow("the journal") << none << QStringList {"write:.sync_0123abcd.db-wal", "append:.sync_0123abcd.db-wal"}
                                     << none << QStringList {".sync_0123abcd.db-wal"};
        // The first name differs from an ignored temporary file in its upper-case digits, the
        // second starts like the journal but goes on differently. Both start with a dot, so a
        // hidden name alone does not suppress a report of a direct change.
        QTest::newRow("names like them") << none << QStringList {"write:.a.txt.~0A1B2C3D", "write:.sync_notes.txt"}
                                         << QStringList {".a.txt.~0A1B2C3D", ".sync_notes.txt"} << none;
    }

    void reportsChanges()
    {
        QFETCH(QStringList, setup);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, unexpected);

        QTemporaryDir dir;
        for (const QString &step : std::as_const(setup)) {
            QVERIFY2(apply(dir.path(), step), qPrintable(step));
        }
        FolderWatcher watcher;
        Recorder recorder(&watcher, dir.path());
        QVERIFY(startAndWaitReady(watcher, dir.path()));
        // Drops what the self-test file and the start-up may have added, so that the list holds
        // just the effects of the steps.
        recorder.events.clear();

        for (const QString &step : std::as_const(steps)) {
            QVERIFY2(apply(dir.path(), step), qPrintable(step));
        }
        QVERIFY(apply(dir.path(), QStringLiteral("write:") + marker));
        // Has to come before the checks for unexpected paths: without it they would pass merely
        // because nothing had been delivered yet.
        QVERIFY(recorder.waitFor(marker));
        for (const QString &path : std::as_const(expected)) {
            // Retried, because an expected path may still be on its way when the marker arrives.
            // On failure the whole list of events is printed.
            QTRY_VERIFY2(recorder.events.contains(path), qPrintable(path + QLatin1String(" in ") + recorder.events.join(' ')));
        }
        for (const QString &path : std::as_const(unexpected)) {
            // Checked once, without a retry, since the marker and the expected paths are in by
            // now.
            QVERIFY2(!recorder.events.contains(path), qPrintable(path + QLatin1String(" in ") + recorder.events.join(' ')));
        }
        // Ordinary changes must not cost the watcher its reliability.
        QVERIFY(watcher.isReliable());
    }

    // A directory moved into the tree is reported with what it holds and is watched from then
    // on; one moved out is no longer watched under its old name.
    void movedDirectories()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        // Filled before the watcher starts and outside its tree, so x/y/z.txt can become known
        // only through the move of x.
        QVERIFY(Test::writeFile(outside.path(), QStringLiteral("x/y/z.txt"), "z"));
        FolderWatcher watcher;
        Recorder recorder(&watcher, dir.path());
        QVERIFY(startAndWaitReady(watcher, dir.path()));

        // A directory move is a single change of the parent. The entries below x cause no events
        // of their own, so the watcher has to list them itself.
        QVERIFY(QFile::rename(outside.path() + QStringLiteral("/x"), dir.path() + QStringLiteral("/x")));
        QVERIFY(recorder.waitFor(QStringLiteral("x/y/z.txt")));
        // Checked without waiting: a directory has to be reported no later than the entries found
        // below it.
        QVERIFY(recorder.events.contains(QStringLiteral("x")));
        QVERIFY(recorder.events.contains(QStringLiteral("x/y")));

        // Written two levels below the moved directory, which shows that its subdirectories have
        // been given watches too.
        QVERIFY(apply(dir.path(), QStringLiteral("write:x/y/new.txt")));
        QVERIFY(recorder.waitFor(QStringLiteral("x/y/new.txt")));

        // A rename inside the tree has to make the contents known under the new name, although the
        // file new.txt itself was not touched.
        QVERIFY(QFile::rename(dir.path() + QStringLiteral("/x"), dir.path() + QStringLiteral("/w")));
        QVERIFY(recorder.waitFor(QStringLiteral("w/y/new.txt")));
        recorder.events.clear();
        QVERIFY(apply(dir.path(), QStringLiteral("write:w/y/later.txt")));
        QVERIFY(recorder.waitFor(QStringLiteral("w/y/later.txt")));
        // An inotify watch follows the directory and not its name, so a stale path kept for the
        // old watch would show up here as x/y/later.txt.
        QVERIFY(!recorder.events.contains(QStringLiteral("x/y/later.txt")));

        QVERIFY(QFile::rename(dir.path() + QStringLiteral("/w"), outside.path() + QStringLiteral("/w")));
        QVERIFY(recorder.waitFor(QStringLiteral("w")));
        recorder.events.clear();
        // The directory still exists, just outside the tree. A watch left on it would turn this
        // write into a report of w/y/gone.txt.
        QVERIFY(Test::writeFile(outside.path(), QStringLiteral("w/y/gone.txt"), "g"));
        QVERIFY(apply(dir.path(), QStringLiteral("write:") + marker));
        QVERIFY(recorder.waitFor(marker));
        // Compares the entire list, so it also fails if the marker is reported twice.
        QCOMPARE(recorder.events, QStringList {marker});
    }

    // A lost batch of notifications makes the folder read everything: lostChanges, then every
    // visible entry of the tree; watching goes on afterwards.
    void overflowRescansTheTree()
    {
        QTemporaryDir dir;
        QVERIFY(Test::writeFile(dir.path(), QStringLiteral("sub/a.txt"), "a"));
        QVERIFY(Test::writeFile(dir.path(), QStringLiteral(".hidden"), "h"));
        // Atomic, because the replaced read is called from the watcher's thread.
        std::atomic<int> overflows = 0;
        auto seams = WatcherThread::defaultSeams();
        // Taken before the member is replaced and captured by value, so the replacement reaches
        // the real read and not itself.
        const auto realRead = seams.readEvents;
        seams.readEvents = [&, realRead](int fd, void *buffer, size_t size) -> ssize_t {
            // fetch_add returns the old count: the first read sees 0 and gets the made-up event,
            // the second sees 1 and goes to the kernel, as do the later ones.
            if (overflows.fetch_add(1) == 0) {
                // The zeroed event has len 0, so no name follows it. The kernel also uses the
                // descriptor -1 for an overflow, as the event belongs to no single watch.
                inotify_event event {};
                event.wd = -1;
                event.mask = IN_Q_OVERFLOW;
                std::memcpy(buffer, &event, sizeof event);
                // As with read(), the return value is the number of bytes filled in, here exactly
                // one event.
                return sizeof event;
            }
            return realRead(fd, buffer, size);
        };
        SeamsGuard guard(seams);

        FolderWatcher watcher;
        Recorder recorder(&watcher, dir.path());
        // The recorder is not cleared afterwards, since the overflow and its rescan may already
        // have been reported by then.
        QVERIFY(startAndWaitReady(watcher, dir.path()));
        QVERIFY(recorder.waitFor(QStringLiteral("sub/a.txt")));
        const int lost = recorder.events.indexOf(QStringLiteral("lost"));
        // indexOf gives -1 for a missing entry, so the comparison also fails when "sub" was never
        // reported.
        QVERIFY2(lost >= 0 && lost < recorder.events.indexOf(QStringLiteral("sub")), qPrintable(recorder.events.join(' ')));
        QVERIFY(!recorder.events.contains(QStringLiteral(".hidden")));
        // Lost notifications are made good by the rescan, so they do not make the watcher
        // unreliable.
        QVERIFY(watcher.isReliable());

        // The rescan arms a new set of watches; a change made before they are all in place
        // is covered by the rescan itself, so the change is made again until it is reported.
        recorder.events.clear();
        // Each attempt writes the file again and waits up to 500 ms, until one is reported or ten
        // seconds have passed.
        QVERIFY(QTest::qWaitFor([&] {
            return apply(dir.path(), QStringLiteral("write:sub/after.txt"))
                && recorder.waitFor(QStringLiteral("sub/after.txt"), 500);
        }, 10000));
        // The faked overflow was a single one, so a second "lost" would mean the rescan had set
        // off another.
        QVERIFY(!recorder.events.contains(QStringLiteral("lost")));
    }

    // A tree that cannot be watched whole makes the watcher unreliable at once, with a reason,
    // so that runs read the whole tree; what is watched still reports.
    void unwatchableTree_data()
    {
        QTest::addColumn<bool>("rootMissing");
        QTest::addColumn<QString>("reason");
        QTest::newRow("root missing") << true << QStringLiteral("cannot be watched");
        // The reason has to name the kernel setting, which tells the user what to raise.
        QTest::newRow("watch limit reached") << false << QStringLiteral("fs.inotify.max_user_watches");
    }

    void unwatchableTree()
    {
        QFETCH(bool, rootMissing);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("full/deeper")));
        auto seams = WatcherThread::defaultSeams();
        const auto realAdd = seams.addWatch;
        // Imitates inotify_add_watch at its limit: it returns -1 with errno set to ENOSPC. Just
        // paths ending in "/full" fail, while the root and its other directories get real watches.
        seams.addWatch = [realAdd](int fd, const char *path, quint32 mask) {
            if (QByteArray(path).endsWith("/full")) {
                errno = ENOSPC;
                return -1;
            }
            return realAdd(fd, path, mask);
        };
        SeamsGuard guard(seams);

        // The missing directory is not created at any point, so each attempt to watch it fails.
        const QString root = rootMissing ? dir.path() + QStringLiteral("/missing") : dir.path();
        FolderWatcher watcher;
        Recorder recorder(&watcher, root);
        QSignalSpy unreliable(&watcher, &FolderWatcher::becameUnreliable);
        watcher.startWatching(root);
        QVERIFY(unreliable.wait(10000));
        // The signal's first argument is the reason; first().first() takes it from the first
        // emission.
        QVERIFY2(unreliable.first().first().toString().contains(reason), qPrintable(unreliable.first().first().toString()));
        QVERIFY(!watcher.isReliable());
        // With the limit reached in one subdirectory, the root is still watched and must go on
        // reporting. With no root there is nowhere to write.
        if (!rootMissing) {
            QVERIFY(apply(root, QStringLiteral("write:a.txt")));
            QVERIFY(recorder.waitFor(QStringLiteral("a.txt")));
        }
        // The message must not be repeated for the same trouble.
        QCOMPARE(unreliable.size(), 1);
    }

    // Deleting the watcher while its thread waits for events returns at once.
    void stopsPromptly()
    {
        QTemporaryDir dir;
        // Held by pointer, so that the destruction can be started and timed on its own.
        auto watcher = std::make_unique<FolderWatcher>();
        QVERIFY(startAndWaitReady(*watcher, dir.path()));
        QElapsedTimer timer;
        timer.start();
        watcher.reset();
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));

        // Also while it pauses before trying a missing root again.
        watcher = std::make_unique<FolderWatcher>();
        QSignalSpy unreliable(watcher.get(), &FolderWatcher::becameUnreliable);
        watcher->startWatching(dir.path() + QStringLiteral("/missing"));
        // The signal tells that the first attempt has failed, so the deletion below meets the
        // thread in its pause before the next one.
        QVERIFY(unreliable.wait(10000));
        timer.restart();
        watcher.reset();
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    }

    void repeatedBatches_data()
    {
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<bool>("reported");
        // Equal to the batch that repeatedBatches() sends first; the column holds the one that
        // follows it.
        const QStringList first {"/r/a", "/r/b"};
        QTest::newRow("same set at once") << first << 0 << false;
        // Batches are compared as sets: b, a, b holds the same two paths as a, b and is therefore
        // a repeat.
        QTest::newRow("same set in another order") << QStringList {"/r/b", "/r/a", "/r/b"} << 0 << false;
        QTest::newRow("one path more") << QStringList {"/r/a", "/r/b", "/r/c"} << 0 << true;
        // A subset is not a repeat either, even though its one path has just been reported.
        QTest::newRow("one path less") << QStringList {"/r/a"} << 0 << true;
        // 150 ms lie beyond the 100 ms window set in the test, so the same set counts as new.
        QTest::newRow("same set after the window") << first << 150 << true;
    }

    void repeatedBatches()
    {
        QFETCH(QStringList, second);
        QFETCH(int, pauseMs);
        QFETCH(bool, reported);
        // No tree is watched here. The batches are handed in directly, which lets the paths be
        // made up.
        FolderWatcher watcher;
        auto timing = fastTiming();
        timing.repeatWindow = 100ms;
        watcher.setTiming(timing);
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);
        watcher.changeDetected(QStringList {"/r/a", "/r/b"});
        // Checked without waiting, since changeDetected() emits before it returns when called on
        // this thread.
        QCOMPARE(changed.size(), 2);
        changed.clear();
        QTest::qWait(pauseMs);
        watcher.changeDetected(second);
        // A batch is reported whole or not at all, once for each distinct path: three for "one
        // path more", one for "one path less", none for a repeat.
        QCOMPARE(changed.size(), reported ? QSet<QString>(second.cbegin(), second.cend()).size() : 0);
    }

    // A directory stands for itself and every visible entry below it.
    void directoryExpansion()
    {
        QTemporaryDir dir;
        // Contains hidden entries at two levels. The file c.txt has a plain name, but its
        // directory is hidden, so it must be left out as well.
        QVERIFY(Test::buildTree(dir.path(), {{"a.txt", "a"}, {"sub/b.txt", "b"}, {"sub/deeper/", ""},
                                             {"sub/.hidden", "h"}, {".hiddendir/c.txt", "c"}}));
        // The link points back to its own parent. Following it would list sub inside itself
        // without end, so it must be reported as an entry and not entered.
        QVERIFY(QFile::link(dir.path() + QStringLiteral("/sub"), dir.path() + QStringLiteral("/sub/loop")));
        FolderWatcher watcher;
        Recorder recorder(&watcher, dir.path());
        watcher.changeDetected(dir.path() + QStringLiteral("/sub"));
        // Compared as sets, because the order of a directory listing is not part of the rule.
        QCOMPARE(recorder.paths(), (QSet<QString> {"sub", "sub/b.txt", "sub/deeper", "sub/loop"}));
        recorder.events.clear();
        watcher.changeDetected(dir.path());
        QCOMPARE(recorder.paths(),
                 (QSet<QString> {".", "a.txt", "sub", "sub/b.txt", "sub/deeper", "sub/loop"}));
    }

    void selfTest_data()
    {
        QTest::addColumn<QString>("testFile"); // relative to the temporary folder; "watched/" is watched
        QTest::addColumn<bool>("existed");
        QTest::addColumn<bool>("unreliable");
        QTest::addColumn<QString>("warning");
        QTest::newRow("heard") << "watched/.sync.log" << false << false << QString();
        QTest::newRow("heard, file there before") << "watched/.sync.log" << true << false << QString();
        QTest::newRow("not heard") << "elsewhere/.sync.log" << false << true << QString();
        // A file that cannot be created says nothing about the notifications, so the result is a
        // warning and the watcher stays reliable.
        QTest::newRow("cannot create") << "missing/.sync.log" << false << false
                                       << QStringLiteral("Failed to create test file: ");
    }

    void selfTest()
    {
        QFETCH(QString, testFile);
        QFETCH(bool, existed);
        QFETCH(bool, unreliable);
        QFETCH(QString, warning);
        QTemporaryDir dir;
        // Two of the three places exist; "missing" is left out on purpose so that creating a file
        // there fails.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("watched")) && QDir(dir.path()).mkpath(QStringLiteral("elsewhere")));
        const QString testPath = dir.path() + QLatin1Char('/') + testFile;
        // A fixed time in the past, so that the one-second step the self-test makes can be
        // compared exactly.
        const QDateTime before = QDateTime::fromSecsSinceEpoch(1700000000);
        if (existed) {
            QVERIFY(Test::writeFile(dir.path(), testFile, QByteArray(), before));
        }
        Test::LogCapture log;
        FolderWatcher watcher;
        watcher.setTiming(fastTiming());
        QSignalSpy becameUnreliable(&watcher, &FolderWatcher::becameUnreliable);
        watcher.startWatching(dir.path() + QStringLiteral("/watched"));
        watcher.startNotificationTest(testPath);

        // Each branch waits for the visible effect of the self-test, so that the checks for
        // reliability start after it has run.
        if (!warning.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(log.hasWarning(warning), 10000);
        } else if (existed) {
            // An existing file is not rewritten; its modification time is moved on by one second,
            // here from 1700000000 to 1700000001.
            QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(testPath).lastModified(), before.addSecs(1), 10000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(testPath), 10000);
            QCOMPARE(QFileInfo(testPath).size(), 0);
        }
        if (unreliable) {
            QTRY_COMPARE_WITH_TIMEOUT(becameUnreliable.size(), 1, 10000);
            QCOMPARE(becameUnreliable.first().first().toString(),
                     QStringLiteral("The watcher did not receive a test notification."));
        } else {
            // That a signal does not come can be judged only after the timeout would have expired.
            QTest::qWait(600); // twice the notification timeout
            QCOMPARE(becameUnreliable.size(), 0);
        }
        QCOMPARE(watcher.isReliable(), !unreliable);
    }

    // The self-test asked for before the thread watches waits for it.
    void selfTestWaitsForTheWatches()
    {
        QTemporaryDir dir;
        const QString testPath = dir.path() + QStringLiteral("/.sync.log");
        FolderWatcher watcher;
        watcher.setTiming(fastTiming());
        QSignalSpy becameUnreliable(&watcher, &FolderWatcher::becameUnreliable);
        // Asked for before startWatching(), the reverse of the usual order.
        watcher.startNotificationTest(testPath);
        // Covers about five readiness checks at 20 ms each, none of which may create the file yet.
        QTest::qWait(100);
        QVERIFY(!QFile::exists(testPath));
        watcher.startWatching(dir.path());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(testPath), 10000);
        // Longer than the 300 ms timeout counted from the file's appearance, so a notification
        // that was missed would have been noticed by now.
        QTest::qWait(400);
        QCOMPARE(becameUnreliable.size(), 0);
    }

    void permissionTest_data()
    {
        QTest::addColumn<QString>("scratch");
        QTest::addColumn<QString>("message");
        QTest::newRow("works") << ".perm.log" << QStringLiteral("works as expected");
        QTest::newRow("cannot create") << "missing/.perm.log" << QStringLiteral("Failed to create test file: ");
    }

    void permissionTest()
    {
        QFETCH(QString, scratch);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.path() + QLatin1Char('/') + scratch;
        Test::LogCapture log;
        FolderWatcher watcher;
        // Needs no running watcher and is finished when it returns, so the log can be read at
        // once.
        watcher.performSetPermissionsTest(path);
        QVERIFY2(log.hasMessage(message), qPrintable(message));
        // Holds for both rows: a scratch file that cannot be created is logged but does not count
        // against the permissions.
        QVERIFY(watcher.permissionsReliable());
        // In the first row this shows that the test removes its scratch file again.
        QVERIFY(!QFile::exists(path));
    }

    // Office lock files: the documents they lock are reported after 500 ms of quiet, those of
    // vanished lock files only while the server offers locking.
    void officeLockFiles_data()
    {
        QTest::addColumn<bool>("lockingOffered");
        QTest::newRow("locking offered") << true;
        QTest::newRow("no locking") << false;
    }

    void officeLockFiles()
    {
        QFETCH(bool, lockingOffered);
        Test::FolderFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        // Setting files.locking to null stands for a server without locking. The account is then
        // given the changed capabilities directly.
        if (!lockingOffered) {
            fixture.server.server.state().mergeCapabilities(
                QJsonObject {{QStringLiteral("files"), QJsonObject {{QStringLiteral("locking"), QJsonValue()}}}});
            fixture.server.account->setCapabilities(fixture.server.server.state().capabilities().toVariantMap());
        }
        auto folder = fixture.makeFolder(fixture.definition());
        // Cleaned, because the expected signals below are compared as strings built from this
        // path.
        const QString root = QDir::cleanPath(fixture.localPath());
        QVERIFY(Test::writeFile(root, QStringLiteral("report.docx"), "doc"));
        const QString document = root + QStringLiteral("/report.docx");
        // The lock file carries the document's name behind "~$"; this is how the watcher gets from
        // the one to the other.
        const QString lockFile = root + QStringLiteral("/~$report.docx");

        auto *watcher = new FolderWatcher(folder.get());
        QStringList order;
        // The three signals have the same signature, so one lambda can serve them all and write
        // them into one list that keeps their order.
        for (auto signal : {&FolderWatcher::filesLockReleased, &FolderWatcher::filesLockImposed,
                            &FolderWatcher::lockedFilesFound}) {
            QObject::connect(watcher, signal, watcher, [&order, signal](const QSet<QString> &files) {
                const char *name = signal == &FolderWatcher::filesLockReleased ? "released"
                    : signal == &FolderWatcher::filesLockImposed                ? "imposed"
                                                                                : "found";
                // With one document the entry reads "imposed:" followed by its full path. With
                // several, the order of the joined names would depend on the set.
                order.append(QLatin1String(name) + QLatin1Char(':') + QStringList(files.values()).join(','));
            });
        }
        QVERIFY(startAndWaitReady(*watcher, root));

        QElapsedTimer sinceLastBatch;
        QVERIFY(Test::writeFile(root, QStringLiteral("~$report.docx"), "owner"));
        sinceLastBatch.start();
        // Shorter than the 500 ms of quiet, so the report is still pending when the next batch
        // arrives.
        QTest::qWait(300);
        watcher->changeDetected(QStringList {lockFile, document}); // a second batch pushes the report out
        sinceLastBatch.restart();
        QTRY_VERIFY_WITH_TIMEOUT(!order.isEmpty(), 5000);
        // Had the second batch not restarted the quiet time, the report would have come about 200
        // ms after it (500 - 300). The limit of 450 leaves 50 ms for inexact timers.
        QVERIFY2(sinceLastBatch.elapsed() >= 450, qPrintable(QString::number(sinceLastBatch.elapsed())));
        QTest::qWait(100);
        // The exact list shows that the lock is reported once, although the file came both through
        // inotify and through the batch handed in above.
        QCOMPARE(order, (QStringList {"imposed:" + document, "found:" + document}));

        order.clear();
        QVERIFY(QFile::remove(lockFile));
        QVERIFY(apply(root, QStringLiteral("write:") + marker));
        // A fixed wait of twice the quiet time, since without locking there is no signal to wait
        // for.
        QTest::qWait(1000);
        QCOMPARE(order, lockingOffered ? QStringList {"released:" + document} : QStringList {});
    }

    // A document closed within a second of its opening: the lock file's path comes twice in a
    // row, and its going still releases the document.
    void lockFileGoneWithinTheRepeatWindow()
    {
        Test::FolderFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error), qPrintable(error));
        auto folder = fixture.makeFolder(fixture.definition());
        const QString root = QDir::cleanPath(fixture.localPath());
        // Mixes a composed letter, combining accents and a character outside the basic plane. The
        // document's path must come back unchanged, without normalisation.
        const QString name = QStringLiteral("Übersicht e\u0301te\u0301 🎉.docx");
        QVERIFY(Test::writeFile(root, name, "doc"));
        QVERIFY(Test::writeFile(root, QStringLiteral("~$") + name, "owner"));
        const QString lockFile = root + QStringLiteral("/~$") + name;

        auto *watcher = new FolderWatcher(folder.get());
        auto timing = fastTiming();
        // Long enough that the second batch below certainly falls into the window and counts as a
        // repeat.
        timing.repeatWindow = 60s;
        timing.lockDebounce = 50ms;
        watcher->setTiming(timing);
        QSignalSpy imposed(watcher, &FolderWatcher::filesLockImposed);
        QSignalSpy released(watcher, &FolderWatcher::filesLockReleased);
        QSignalSpy changed(watcher, &FolderWatcher::pathChanged);
        // The batches are passed in by hand, so exactly two arrive, each with the same single
        // path.
        watcher->changeDetected(QStringList {lockFile});
        QTRY_COMPARE_WITH_TIMEOUT(imposed.size(), 1, 5000);

        QVERIFY(QFile::remove(lockFile));
        // What happened to the lock file is told by whether it still exists, not by the batch,
        // which looks the same as the first one.
        watcher->changeDetected(QStringList {lockFile});
        QTRY_COMPARE_WITH_TIMEOUT(released.size(), 1, 5000);
        QCOMPARE(released.first().first().value<QSet<QString>>(), QSet<QString> {root + QLatin1Char('/') + name});
        QCOMPARE(imposed.size(), 1);
        // Suppressing a repeat concerns pathChanged alone; the lock file handling has to see the
        // batch before it is dropped.
        QCOMPARE(changed.size(), 1); // the repeated path itself is reported once
    }
};

// The class with Q_OBJECT is defined in a source file, so the moc output has to be included below
// it or its meta-object would be missing at link time.
QTEST_MAIN(TestFolderWatcher)
#include "tst_folderwatcher.moc"
