// Transfer bookkeeping in the journal: resume information of downloads and
// uploads, their stale clean-up, and pending upload polls.

#include "journalfixture.h"
#include "logcapture.h"
#include "syncjournaldb.h"
#include "testutils.h"

#include <QTest>

using namespace TDC;
using DownloadInfo = SyncJournalDb::DownloadInfo;
using UploadInfo = SyncJournalDb::UploadInfo;

namespace {

// Deleting the row of path "c" of table fails from now on.
QByteArray refuseDeletingC(const QByteArray &table)
{
    // The trigger vetoes a single row: RAISE(ABORT) makes the DELETE statement that touches path
    // 'c' fail and undoes that statement, while deletions done by earlier statements stay. The
    // table name is joined into the text because SQL cannot bind an identifier.
    return "CREATE TRIGGER refuse BEFORE DELETE ON " + table
        + " WHEN old.path = 'c' BEGIN SELECT RAISE(ABORT, 'refused'); END;";
}

// The etag is derived from the temporary file name, so a test can check that both fields of a
// returned info belong to the same row. The last number is beyond 32 bits and varies with
// errorCount: for 7 it is 1099511627776 + 7 = 1099511627783, so a narrowed column or cast would
// show.
DownloadInfo downloadInfo(const QString &tmpfile, int errorCount = 0)
{
    return {tmpfile, "etag-" + tmpfile.toUtf8(), errorCount, true, (quint64(1) << 40) + quint64(errorCount)};
}

// Only the transfer id varies between calls, so it alone tells two infos apart. 5 << 33 is
// 42949672960, which does not fit in 32 bits.
UploadInfo uploadInfo(uint transferId)
{
    return {3, transferId, qint64(5) << 33, 1700000000, 2, true, "SHA1:abc"};
}

// Keeps the order of infos, so comparing its result also checks the order in which the journal
// returned them.
QStringList tmpfiles(const QList<DownloadInfo> &infos)
{
    QStringList result;
    for (const auto &info : infos) {
        result << info._tmpfile;
    }
    return result;
}

} // namespace

class TestJournalTransfers : public Test::JournalTestCase
{
    Q_OBJECT

    // Download infos of the paths a to d, in that order, with their names as
    // temporary files.
    void storeDownloads()
    {
        // The names are in alphabetical order, which the expected lists of the stale tests share.
        // A failing QCOMPARE in here leaves only this helper; the calling test runs on.
        for (const auto *path : {"a", "b", "c", "d"}) {
            _journal->setDownloadInfo(QString::fromLatin1(path), downloadInfo(QStringLiteral(".tmp.") + path));
        }
        QCOMPARE(_journal->downloadInfoCount(), 4);
    }

    // Reads the table with plain SQL instead of the journal's getters, so it shows what is really
    // stored. ORDER BY makes the result independent of the order of insertion.
    QStringList storedPaths(const QByteArray &table)
    {
        QStringList paths;
        for (const auto &row : Test::JournalFixture::rows(*_journal, "SELECT path FROM " + table + " ORDER BY path")) {
            paths << row.first().toString();
        }
        return paths;
    }

private slots:
    void downloadInfoRoundTrip()
    {
        QCOMPARE(_journal->getDownloadInfo(QStringLiteral("a")), DownloadInfo());
        QCOMPARE(_journal->downloadInfoCount(), 0);

        // The second call for the same path has to replace the row, not add one, hence the count
        // of 1 below. Closing in between makes the following read come from the database file, and
        // shows that the journal reopens by itself when it is next used.
        _journal->setDownloadInfo(QStringLiteral("a"), downloadInfo(QStringLiteral("first"), 1));
        _journal->setDownloadInfo(QStringLiteral("a"), downloadInfo(QStringLiteral("Grüße"), 7));
        _journal->close();
        QCOMPARE(_journal->getDownloadInfo(QStringLiteral("a")), downloadInfo(QStringLiteral("Grüße"), 7));
        QCOMPARE(_journal->downloadInfoCount(), 1);

        // An invalid info deletes the row, and silently when there is none.
        Test::LogCapture log;
        _journal->setDownloadInfo(QStringLiteral("a"), {});
        _journal->setDownloadInfo(QStringLiteral("never"), {});
        QVERIFY(!log.hasWarning(QString()));
        QVERIFY(!_journal->getDownloadInfo(QStringLiteral("a"))._valid);
        QCOMPARE(_journal->downloadInfoCount(), 0);
    }

