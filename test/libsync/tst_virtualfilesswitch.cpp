/*
 * Exercises SyncEngine::switchToVirtualFiles and SyncEngine::wipeVirtualFiles by what they do to
 * the journal, the disk and the Vfs. Three of the tests seed a temporary folder, a journal and a
 * TestVfs from one list of entries, call the engine directly, then check the recorded Vfs calls,
 * the remaining records and the files. The last test wipes inside a SyncRunHarness and then does a
 * full run, showing that the state left by the wipe leads back to ordinary files.
 */
#include "journalfixture.h"
#include "logcapture.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "syncrunharness.h"
#include "testutils.h"
#include "testvfs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC;
using namespace TDC::Test;

namespace {

using Type = VorelEnums::ItemType;

// The record is written for each entry, while the two flags vary independently of it. An entry can
// thus have a record and a dehydrated mark but no file, as missing.txt does below.
struct Entry
{
    QString path;
    Type type;
    bool onDisk = false; // a local file (a folder for folder types)
    bool dehydrated = false; // what the Vfs says of the local file
};

// A journal with the entries' records, the entries on disk and a test Vfs that knows which
// of them are dehydrated placeholders.
struct VirtualFolder
{
    // Must stay above journal, whose initializer calls openJournal() on it; members are destroyed
    // in reverse order, so the fixture also outlives the journal it opened.
    JournalFixture journals;
    std::unique_ptr<SyncJournalDb> journal = journals.openJournal();
    QTemporaryDir folder;
    TestVfs vfs { Vfs::WindowsCfApi };

    // Ends in a slash because entry paths are appended to it directly.
    QString root() const { return folder.path() + QLatin1Char('/'); }

    // Stops at the first failure and returns false, leaving the earlier entries in place, so
    // callers wrap it in QVERIFY.
    bool add(const QList<Entry> &entries)
    {
        for (const Entry &entry : entries) {
            SyncJournalFileRecord record;
            record._path = entry.path.toUtf8();
            record._type = entry.type;
            // Differs from "_invalid_", so a test can tell whether the engine replaced it.
            record._etag = "etag";
            record._fileId = entry.path.toUtf8();
            record._modtime = 1700000000;
            if (!journal->setFileRecord(record)) {
                return false;
            }
            const bool isFolder = entry.type == VorelEnums::ItemTypeDirectory
                || entry.type == VorelEnums::ItemTypeVirtualDirectory;
            // The content is derived from the path, for example "content of a.txt", so later
            // checks can tell that a file was left untouched.
            if (entry.onDisk && !(isFolder ? QDir().mkpath(root() + entry.path)
                                           : writeFile(root(), entry.path, "content of " + entry.path.toUtf8()))) {
                return false;
            }
            if (entry.dehydrated) {
                vfs.setDehydrated(root() + entry.path);
            }
        }
        return true;
    }

    // The empty path selects the whole journal. Sorting lets tests compare against a fixed list,
    // whatever order the records are visited in.
    QStringList recordPaths() const
    {
        QStringList paths;
        journal->getFilesBelowPath({}, [&paths](const SyncJournalFileRecord &record) { paths.append(record.path()); });
        paths.sort();
        return paths;
    }

    QByteArray etagOf(const QString &path) const
    {
        SyncJournalFileRecord record;
        journal->getFileRecord(path, &record);
        return record._etag;
    }
};

} // namespace

