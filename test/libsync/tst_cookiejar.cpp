/*
 * Checks how CookieJar keeps cookies in memory and carries them through a file. Small helpers
 * build cookies for one server URL and raw cookie files with a chosen version, count and records,
 * so that damaged files can be fed to restore(). The tests then compare sorted cookie names, file
 * contents, permissions, log output or signals. Each test makes its own jar, and those that touch
 * the disk a temporary tree, so they share no state beyond the user folders isolated once at the
 * start.
 */
#include "cookiejar.h"
#include "logcapture.h"
#include "testutils.h"

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QNetworkCookie>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace TDC;

namespace {
const QUrl serverUrl(QStringLiteral("https://cloud.example.test/index.php"));

// Without a valid expiry the cookie gets no expiration date, which makes it a session cookie for
// Qt. The domain has to match the host of serverUrl, or the jar would not accept the cookie.
QNetworkCookie cookie(const QByteArray &name, const QDateTime &expiry = {})
{
    QNetworkCookie result(name, "value-of-" + name);
    result.setDomain(QStringLiteral("cloud.example.test"));
    result.setPath(QStringLiteral("/"));
    if (expiry.isValid()) {
        result.setExpirationDate(expiry);
    }
    return result;
}

// Sorted, so that a comparison does not depend on the order in which the jar returns cookies.
// Expected lists have to be in alphabetical order too.
QByteArrayList names(const QList<QNetworkCookie> &cookies)
{
    QByteArrayList result;
    for (const QNetworkCookie &c : cookies) {
        result.append(c.name());
    }
    std::sort(result.begin(), result.end());
    return result;
}

// The count is written as given and not taken from records, so a test can promise 5 records and
// supply 2. QDataStream puts the length of each record before its bytes.
QByteArray cookieFile(qint32 version, quint32 count, const QList<QByteArray> &records)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream << version << count;
    for (const QByteArray &record : records) {
        stream << record;
    }
    return data;
}

// A jar holding a session cookie, an expired one and one that lasts until tomorrow.
void fillMixed(CookieJar &jar)
{
    // The expired cookie does not stay in the jar: Qt takes a past date as a request to delete.
    // What remains is "lasting" and "session".
    const QDateTime now = QDateTime::currentDateTimeUtc();
    jar.setCookiesFromUrl({cookie("session"), cookie("expired", now.addDays(-1)), cookie("lasting", now.addDays(1))},
                          serverUrl);
}
} // namespace

