// Whole sync runs of the engine against the in-process test server with local changes that
// keep every file's size and modification second: edits in place with the time put back,
// renames over files, swaps, rotations and chains of renames, of files and of folders, with
// plain and non-ASCII names at the top and deep. Each run brings every content to its new
// name on the server, and leaves the journal with a record of every entry as it is on disk.

#include "samesecondchanges.h"
#include "syncengine.h"
#include "syncjournalfilerecord.h"
#include "syncrunharness.h"
#include "testutils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTest>

#include <algorithm>
#include <chrono>

using namespace TDC;
using namespace TDC::Test;

Q_DECLARE_METATYPE(TDC::Test::SameSecondCase)

namespace {

bool uploaded(const SyncRunHarness::Outcome &outcome, const QString &path)
{
    const auto item = outcome.completedItem(path);
    return item && item->_direction == SyncFileItem::Up
        && (item->_instruction == VorelEnums::VOREL_INSTRUCTION_SYNC
            || item->_instruction == VorelEnums::VOREL_INSTRUCTION_NEW);
}

} // namespace

class TestSyncSameSecond : public QObject
{
    Q_OBJECT

    // Runs the engine once; both sides must then hold expected and the journal what is on disk.
    static void runAndCheck(SyncRunHarness &harness, const QMap<QString, QByteArray> &expected,
                            SyncRunHarness::Outcome *outcome = nullptr)
    {
        const auto run = harness.run();
        QVERIFY(run.finished);
        QVERIFY2(run.success, qPrintable(run.failures()));
        const auto localTree = harness.localTree();
        const auto serverTree = harness.serverTree();
        QVERIFY2(localTree == expected, qPrintable(SyncRunHarness::listed(localTree)));
        QVERIFY2(serverTree == expected, qPrintable(SyncRunHarness::listed(serverTree)));
        const QStringList mismatches = journalMismatches(harness.journal(), harness.localRoot());
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QLatin1Char('\n'))));
        if (outcome) {
            *outcome = run;
        }
    }