class TestVirtualFilesSwitch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateUserFolders(); }

    void switchingOnConvertsEveryRecordButTheExcludeLists()
    {
        VirtualFolder folder;
        QVERIFY(folder.journal->isOpen());
        // The two exclude lists cover the root and a subfolder. d/my-exclude.lst only ends like
        // one, so it must still be converted: the whole file name has to match.
        QVERIFY(folder.add({ { QStringLiteral("a.txt"), VorelEnums::ItemTypeFile, true },
                             { QStringLiteral(".sync-exclude.lst"), VorelEnums::ItemTypeFile, true },
                             { QStringLiteral("d"), VorelEnums::ItemTypeDirectory, true },
                             { QStringLiteral("d/broken.txt"), VorelEnums::ItemTypeFile, true },
                             { QStringLiteral("d/exclude.lst"), VorelEnums::ItemTypeFile, true },
                             { QStringLiteral("d/my-exclude.lst"), VorelEnums::ItemTypeFile, true },
                             { QStringLiteral("z.txt"), VorelEnums::ItemTypeFile, true } }));
        const QString broken = folder.root() + QStringLiteral("d/broken.txt");
        // Sets the result for the path being converted. Both branches set one, so the error for
        // d/broken.txt does not carry over to the next path.
        folder.vfs.setOnConvertToPlaceholder([&folder, broken](const QString &path) {
            folder.vfs.setPlaceholderResult(path == broken ? TestVfs::PlaceholderResult(QStringLiteral("access denied"))
                                                           : TestVfs::PlaceholderResult(Vfs::ConvertToPlaceholderResult::Ok));
        });

        LogCapture log;
        SyncEngine::switchToVirtualFiles(folder.root(), *folder.journal, folder.vfs);

        // A failure does not stop the walk.
        QStringList converted = folder.vfs.callsOf(QStringLiteral("convertToPlaceholder"));
        converted.sort();
        // Not sorted afterwards, so the names must be listed in sorted order. Of seven entries
        // five remain, including the broken one, since its call is recorded although it fails.
        QStringList expected;
        for (const char *path : { "a.txt", "d", "d/broken.txt", "d/my-exclude.lst", "z.txt" }) {
            expected.append(folder.root() + QLatin1String(path));
        }
        QCOMPARE(converted, expected);
        QVERIFY(log.hasWarning(QStringLiteral("Could not convert file to placeholder \"access denied\"")));
        // The files stay as they are.
        QCOMPARE(readFile(folder.root(), QStringLiteral("a.txt")), QByteArray("content of a.txt"));
    }

    void switchingOffDropsVirtualRecordsAndDehydratedPlaceholders()
    {
        VirtualFolder folder;
        QVERIFY(folder.journal->isOpen());
        // The record type and the dehydrated state are judged together. For instance, plain.txt is
        // dehydrated but has an ordinary type, so it keeps both record and file; hydrated.txt has
        // a virtual type but real content, so it loses only its record.
        QVERIFY(folder.add({
            { QStringLiteral("plain.txt"), VorelEnums::ItemTypeFile, true, true },
            { QStringLiteral("dehydrating.txt"), VorelEnums::ItemTypeVirtualFileDehydration, true, true },
            { QStringLiteral("online.txt"), VorelEnums::ItemTypeVirtualFile, true, true },
            { QStringLiteral("hydrated.txt"), VorelEnums::ItemTypeVirtualFileDownload, true, false },
            { QStringLiteral("missing.txt"), VorelEnums::ItemTypeVirtualFile, false, true },
            { QStringLiteral("vdir"), VorelEnums::ItemTypeVirtualDirectory, true },
            { QStringLiteral("d"), VorelEnums::ItemTypeDirectory, true },
            { QStringLiteral("d/online.txt"), VorelEnums::ItemTypeVirtualFile, true, true },
        }));

        SyncEngine::wipeVirtualFiles(folder.root(), *folder.journal, folder.vfs);

        // Three of eight records are left: the five with a virtual file, virtual download or
        // virtual directory type are gone, including missing.txt, which had no file to delete.
        QCOMPARE(folder.recordPaths(), QStringList({ QStringLiteral("d"), QStringLiteral("dehydrating.txt"),
                                                     QStringLiteral("plain.txt") }));
        QVERIFY(!QFile::exists(folder.root() + QStringLiteral("online.txt")));
        QVERIFY(!QFile::exists(folder.root() + QStringLiteral("d/online.txt")));
        QCOMPARE(readFile(folder.root(), QStringLiteral("hydrated.txt")), QByteArray("content of hydrated.txt"));
        QVERIFY(QFile::exists(folder.root() + QStringLiteral("plain.txt")));
        QVERIFY(QFile::exists(folder.root() + QStringLiteral("dehydrating.txt")));
        QVERIFY(QFileInfo(folder.root() + QStringLiteral("vdir")).isDir());
        // The next run lists the whole server folder again.
        QCOMPARE(folder.etagOf(QStringLiteral("d")), QByteArray("_invalid_"));
    }

    void anUnreadableJournalIsReported()
    {
        VirtualFolder folder;
        QVERIFY(folder.add({ { QStringLiteral("online.txt"), VorelEnums::ItemTypeVirtualFile, true, true } }));
        // Comes after add(), so that the record exists and only reading it back fails.
        QVERIFY(JournalFixture::failReads(*folder.journal, "metadata"));

        LogCapture log;
        SyncEngine::switchToVirtualFiles(folder.root(), *folder.journal, folder.vfs);
        SyncEngine::wipeVirtualFiles(folder.root(), *folder.journal, folder.vfs);
        const auto warnings = log.count([](const auto &message) {
            return message.type == QtWarningMsg && message.text.startsWith(QStringLiteral("Failed to get files below path"));
        });
        // One warning from each of the two calls.
        QCOMPARE(warnings, 2);
        QVERIFY(folder.vfs.callsOf(QStringLiteral("convertToPlaceholder")).isEmpty());
        // With a readable journal the wipe would have deleted this file, as the previous test
        // shows; without records it must leave the disk alone.
        QVERIFY(QFile::exists(folder.root() + QStringLiteral("online.txt")));
    }

    void theNextRunBringsTheFilesBackAsOrdinaryFiles()
    {
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeServer(QStringLiteral("online.txt"), "server content"));
        QVERIFY(harness.writeBoth(QStringLiteral("hydrated.txt"), "hydrated content"));
        // The empty local file plays the placeholder. As the server holds "server content",
        // finding that text at the end proves a download.
        QVERIFY(harness.writeLocal(QStringLiteral("online.txt"), QByteArray()));
        for (const auto &[path, type] : { std::pair { "online.txt", VorelEnums::ItemTypeVirtualFile },
                                          std::pair { "hydrated.txt", VorelEnums::ItemTypeVirtualFileDownload } }) {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = type;
            record._etag = "old";
            record._modtime = SyncRunHarness::seedTime().toSecsSinceEpoch();
            QVERIFY(harness.journal().setFileRecord(record));
        }
        // The Vfs is on during the wipe and switched off only afterwards, so that the run itself
        // works without virtual files.
        harness.vfs().setMode(Vfs::WindowsCfApi);
        harness.vfs().setDehydrated(harness.localRoot() + QStringLiteral("online.txt"));

        SyncEngine::wipeVirtualFiles(harness.localRoot(), harness.journal(), harness.vfs());
        harness.vfs().setMode(Vfs::Off);
        const auto outcome = harness.run();

        QVERIFY(outcome.success);
        const QMap<QString, QByteArray> expected { { QStringLiteral("hydrated.txt"), "hydrated content" },
                                                   { QStringLiteral("online.txt"), "server content" } };
        // Compares the whole local tree, so a stray extra file would fail the test too.
        QCOMPARE(harness.localTree(), expected);
        for (const QString &path : expected.keys()) {
            SyncJournalFileRecord record;
            QVERIFY(harness.journal().getFileRecord(path, &record) && record.isValid());
            // The wipe dropped the virtual records, so these were written anew by the run.
            QCOMPARE(record._type, VorelEnums::ItemTypeFile);
        }
    }
};

QTEST_GUILESS_MAIN(TestVirtualFilesSwitch)
#include "tst_virtualfilesswitch.moc"