class TestCookieJar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Test::isolateUserFolders();
    }

    void savesOnlyPersistentUnexpiredCookies()
    {
        Test::TemporaryTree tree;
        CookieJar jar;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        jar.setCookiesFromUrl({cookie("session"), cookie("lasting", now.addDays(1))}, serverUrl);
        // Both cookies are in memory, so the count of 1 in the file below comes from save()
        // leaving the session cookie out.
        QCOMPARE(jar.cookiesForUrl(serverUrl).size(), 2);
        const QString file = tree.file(QStringLiteral("cookies0.db"));
        QVERIFY(jar.save(file));

        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QDataStream stream(&saved);
        qint32 version = 0;
        qint32 count = 0;
        QByteArray record;
        stream >> version >> count >> record;
        QCOMPARE(version, 23);
        QCOMPARE(count, 1);
        // value(0) gives an empty cookie when nothing could be parsed, so the comparison fails
        // instead of reading past the list.
        QCOMPARE(QNetworkCookie::parseCookies(record).value(0).name(), QByteArray("lasting"));
        QVERIFY(stream.atEnd());

        CookieJar restored;
        QVERIFY(restored.restore(file));
        QCOMPARE(names(restored.cookiesForUrl(serverUrl)), QByteArrayList{"lasting"});
    }

    void cookieFileIsPrivate_data()
    {
        QTest::addColumn<bool>("existedBefore");
        QTest::newRow("new file") << false;
        QTest::newRow("existing world-readable file") << true;
    }
    void cookieFileIsPrivate()
    {
        QFETCH(bool, existedBefore);
        Test::TemporaryTree tree;
        const QString file = tree.file(QStringLiteral("cookies1.db"));
        if (existedBefore) {
            QVERIFY(Test::writeFile(tree.path(), QStringLiteral("cookies1.db"), "old"));
            QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                   | QFileDevice::ReadOther));
        }
        // With a mask of 0 the system takes no permission bits away, so the 0600 found below has
        // to come from save() itself. The old mask is put back before QVERIFY, which returns from
        // the test when it fails.
        const mode_t oldMask = umask(0);
        CookieJar jar;
        const bool saved = jar.save(file);
        umask(oldMask);
        QVERIFY(saved);

        struct stat info = {};
        QCOMPARE(stat(QFile::encodeName(file).constData(), &info), 0);
        // st_mode also holds the file type; 0777 keeps the permission bits alone.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
    }

    void saveCreatesMissingFolders()
    {
        Test::TemporaryTree tree;
        const QString file = tree.file(QStringLiteral("config/deeper/cookies2.db"));
        CookieJar jar;
        fillMixed(jar);
        QVERIFY(jar.save(file));
        QVERIFY(QFileInfo::exists(file));
    }

    void saveReportsFailure()
    {
        Test::TemporaryTree tree;
        QVERIFY(Test::writeFile(tree.path(), QStringLiteral("file"), "x"));
        CookieJar jar;
        // A regular file stands where the folder would have to be.
        QVERIFY(!jar.save(tree.file(QStringLiteral("file/cookies.db"))));
    }

    void restoreReadsWhatItCan_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QByteArrayList>("expected");

        const QDateTime tomorrow = QDateTime::currentDateTimeUtc().addDays(1);
        const QByteArray a = cookie("a", tomorrow).toRawForm();
        const QByteArray b = cookie("b", tomorrow).toRawForm();
        const QByteArray c = cookie("c", tomorrow).toRawForm();
        const QByteArray expired = cookie("old", QDateTime::currentDateTimeUtc().addSecs(-5)).toRawForm();
        const QByteArray session = cookie("session").toRawForm();

        QTest::newRow("another version gives an empty jar") << cookieFile(22, 1, {a}) << QByteArrayList();
        QTest::newRow("count 5 but only 2 records") << cookieFile(23, 5, {a, b}) << QByteArrayList{"a", "b"};
        QByteArray cut = cookieFile(23, 3, {a, b, c});
        // Removes the last 3 bytes of the record for "c", whose length prefix then promises more
        // than the file holds. The two records before it are still read.
        cut.chop(3);
        QTest::newRow("last record cut short") << cut << QByteArrayList{"a", "b"};
        QTest::newRow("expired and session records dropped")
            << cookieFile(23, 3, {a, expired, session}) << QByteArrayList{"a"};
        QTest::newRow("empty file") << QByteArray() << QByteArrayList();
    }
    void restoreReadsWhatItCan()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QByteArrayList, expected);
        Test::TemporaryTree tree;
        QVERIFY(Test::writeFile(tree.path(), QStringLiteral("cookies.db"), contents));

        CookieJar jar;
        // A cookie from before the restore appears in no expected list: a successful restore
        // replaces what the jar held. This includes the rows that end with an empty jar, for which
        // restore() also returns true.
        jar.setCookiesFromUrl({cookie("before", QDateTime::currentDateTimeUtc().addDays(1))}, serverUrl);
        QVERIFY(jar.restore(tree.file(QStringLiteral("cookies.db"))));
        QCOMPARE(names(jar.cookiesForUrl(serverUrl)), expected);
    }

    void unparseableRecordIsSkipped()
    {
        Test::TemporaryTree tree;
        const QByteArray good = cookie("good", QDateTime::currentDateTimeUtc().addDays(1)).toRawForm();
        // The bad record comes first, so finding "good" shows that reading goes on after it.
        QVERIFY(Test::writeFile(tree.path(), QStringLiteral("cookies.db"), cookieFile(23, 2, {"=;;", good})));
        Test::LogCapture log;
        CookieJar jar;
        QVERIFY(jar.restore(tree.file(QStringLiteral("cookies.db"))));
        QVERIFY(log.hasWarning(QStringLiteral("CookieJar: Unable to parse saved cookie:")));
        QCOMPARE(names(jar.cookiesForUrl(serverUrl)), QByteArrayList{"good"});
    }

    void restoreOfAMissingFileChangesNothing()
    {
        Test::TemporaryTree tree;
        CookieJar jar;
        fillMixed(jar);
        QVERIFY(!jar.restore(tree.file(QStringLiteral("absent.db"))));
        // Unlike an empty file, a missing one makes restore() return false and leaves the jar as
        // it was.
        QCOMPARE(names(jar.cookiesForUrl(serverUrl)), (QByteArrayList{"lasting", "session"}));
    }

    void newCookiesAreAnnouncedOnlyWhenAccepted()
    {
        CookieJar jar;
        QSignalSpy announced(&jar, &CookieJar::newCookiesForUrl);
        QNetworkCookie foreign = cookie("foreign");
        // The domain does not cover the host of serverUrl, so the cookie is refused, the call
        // returns false and no signal is sent.
        foreign.setDomain(QStringLiteral("elsewhere.example.test"));
        QVERIFY(!jar.setCookiesFromUrl({foreign}, serverUrl));
        QCOMPARE(announced.size(), 0);

        QVERIFY(jar.setCookiesFromUrl({cookie("own")}, serverUrl));
        QCOMPARE(announced.size(), 1);
        // The URL is the second argument of the signal.
        QCOMPARE(announced.first().at(1).toUrl(), serverUrl);
    }

    void clearSessionCookiesKeepsPersistentOnes()
    {
        CookieJar jar;
        fillMixed(jar);
        jar.clearSessionCookies();
        QCOMPARE(names(jar.cookiesForUrl(serverUrl)), QByteArrayList{"lasting"});
    }
};

QTEST_GUILESS_MAIN(TestCookieJar)
#include "tst_cookiejar.moc"
