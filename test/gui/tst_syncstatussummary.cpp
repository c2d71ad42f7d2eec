// The tray header's sync status summary over folders whose results and progress the test sets:
// the status table, conflicts, failed folders, progress figures, the connection and the terms.
#include "folderfixture.h"
#include "guitestsupport.h"
#include "progressinfo.h"
#include "syncstatussummary.h"
#include "theme.h"
#include "varentatheme.h"
#include "tray/usermodel.h"
#include "utility.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

namespace TDC {
// Drives a SyncStatusSummary by hand: each test writes results straight into real folders, then
// makes the summary notice through load(), a folder manager signal, a progress report or an
// account state change. Writing a result signals nothing by itself, so a test must always follow
// it with one of those triggers. The folder manager, the server fixture and the account state are
// shared by the whole run, so folders are removed again and the account is reconnected before each
// test. Texts, icons and figures are compared as the summary's readers would get them, with signal
// spies counting how often they are announced.
struct FolderTestAccess
{
    // Hands out a reference, not a copy, so that what a test sets lands in the folder the summary
    // reads.
    static SyncResult &syncResult(Folder &folder) { return folder._syncResult; }
};
} // namespace TDC

using namespace TDC;

namespace {
// Looks the status up by its enum key, which lets the data rows carry plain names. With assertions
// on, a misspelled name stops the test here instead of becoming status -1.
SyncResult::Status status(const char *name)
{
    bool ok = false;
    const int value = QMetaEnum::fromType<SyncResult::Status>().keyToValue(name, &ok);
    Q_ASSERT(ok);
    return SyncResult::Status(value);
}

// 40 files of 3,000,000 bytes: 10 of the 100,000-byte ones done, the 11th started.
void fillProgress(ProgressInfo &progress)
{
    for (int i = 0; i < 40; ++i) {
        SyncFileItem item;
        item._file = QStringLiteral("f%1").arg(i);
        item._instruction = VorelEnums::VOREL_INSTRUCTION_NEW;
        // 20 files of 100,000 bytes and 20 of 50,000 make the 3,000,000. Each file enters the
        // totals before it is marked done or started.
        item._size = i < 20 ? 100000 : 50000;
        progress.adjustTotalsForFile(item);
        if (i < 10) {
            progress.setProgressComplete(item);
        } else if (i == 10) {
            // Zero bytes done: the file counts as the current one, the 11th, while the finished
            // bytes stay at 10 x 100,000 = 1,000,000.
            progress.setProgressItem(item, 0);
        }
    }
}
} // namespace