private slots:
    void initTestCase() { isolateUserFolders(); }

    void init() { SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(2000); }

    void cleanup() { SyncJournalFileRecord::unsettledWindow = std::chrono::seconds(2); }

    // Settled: the record of the first upload was made long enough after the files' last
    // change that their inode change times decide; otherwise the record was made within the
    // window, and the next run compares the files' contents.
    void aChangeKeepingSizeAndSecondGoesUp_data()
    {
        QTest::addColumn<SameSecondCase>("change");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("settled");
        for (const auto &change : sameSecondCases()) {
            for (const auto &place : casePlaces()) {
                QTest::addRow("%s, %s", change.name, qPrintable(place.label)) << change << place.prefix << false;
            }
            for (const auto &place : {casePlaces().first(), casePlaces().last()}) {
                QTest::addRow("%s, %s, settled", change.name, qPrintable(place.label))
                    << change << place.prefix << true;
            }
        }
    }

    void aChangeKeepingSizeAndSecondGoesUp()
    {
        QFETCH(SameSecondCase, change);
        QFETCH(QString, prefix);
        QFETCH(bool, settled);
        if (settled) {
            SyncJournalFileRecord::unsettledWindow = std::chrono::nanoseconds(0);
        }

        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(writeCaseTree(harness.localRoot(), change.before, prefix));
        runAndCheck(harness, placedTree(change.before, prefix));
        if (QTest::currentTestFailed()) {
            return;
        }

        QString why;
        QVERIFY2(applySteps(harness.localRoot(), change.steps, prefix, &why), qPrintable(why));
        SyncRunHarness::Outcome second;
        runAndCheck(harness, placedTree(change.after, prefix), &second);
        if (QTest::currentTestFailed()) {
            return;
        }
        // What is where it was goes nowhere.
        for (auto it = change.after.cbegin(); it != change.after.cend(); ++it) {
            if (change.before.value(it.key()) == it.value()) {
                QVERIFY2(!uploaded(second, prefix + it.key()), qPrintable(prefix + it.key()));
            }
        }

        SyncRunHarness::Outcome third;
        runAndCheck(harness, placedTree(change.after, prefix), &third);
        for (const auto &item : std::as_const(third.completed)) {
            QVERIFY2(item->_direction != SyncFileItem::Up, qPrintable(item->_file));
        }
    }

    // A file moved here, while another device made the same move on the server, where the file
    // has no checksum: both sides hold a new file at the new name, the one here with the
    // record's inode, the server's with its file id, and all may have the record's size and
    // time. An edit made on one side before the move goes to the other, so also after a run
    // that was stopped while it sent the edit here as a new file, which the server never
    // stored; edits on both sides are both kept. Unchanged, the record at the new name keeps
    // its checksum: a later same-size edit with the time put back still goes up.
    void aFileMovedTheSameWayOnBothSidesTakesEachSidesEdit_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("localEdit");
        QTest::addColumn<bool>("serverEdit");
        QTest::addColumn<bool>("stoppedUpload");
        const QString plain[] = {QStringLiteral("a.txt"), QStringLiteral("b.txt")};
        const QString deep[] = {QStringLiteral("\u00dcbersicht/\u65e5\u672c\u8a9e/e\u0301te\u0301.txt"),
                                QStringLiteral("\u00dcbersicht/\u65e5\u672c\u8a9e/\U0001F389-\u00e9t\u00e9.txt")};
        const struct
        {
            const char *name;
            bool localEdit, serverEdit, stoppedUpload;
        } cases[] = {
            {"edited here", true, false, false},
            {"edited on both sides", true, true, false},
            {"edited on the server", false, true, false},
            {"unchanged", false, false, false},
            {"edited here, upload stopped", true, false, true},
            {"edited on both sides, upload stopped", true, true, true},
        };
        for (const auto &c : cases) {
            QTest::addRow("plain, %s", c.name) << plain[0] << plain[1] << c.localEdit << c.serverEdit << c.stoppedUpload;
            QTest::addRow("non-ASCII, deep, %s", c.name)
                << deep[0] << deep[1] << c.localEdit << c.serverEdit << c.stoppedUpload;
        }
    }

    void aFileMovedTheSameWayOnBothSidesTakesEachSidesEdit()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, localEdit);
        QFETCH(bool, serverEdit);
        QFETCH(bool, stoppedUpload);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeServer(from, "alpha-0001", sameSecond()));
        runAndCheck(harness, placedTree({{from, "alpha-0001"}}, {}));
        if (QTest::currentTestFailed()) {
            return;
        }
        QStringList steps{QStringLiteral("mv %1 %2").arg(from, to)};
        if (localEdit) {
            steps.prepend(QStringLiteral("put %1 omega-0002").arg(from));
        }
        QString why;
        QVERIFY2(applySteps(harness.localRoot(), steps, {}, &why), qPrintable(why));
        QVERIFY(QFile::rename(harness.serverRoot() + QLatin1Char('/') + from, harness.serverRoot() + QLatin1Char('/') + to));
        if (serverEdit) {
            // In the same second: only the server's ETag tells the edit.
            QVERIFY(writeFile(harness.serverRoot(), to, "sigma-0003", sameSecond().addMSecs(500)));
        }
        if (stoppedUpload) {
            SyncJournalDb::UploadInfo upload;
            upload._valid = true;
            upload._size = QByteArray("omega-0002").size();
            upload._modtime = sameSecond().toSecsSinceEpoch();
            upload._contentChecksum = "SHA1:" + QCryptographicHash::hash("omega-0002", QCryptographicHash::Sha1).toHex();
            harness.journal().setUploadInfo(to, upload);
        }

        for (int run = 0; run < 2; ++run) {
            const auto outcome = harness.run();
            QVERIFY(outcome.finished);
            QVERIFY2(outcome.success, qPrintable(outcome.failures()));
        }
        const QByteArray expected = serverEdit ? "sigma-0003" : localEdit ? "omega-0002" : "alpha-0001";
        const auto localTree = harness.localTree();
        const auto serverTree = harness.serverTree();
        QCOMPARE(serverTree.value(to), expected);
        const QStringList copies = pathsHolding(localTree, "omega-0002");
        QCOMPARE(copies.size(), localEdit ? 1 : 0);
        QCOMPARE(std::count_if(localTree.keyBegin(), localTree.keyEnd(), isConflictCopy), localEdit && serverEdit ? 1 : 0);
        QCOMPARE(compareTrees(withoutConflictCopies(localTree), serverTree), QStringList());
        // A conflict copy stays here only, without a record.
        QStringList mismatches = journalMismatches(harness.journal(), harness.localRoot());
        mismatches.removeIf([](const QString &line) { return isConflictCopy(line.section(QStringLiteral(": "), 0, 0)); });
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QLatin1Char('\n'))));

        if (!localEdit && !serverEdit) {
            QVERIFY2(applySteps(harness.localRoot(), {QStringLiteral("put %1 omega-0002").arg(to)}, {}, &why),
                     qPrintable(why));
            runAndCheck(harness, placedTree({{to, "omega-0002"}}, {}));
        }
    }

    // An edit in place with the time put back, in a folder the server removed or replaced by a
    // file, made before the run or after it looked at the folder: the edit is kept, uploaded
    // again where the folder went, in a conflicted copy of the folder where a file took its
    // name. Its neighbour, as the record has it, goes.
    void anEditKeepingSizeAndSecondOutlivesItsFolderRemovedOnTheServer_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("replacedByFile");
        QTest::addColumn<bool>("settled");
        QTest::addColumn<bool>("afterDiscovery");
        const auto places = casePlaces();
        for (const bool replacedByFile : {true, false}) {
            const char *how = replacedByFile ? "replaced by a file" : "removed";
            for (const auto &place : places) {
                QTest::addRow("%s, %s", how, qPrintable(place.label)) << place.prefix << replacedByFile << false << false;
            }
            for (const auto &place : {places.first(), places.last()}) {
                const QByteArray label = place.label.toUtf8();
                QTest::addRow("%s, %s, settled", how, label.constData()) << place.prefix << replacedByFile << true << false;
                QTest::addRow("%s, %s, edited after discovery", how, label.constData())
                    << place.prefix << replacedByFile << false << true;
            }
        }
    }

    void anEditKeepingSizeAndSecondOutlivesItsFolderRemovedOnTheServer()
    {
        QFETCH(QString, prefix);
        QFETCH(bool, replacedByFile);
        QFETCH(bool, settled);
        QFETCH(bool, afterDiscovery);
        if (settled) {
            SyncJournalFileRecord::unsettledWindow = std::chrono::nanoseconds(0);
        }
        const QString folder = prefix + QStringLiteral("box");
        const QString edited = QStringLiteral("box/\U0001F389/e\u0301te\u0301/doc.txt");
        const QMap<QString, QByteArray> files{{edited, "alpha-0001"},
                                              {QStringLiteral("box/\U0001F389/other.txt"), "beta-00002"}};

        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(writeCaseTree(harness.localRoot(), files, prefix));
        runAndCheck(harness, placedTree(files, prefix));
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(QDir(harness.serverRoot() + QLatin1Char('/') + folder).removeRecursively());
        if (replacedByFile) {
            QVERIFY(harness.writeServer(folder, "a server file"));
        }
        QString why;
        const auto edit = [&] {
            return applySteps(harness.localRoot(), {QStringLiteral("put %1 omega-0002").arg(edited)}, prefix, &why);
        };
        QMetaObject::Connection editing;
        if (afterDiscovery) {
            editing = QObject::connect(&harness.engine(), &SyncEngine::aboutToPropagate, &harness.engine(),
                                       [&](SyncFileItemVector &) { QVERIFY2(edit(), qPrintable(why)); });
        } else {
            QVERIFY2(edit(), qPrintable(why));
        }

        // What an edit after discovery spares ends its run with an error; the next one settles it.
        const auto first = harness.run();
        QVERIFY(first.finished);
        QVERIFY2(first.success || afterDiscovery, qPrintable(first.failures()));
        QObject::disconnect(editing);
        harness.journal().wipeErrorBlacklist();
        const auto second = harness.run();
        QVERIFY(second.finished);
        QVERIFY2(second.success, qPrintable(second.failures()));

        const auto localTree = harness.localTree();
        const auto serverTree = harness.serverTree();
        const QStringList copies = pathsHolding(localTree, "omega-0002");
        QVERIFY2(copies.size() == 1, qPrintable(SyncRunHarness::listed(localTree)));
        QVERIFY2(pathsHolding(localTree, "beta-00002").isEmpty(), qPrintable(SyncRunHarness::listed(localTree)));
        if (replacedByFile) {
            QCOMPARE(serverTree.value(folder), QByteArray("a server file"));
            QCOMPARE(localTree.value(folder), QByteArray("a server file"));
            QVERIFY2(copies.first().startsWith(folder + QStringLiteral(" (conflicted copy ")), qPrintable(copies.first()));
        } else {
            QCOMPARE(copies.first(), prefix + edited);
            QCOMPARE(compareTrees(localTree, serverTree), QStringList());
        }
    }

    // The server changed a synced file, and it is edited here after the run looked at it, in
    // place with its size and time put back: the download does not replace it; the next run
    // keeps both versions.
    void aDownloadSparesAnEditKeepingSizeAndSecondAfterDiscovery_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("settled");
        const auto places = casePlaces();
        for (const auto &place : {places.first(), places.last()}) {
            QTest::addRow("%s", qPrintable(place.label)) << place.prefix << false;
            QTest::addRow("%s, settled", qPrintable(place.label)) << place.prefix << true;
        }
    }

    void aDownloadSparesAnEditKeepingSizeAndSecondAfterDiscovery()
    {
        QFETCH(QString, prefix);
        QFETCH(bool, settled);
        if (settled) {
            SyncJournalFileRecord::unsettledWindow = std::chrono::nanoseconds(0);
        }
        const QString file = QStringLiteral("\u00dcbersicht/e\u0301te\u0301.txt");
        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(writeCaseTree(harness.localRoot(), {{file, "alpha-0001"}}, prefix));
        runAndCheck(harness, placedTree({{file, "alpha-0001"}}, prefix));
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(harness.writeServer(prefix + file, "the server's version", sameSecond().addSecs(100)));
        QString why;
        bool edited = false;
        const auto editing = QObject::connect(&harness.engine(), &SyncEngine::aboutToPropagate, &harness.engine(),
                                              [&](SyncFileItemVector &) {
                                                  edited = applySteps(harness.localRoot(),
                                                                      {QStringLiteral("put %1 omega-0002").arg(file)},
                                                                      prefix, &why);
                                              });
        QVERIFY(harness.run().finished);
        QObject::disconnect(editing);
        QVERIFY2(edited, qPrintable(why));
        harness.journal().wipeErrorBlacklist();
        const auto second = harness.run();
        QVERIFY(second.finished);
        QVERIFY2(second.success, qPrintable(second.failures()));

        const auto localTree = harness.localTree();
        QVERIFY2(pathsHolding(localTree, "omega-0002").size() == 1, qPrintable(SyncRunHarness::listed(localTree)));
        QCOMPARE(localTree.value(prefix + file), QByteArray("the server's version"));
        QCOMPARE(harness.serverTree().value(prefix + file), QByteArray("the server's version"));
    }

    // The folder watcher reported the file: its content is compared with the record even
    // though its size, times and inode are what the record says. Here the record's checksum
    // is not the file's, as after a write the file system's clock could not tell apart, and
    // the server changed the file too: reported, both versions stay; else the server's
    // version comes down over what the record vouches for.
    void aReportedFileIsComparedByContent_data()
    {
        QTest::addColumn<bool>("reported");
        QTest::newRow("reported by the watcher") << true;
        QTest::newRow("not reported") << false;
    }

    void aReportedFileIsComparedByContent()
    {
        QFETCH(bool, reported);
        SyncJournalFileRecord::unsettledWindow = std::chrono::nanoseconds(0);
        const QString path = QStringLiteral("\u00dcbersicht/e\u0301te\u0301.txt");

        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(writeCaseTree(harness.localRoot(), {{path, "alpha-0001"}}, {}));
        runAndCheck(harness, placedTree({{path, "alpha-0001"}}, {}));
        if (QTest::currentTestFailed()) {
            return;
        }
        SyncJournalFileRecord record;
        QVERIFY(harness.journal().getFileRecord(path, &record) && record.isValid());
        record._checksumHeader = "SHA1:0123456789abcdef0123456789abcdef01234567";
        QVERIFY(harness.journal().setFileRecord(record));
        QVERIFY(harness.writeServer(path, "other-0002", sameSecond().addSecs(100)));

        using LocalDiscoveryEnums::LocalDiscoveryStyle;
        if (reported) {
            harness.engine().setLocalDiscoveryOptions(LocalDiscoveryStyle::DatabaseAndFilesystem, {path});
        } else {
            harness.engine().setLocalDiscoveryOptions(LocalDiscoveryStyle::FilesystemOnly);
        }
        const auto run = harness.run();
        QVERIFY(run.finished);
        QVERIFY2(run.success, qPrintable(run.failures()));
        // Reported, the file counts as changed here too: a conflict keeps both versions.
        const auto localTree = harness.localTree();
        QCOMPARE(pathsHolding(localTree, "alpha-0001").size(), reported ? 1 : 0);
        QCOMPARE(localTree.value(path), QByteArray("other-0002"));
    }
};

QTEST_GUILESS_MAIN(TestSyncSameSecond)
#include "tst_syncsamesecond.moc"