    void uploadInfoRoundTrip()
    {
        QCOMPARE(_journal->getUploadInfo(QStringLiteral("a")), UploadInfo());

        _journal->setUploadInfo(QStringLiteral("a"), uploadInfo(1));
        // 4000000000 is above the largest signed 32-bit number, 2147483647, but fits in an
        // unsigned one; reading it back through a signed int would give a negative id.
        _journal->setUploadInfo(QStringLiteral("a"), uploadInfo(4000000000U));
        _journal->close();
        QCOMPARE(_journal->getUploadInfo(QStringLiteral("a")), uploadInfo(4000000000U));
        QCOMPARE(Test::JournalFixture::value(*_journal, "SELECT count(*) FROM uploadinfo").toInt(), 1);

        // A transfer id stored beyond 32 bits is read truncated.
        QVERIFY(Test::JournalFixture::exec(*_journal, "UPDATE uploadinfo SET transferid = 4294967301;"));
        // 4294967301 is 2^32 + 5, so the low 32 bits leave 5.
        QCOMPARE(_journal->getUploadInfo(QStringLiteral("a"))._transferId, 5U);

        _journal->setUploadInfo(QStringLiteral("a"), {});
        QVERIFY(!_journal->getUploadInfo(QStringLiteral("a"))._valid);
    }

    void staleDownloads_data()
    {
        QTest::addColumn<QStringList>("keep");
        QTest::addColumn<QStringList>("stale");

        QTest::newRow("keep all") << QStringList{"a", "b", "c", "d"} << QStringList{};
        QTest::newRow("keep none") << QStringList{} << QStringList{".tmp.a", ".tmp.b", ".tmp.c", ".tmp.d"};
        // The path "x" has no row: names to keep that are not stored are ignored and do not show
        // up in the result.
        QTest::newRow("keep some") << QStringList{"b", "d", "x"} << QStringList{".tmp.a", ".tmp.c"};
        QTest::newRow("letter case does not keep") << QStringList{"A", "b", "c", "d"} << QStringList{".tmp.a"};
    }

    void staleDownloads()
    {
        QFETCH(QStringList, keep);
        QFETCH(QStringList, stale);

        storeDownloads();
        // One call both removes the rows whose path is not in the set and returns their infos. For
        // "keep some", a and c come back and 4 - 2 = 2 rows remain.
        const auto infos = _journal->getAndDeleteStaleDownloadInfos(QSet<QString>(keep.cbegin(), keep.cend()));
        QCOMPARE(tmpfiles(infos), stale);
        for (const auto &info : infos) {
            QVERIFY(info._valid);
            QCOMPARE(info._etag, "etag-" + info._tmpfile.toUtf8());
        }
        QCOMPARE(_journal->downloadInfoCount(), 4 - stale.size());
    }

    // The infos of the rows deleted before a failure come back: their
    // temporary files are removed only through them.
    void staleDownloadsDeletionFailure()
    {
        storeDownloads();
        QVERIFY(Test::JournalFixture::exec(*_journal, refuseDeletingC("downloadinfo")));

        const auto infos = _journal->getAndDeleteStaleDownloadInfos({});
        // Rows go one at a time in path order: a and b are deleted, c is refused, and the walk
        // ends there, so d is neither deleted nor returned.
        QCOMPARE(tmpfiles(infos), (QStringList{".tmp.a", ".tmp.b"}));
        QCOMPARE(storedPaths("downloadinfo"), (QStringList{"c", "d"}));
    }

    void staleUploads()
    {
        // Transfer id 0 is returned like any other id. Path "D" does not protect "d", because
        // paths are compared with their letter case, so only b survives.
        _journal->setUploadInfo(QStringLiteral("a"), uploadInfo(0));
        _journal->setUploadInfo(QStringLiteral("b"), uploadInfo(11));
        _journal->setUploadInfo(QStringLiteral("c"), uploadInfo(12));
        _journal->setUploadInfo(QStringLiteral("d"), uploadInfo(13));

        QCOMPARE(_journal->deleteStaleUploadInfos({QStringLiteral("b"), QStringLiteral("D")}),
                 (QList<uint>{0, 12, 13}));
        QCOMPARE(storedPaths("uploadinfo"), QStringList{"b"});
    }