class TestSyncStatusSummary : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    // Declared after the folder manager, so it is destroyed before it.
    std::unique_ptr<Test::FolderFixture> _fixture;
    // Filled in by initTestCase() and never deleted by this class.
    AccountState *_state = nullptr;
    VarentaTheme _theme;

    // Overwrites both the status and the number of old conflicts. Left out, the number goes back
    // to 0, so a second call on the same folder also clears earlier conflicts.
    void setResult(Folder *folder, SyncResult::Status value, int oldConflicts = 0)
    {
        SyncResult &result = FolderTestAccess::syncResult(*folder);
        result.setStatus(value);
        result.setNumOldConflictItems(oldConflicts);
    }

    // The summary's icon reads on the tray's background in the dark mode and back in the light
    // one, and each switch is announced while the line shows it.
    void verifyIconReadsInBothModes(const SyncStatusSummary &summary)
    {
        // The spy starts empty here, so the counts below cover only the two switches: 1 after
        // dark, 2 after light. The program has to be in light mode on entry, or the first switch
        // would change nothing.
        QSignalSpy changed(&summary, &SyncStatusSummary::syncIconChanged);
        // The check macros leave this function at the first failure; the guard still brings the
        // light mode back for the tests that follow.
        const auto cleanup = qScopeGuard([] { Test::setDarkMode(false); });
        for (const bool dark : {true, false}) {
            Test::setDarkMode(dark);
            QCOMPARE(changed.size(), dark ? 1 : 2);
            // Icon and background are both read after the switch, so each mode's icon is measured
            // against that same mode's background.
            const auto contrast = Test::iconContrast(summary.syncIcon(), QColor(_theme.trayBackgroundColor()));
            QVERIFY2(contrast >= 3, qPrintable(QStringLiteral("%1 on %2").arg(contrast).arg(summary.syncIcon().toString())));
        }
    }

    QUrl brandIcon(const char *fileName) const
    {
        // The colour is part of the expected address, so comparing with it checks the icon's tint
        // as well as its file.
        return QUrl(_theme.coloredIcon(QString::fromLatin1(fileName), _theme.iconDarkColor()));
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(Test::startFolderProcess(&_folderMan, &_fixture, &_state, &error), qPrintable(error));
        // Makes the fixture's account the current user, whose folders and connection the tests
        // expect to see in the summary.
        UserModel::instance()->setCurrentUserId(UserModel::instance()->userIndexForAccount(_state));
        QVERIFY(UserModel::instance()->currentUser());
    }

    // Runs before every test function and every data row. Some tests leave the account in another
    // state, for example disconnected, which would turn the next one's texts into "Offline".
    void init() { _state->setState(AccountState::Connected); }

    // Needs a process without folders, which is why the other tests remove theirs at the end.
    // Before load() the summary reports the synced state with progress 1.0.
    void initialValuesAndNoFolder()
    {
        SyncStatusSummary summary;
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->syncStatusOk());
        QCOMPARE(summary.syncProgress(), 1.0);
        QSignalSpy text(&summary, &SyncStatusSummary::syncStatusStringChanged);
        summary.load();
        QCOMPARE(summary.syncStatusString(), QStringLiteral("No synchronisation configured"));
        // nothing is paused: an information icon, not the pause icon
        QCOMPARE(summary.syncIcon(), brandIcon("vel-info.svg"));
        verifyIconReadsInBothModes(summary);
        // Still the one change made by load(): the two colour switches announced new icons but no
        // new text.
        QCOMPARE(text.size(), 1);
        summary.load(); // nothing changes, nothing is signalled
        QCOMPARE(text.size(), 1);
        // No load() after this: the summary has to follow the account's state by itself.
        _state->setState(AccountState::Disconnected);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Offline"));
        QCOMPARE(summary.syncIcon(), brandIcon("vel-state-offline.svg"));
        verifyIconReadsInBothModes(summary);
    }

    void statusTable_data()
    {
        QTest::addColumn<QByteArray>("statusName");
        QTest::addColumn<int>("oldConflicts");
        QTest::addColumn<bool>("syncing");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("iconFile");
        QTest::newRow("success") << QByteArray("Success") << 0 << false << "All synced!" << "" << "vel-syncstate-success.svg";
        // "Problem" alone is no reason to warn. The next row shows that old conflicts are, even
        // when the status is "Success".
        QTest::newRow("problem without conflicts") << QByteArray("Problem") << 0 << false << "All synced!" << "" << "vel-syncstate-success.svg";
        QTest::newRow("success with old conflicts") << QByteArray("Success") << 2 << false << "Some files could not be synced!"
                                                    << "See below for warnings" << "vel-syncstate-warning.svg";
        // The three rows with syncing true share one text: a folder that has not begun, or is only
        // preparing, has no figures to show yet.
        QTest::newRow("never synced") << QByteArray("Undefined") << 0 << true << "Checking folder changes" << "" << "vel-syncstate-syncing.svg";
        QTest::newRow("preparing") << QByteArray("SyncPrepare") << 0 << true << "Checking folder changes" << "" << "vel-syncstate-syncing.svg";
        QTest::newRow("not yet started") << QByteArray("NotYetStarted") << 0 << true << "Checking folder changes" << "" << "vel-syncstate-syncing.svg";
        QTest::newRow("paused") << QByteArray("Paused") << 0 << false << "Sync paused" << "" << "vel-syncstate-paused.svg";
        QTest::newRow("abort requested") << QByteArray("SyncAbortRequested") << 0 << false << "Sync paused" << "" << "vel-syncstate-paused.svg";
        QTest::newRow("error") << QByteArray("Error") << 0 << false << "Some files couldn't be synced!" << "See below for errors"
                               << "vel-syncstate-error.svg";
        QTest::newRow("setup error") << QByteArray("SetupError") << 0 << false << "Some files couldn't be synced!"
                                     << "See below for errors" << "vel-syncstate-error.svg";
    }

    void statusTable()
    {
        QFETCH(QByteArray, statusName);
        QFETCH(int, oldConflicts);
        QFETCH(bool, syncing);
        QFETCH(QString, text);
        QFETCH(QString, detail);
        QFETCH(QString, iconFile);
        Folder *folder = Test::addManagedFolder(_state, _fixture->localDir.path(), QStringLiteral("table"), QStringLiteral("/"));
        setResult(folder, status(statusName.constData()), oldConflicts);
        // Removing pauses the folder and tells so: the summary goes first.
        const auto removeFolder = qScopeGuard([folder] { FolderMan::instance()->removeFolder(folder); });
        // Created after the guard and so destroyed before it. The guard also runs when a check
        // fails, so the next row can add its "table" folder anew.
        SyncStatusSummary summary;
        summary.load();
        QCOMPARE(summary.syncing(), syncing);
        QCOMPARE(summary.syncStatusString(), text);
        QCOMPARE(summary.syncStatusDetailString(), detail);
        QCOMPARE(summary.syncIcon(), brandIcon(iconFile.toLatin1().constData()));
        verifyIconReadsInBothModes(summary);
    }

    void failedFolderKeepsItsText()
    {
        Folder *first = Test::addManagedFolder(_state, _fixture->localDir.path(), QStringLiteral("a-first"), QStringLiteral("/a"));
        Folder *second = Test::addManagedFolder(_state, _fixture->localDir.path(), QStringLiteral("b-second"), QStringLiteral("/b"));
        setResult(first, SyncResult::Error);
        setResult(second, SyncResult::Success);
        SyncStatusSummary summary;
        summary.load();
        // The second folder's success must not cover the first one's error, although only one of
        // the two failed.
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Some files couldn't be synced!"));
        // The first folder is fixed: its state arrives and the line is clear again.
        setResult(first, SyncResult::Success);
        // setResult() only stored the new result; this signal is what tells the summary to look
        // again.
        emit FolderMan::instance()->folderSyncStateChange(first);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        FolderMan::instance()->removeFolder(first);
        FolderMan::instance()->removeFolder(second);
    }

    void progressFigures()
    {
        Folder *folder = Test::addManagedFolder(_state, _fixture->localDir.path(), QStringLiteral("progress"), QStringLiteral("/"));
        setResult(folder, SyncResult::SyncRunning);
        SyncStatusSummary summary;
        summary.load();
        // The run has started but no report has come, so there is no file count to show.
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Checking folder changes"));
        QSignalSpy progressSpy(&summary, &SyncStatusSummary::syncProgressChanged);
        ProgressInfo progress;
        fillProgress(progress);
        emit folder->progressInfo(progress);
        QCOMPARE(summary.totalFiles(), 40);
        // 1,000,000 of 3,000,000 bytes is 0.333..., given with two decimals. The figure follows
        // bytes, not files: 10 of 40 files would be 0.25.
        QCOMPARE(summary.syncProgress(), 0.33);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Syncing file 11 of 40"));
        // The time left is shown only when the estimate can be relied on, which depends on how the
        // run went. The expected text is therefore built from the same ProgressInfo that is
        // reported.
        const QString expectedDetail = progress.trustEta()
            ? QStringLiteral("%1 of %2 · %3 left").arg(Utility::octetsToString(1000000), Utility::octetsToString(3000000),
                                                       Utility::durationToDescriptiveString1(progress.totalProgress().etaMsecs))
            : QStringLiteral("%1 of %2").arg(Utility::octetsToString(1000000), Utility::octetsToString(3000000));
        QCOMPARE(summary.syncStatusDetailString(), expectedDetail);
        emit folder->progressInfo(progress); // the same figures: no new signal
        QCOMPARE(progressSpy.size(), 1);
        // A second load keeps one connection: one change per progress report.
        summary.load();
        ProgressInfo more;
        fillProgress(more);
        // Has to match the item that fillProgress() left started: file f10, the 11th, with 100,000
        // bytes.
        SyncFileItem done;
        done._file = QStringLiteral("f10");
        done._instruction = VorelEnums::VOREL_INSTRUCTION_NEW;
        done._size = 100000;
        more.setProgressComplete(done);
        emit folder->progressInfo(more);
        QCOMPARE(progressSpy.size(), 2);
        // 11 x 100,000 = 1,100,000 of 3,000,000 bytes is 0.3666..., rounded up to 0.37. Cutting
        // off the digits would give 0.36.
        QCOMPARE(summary.syncProgress(), 0.37);
        // The end of the run comes with the folder's new state.
        setResult(folder, SyncResult::Success);
        emit FolderMan::instance()->folderSyncStateChange(folder);
        QVERIFY(!summary.syncing());
        QCOMPARE(summary.totalFiles(), 0);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        FolderMan::instance()->removeFolder(folder);
    }

    // A transfer reports progress for every chunk; the line shows the first report at once and
    // then a bounded number of them, ending with the latest, before the folder's new state.
    void progressBurst()
    {
        Folder *folder = Test::addManagedFolder(_state, _fixture->localDir.path(), QStringLiteral("burst"), QStringLiteral("/"));
        setResult(folder, SyncResult::SyncRunning);
        SyncStatusSummary summary;
        // In milliseconds. Short, so that the waits below stay brief, yet it still holds back a
        // burst sent in one go.
        summary.setProgressInterval(50);
        summary.load();
        QSignalSpy progressSpy(&summary, &SyncStatusSummary::syncProgressChanged);
        QSignalSpy textSpy(&summary, &SyncStatusSummary::syncStatusStringChanged);
        QSignalSpy detailSpy(&summary, &SyncStatusSummary::syncStatusDetailStringChanged);

        constexpr int files = 400;
        ProgressInfo progress;
        std::vector<SyncFileItem> items(files);
        for (int i = 0; i < files; ++i) {
            items[i]._file = QStringLiteral("f%1").arg(i);
            items[i]._instruction = VorelEnums::VOREL_INSTRUCTION_NEW;
            items[i]._size = 1000;
            // All 400 files enter the totals before the first report; otherwise the "of 400" would
            // grow during the burst.
            progress.adjustTotalsForFile(items[i]);
        }
        // Sends 800 reports without returning to the event loop, so no timer can fire in between
        // and only the first report gets through.
        for (int i = 0; i < files; ++i) {
            progress.setProgressItem(items[i], 500);
            emit folder->progressInfo(progress);
            progress.setProgressComplete(items[i]);
            emit folder->progressInfo(progress);
        }
        QCOMPARE(progressSpy.size(), 1);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Syncing file 1 of 400"));
        // Waiting runs the event loop, which lets the held report out. It must be the latest: the
        // first stood at 500 of 400,000 bytes, nearly 0, and only the last one reaches 1.0.
        QTRY_COMPARE(summary.syncProgress(), 1.0);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Syncing file 400 of 400"));
        // Without the bound there could be hundreds of changes. Up to 3 leaves room for the first
        // report, the latest and one between them.
        QVERIFY2(progressSpy.size() <= 3, qPrintable(QString::number(progressSpy.size())));
        QVERIFY2(textSpy.size() <= 3, qPrintable(QString::number(textSpy.size())));
        QVERIFY2(detailSpy.size() <= 3, qPrintable(QString::number(detailSpy.size())));

        // A report still queued when the run ends is shown before the end, not after it.
        progress.setProgressItem(items[0], 0);
        // Sent twice in direct succession: even if the first is shown at once, the second falls
        // within its interval and is still waiting when the run ends.
        emit folder->progressInfo(progress);
        emit folder->progressInfo(progress);
        setResult(folder, SyncResult::Success);
        emit FolderMan::instance()->folderSyncStateChange(folder);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        QCOMPARE(summary.totalFiles(), 0);
        // Also runs the event loop, so a leftover timer would fire here and put a "Syncing file"
        // text over the final state.
        QTest::qWait(120); // two intervals: nothing queued comes late
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        FolderMan::instance()->removeFolder(folder);
    }

    void termsOfService()
    {
        Folder *folder = Test::addManagedFolder(_state, _fixture->localDir.path(), QStringLiteral("terms"), QStringLiteral("/"));
        setResult(folder, SyncResult::Success);
        SyncStatusSummary summary;
        summary.load();
        _state->setState(AccountState::NeedToSignTermsOfService);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Offline"));
        // The account's change alone brings only "Offline"; the detail about the terms appears
        // with the folder's state below.
        QCOMPARE(summary.syncStatusDetailString(), QString());
        emit FolderMan::instance()->folderSyncStateChange(folder);
        QCOMPARE(summary.syncStatusDetailString(), QStringLiteral("You need to accept the terms of service"));
        QCOMPARE(summary.syncIcon(), brandIcon("vel-state-offline.svg"));
        // The return to a connected account must clear both the text and the detail's cause
        // without a new load().
        _state->setState(AccountState::Connected);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->syncStatusOk());
        FolderMan::instance()->removeFolder(folder);
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included after it.
QTEST_MAIN(TestSyncStatusSummary)
#include "tst_syncstatussummary.moc"