    // The uploads are abandoned even when their rows stay: all ids come back.
    void staleUploadsDeletionFailure()
    {
        // The first element spells out std::pair so that the braced ones after it take the same
        // type.
        for (const auto &[path, id] : {std::pair{"a", 1U}, {"c", 3U}, {"d", 4U}}) {
            _journal->setUploadInfo(QString::fromLatin1(path), uploadInfo(id));
        }
        QVERIFY(Test::JournalFixture::exec(*_journal, refuseDeletingC("uploadinfo")));
        QCOMPARE(_journal->deleteStaleUploadInfos({}), (QList<uint>{1, 3, 4}));
        // Deletion stops at c here too, which leaves c and d in place, yet the ids 3 and 4 are in
        // the result above. That differs from the download variant, which returns only what it
        // deleted.
        QCOMPARE(storedPaths("uploadinfo"), (QStringList{"c", "d"}));
    }

    void pollInfos()
    {
        QVERIFY(_journal->getPollInfos().isEmpty());

        // The path is the key: the third call replaces the url and time of "b", so two infos
        // remain. They are expected with "dir/a" before "b", which is not alphabetical order.
        _journal->setPollInfo({QStringLiteral("dir/a"), QStringLiteral("/poll/1"), 1700000000, qint64(5) << 33});
        _journal->setPollInfo({QStringLiteral("b"), QStringLiteral("/poll/2"), 2, 3});
        _journal->setPollInfo({QStringLiteral("b"), QStringLiteral("/poll/3"), 4, 5});
        auto infos = _journal->getPollInfos();
        QCOMPARE(infos.size(), 2);
        QCOMPARE(infos.at(0)._file, QStringLiteral("dir/a"));
        QCOMPARE(infos.at(0)._url, QStringLiteral("/poll/1"));
        QCOMPARE(infos.at(0)._modtime, 1700000000);
        QCOMPARE(infos.at(0)._fileSize, qint64(5) << 33);
        QCOMPARE(infos.at(1)._url, QStringLiteral("/poll/3"));
        QCOMPARE(infos.at(1)._modtime, 4);

        Test::LogCapture log;
        // An info without a url is the request to delete the row of that file; the other poll must
        // stay untouched.
        _journal->setPollInfo({QStringLiteral("dir/a"), QString(), 0, 0});
        QVERIFY(log.hasMessage(QStringLiteral("Deleting Poll job \"dir/a\"")));
        infos = _journal->getPollInfos();
        QCOMPARE(infos.size(), 1);
        QCOMPARE(infos.at(0)._file, QStringLiteral("b"));
    }

    // With a database that cannot be opened, setters return quietly and getters give the same
    // values as for an empty journal. Callers therefore cannot tell a failure from "nothing
    // stored" by the result alone.
    void databaseErrors()
    {
        auto journal = _fixture.unreachableJournal();
        journal->setDownloadInfo(QStringLiteral("a"), downloadInfo(QStringLiteral("t")));
        journal->setUploadInfo(QStringLiteral("a"), uploadInfo(1));
        journal->setPollInfo({QStringLiteral("a"), QStringLiteral("/poll"), 1, 1});
        QCOMPARE(journal->getDownloadInfo(QStringLiteral("a")), DownloadInfo());
        QCOMPARE(journal->getUploadInfo(QStringLiteral("a")), UploadInfo());
        QVERIFY(journal->getAndDeleteStaleDownloadInfos({}).isEmpty());
        QVERIFY(journal->deleteStaleUploadInfos({}).isEmpty());
        QVERIFY(journal->getPollInfos().isEmpty());
        QCOMPARE(journal->downloadInfoCount(), 0);
        QVERIFY(!journal->exists());

        // A count that fails while connected goes through the failure path.
        storeDownloads();
        // Four rows exist at this point, so a count of 0 can only come from the failed read. The
        // failure also closes the journal, which the last check confirms.
        QVERIFY(Test::JournalFixture::failReads(*_journal, "downloadinfo"));
        Test::LogCapture log;
        QCOMPARE(_journal->downloadInfoCount(), 0);
        QVERIFY(log.hasWarning(QStringLiteral("SQL Error \"Count number of downloadinfo entries failed\"")));
        QVERIFY(!_journal->isOpen());
    }
};

QTEST_GUILESS_MAIN(TestJournalTransfers)
#include "tst_journaltransfers.moc"
