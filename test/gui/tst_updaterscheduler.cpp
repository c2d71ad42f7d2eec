// The automatic update checks: the first one after start, the interval taken from the
// configuration at every firing, the switches that stop checks, and the relayed signals.
#include "configfile.h"
#include "guitestsupport.h"
#include "logcapture.h"
#include "tdupdater.h"
#include "testserver.h"
#include "updaterscheduler.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC;
using namespace std::chrono_literals;

namespace {
// Writes the INI file directly instead of going through a ConfigFile setter. The local QSettings
// stores its changes when it is destroyed, so the value is in the file by the time this returns
// and the next firing can read it.
void setIntervalSetting(qint64 milliseconds)
{
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    settings.beginGroup(ConfigFile().defaultConnectionGroupName());
    settings.setValue(QStringLiteral("updateCheckInterval"), milliseconds);
}
} // namespace

class TestUpdaterScheduler : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the server goes before the directory it serves.
    QTemporaryDir _config;
    QTemporaryDir _serverRoot;
    std::unique_ptr<TestServer::Server> _server;

    // The tests set a state through one call and read it through the next, so they rely on getting
    // the same updater back. The cast yields null for any other kind of updater, which
    // firstCheckAndRelays() rules out before using it.
    TDUpdater *updater() const { return qobject_cast<TDUpdater *>(Updater::create()); }

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        QVERIFY(ConfigFile::setConfDir(_config.path()));
        _server = std::make_unique<TestServer::Server>(_serverRoot.path());
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        // The offered version is the running one, so a completed check ends in NoUpdate, the state
        // the tests wait for.
        _server->state().setUpdateReply(QStringLiteral("<tandrelclient><version>%1</version></tandrelclient>")
                                            .arg(Updater::fullVersion())
                                            .toUtf8());
    }

    void init()
    {
        // The configuration file is shared by all tests and data rows, so the switches and the
        // interval are put back each time. 36000000 ms are the 10h the tests expect from a new
        // scheduler.
        ConfigFile config;
        config.setSkipUpdateCheck(false);
        config.setAutoUpdateCheck(true);
        setIntervalSetting(36000000);
    }

    // Runs first, before any updater exists: without a valid address every firing only repeats
    // the warning.
    void withoutUpdater()
    {
        Updater::setBaseUrlForTesting(QStringLiteral("https://./client/"));
        Test::LogCapture log;
        // With an hour until the first check, the only firing in this test is the one invoked by
        // hand.
        UpdaterScheduler scheduler(nullptr, 1h);
        QVERIFY(QMetaObject::invokeMethod(&scheduler, "slotTimerFired"));
        const auto warnings = log.count([](const auto &message) {
            return message.text == QLatin1String("Not a valid updater URL, will not do update check");
        });
        // The log was opened before the scheduler was built, so the count covers its construction
        // as well as the firing.
        QCOMPARE(warnings, 2);
        QCOMPARE(_server->state().updateQueries().size(), 0);
    }

    // The first check follows the start after the given delay; the updater's signals leave
    // under the scheduler's names.
    void firstCheckAndRelays()
    {
        // Replaces the unusable address of the previous test. timerFired() sets no address of its
        // own and relies on this one, so this test has to stay ahead of it.
        Updater::setBaseUrlForTesting(_server->url().toString() + QStringLiteral("/updates/client/"));
        UpdaterScheduler scheduler(nullptr, 1ms);
        QCOMPARE(scheduler.checkInterval(), 10h);
        QVERIFY(updater());
        QTRY_COMPARE(updater()->updaterState(), int(TDUpdater::NoUpdate));
        QCOMPARE(_server->state().updateQueries().size(), 1);

        QSignalSpy announced(&scheduler, &UpdaterScheduler::updaterAnnouncement);
        QSignalSpy restart(&scheduler, &UpdaterScheduler::requestRestart);
        // Setting the state by hand is enough to trigger the announcement; nothing is downloaded.
        updater()->setUpdaterState(TDUpdater::Downloaded);
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.first().at(0).toString(), QStringLiteral("Update Check"));
        emit updater()->requestRestart();
        QCOMPARE(restart.size(), 1);
        // The updater outlives this scheduler, and the rows of timerFired() that skip the check
        // expect to find it in NoUpdate.
        updater()->setUpdaterState(TDUpdater::NoUpdate);
    }

    void timerFired_data()
    {
        QTest::addColumn<QString>("switches"); // "", "skip" or "no auto"
        QTest::addColumn<qint64>("setting");
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<QStringList>("logs");
        const QString skipping = QStringLiteral("Skipping update check because of config file");
        QTest::newRow("unchanged") << "" << qint64(36000000) << qint64(36000000) << QStringList{"Checking for available update"};
        QTest::newRow("changed") << "" << qint64(600000) << qint64(600000)
                                 << QStringList{"Setting new update check interval 600000", "Checking for available update"};
        QTest::newRow("skip, changed") << "skip" << qint64(900000) << qint64(900000)
                                       << QStringList{"Setting new update check interval 900000", skipping};
        QTest::newRow("no automatic checks, changed") << "no auto" << qint64(900000) << qint64(900000)
                                                      << QStringList{"Setting new update check interval 900000", skipping};
        // One minute is below the minimum, so 60000 is raised to 300000 and both the correction
        // and the new interval are logged.
        QTest::newRow("below five minutes") << "skip" << qint64(60000) << qint64(300000)
                                            << QStringList{"Update check interval less than five minutes, resetting to 5 minutes",
                                                   "Setting new update check interval 300000", skipping};
        // 30 days are 2592000000 ms, more than a 32-bit signed int holds, so the interval is
        // capped at 2147483647. Starting the product with a qint64 keeps it from overflowing int.
        QTest::newRow("beyond the timer") << "skip" << qint64(30) * 24 * 3600 * 1000 << qint64(2147483647)
                                          << QStringList{"Setting new update check interval 2147483647", skipping};
    }

    void timerFired()
    {
        QFETCH(QString, switches);
        QFETCH(qint64, setting);
        QFETCH(qint64, interval);
        QFETCH(QStringList, logs);
        UpdaterScheduler scheduler(nullptr, 1h);
        // The scheduler is built while the file still says 10 hours. The setting changes only
        // afterwards, so a different interval further down can only come from the firing.
        QCOMPARE(scheduler.checkInterval(), 10h);
        ConfigFile config;
        config.setSkipUpdateCheck(switches == QLatin1String("skip"));
        config.setAutoUpdateCheck(switches != QLatin1String("no auto"));
        setIntervalSetting(setting);
        // The server keeps the queries of earlier rows, so only the difference counts.
        const auto checksBefore = _server->state().updateQueries().size();

        Test::LogCapture log;
        QVERIFY(QMetaObject::invokeMethod(&scheduler, "slotTimerFired"));
        QCOMPARE(scheduler.checkInterval(), std::chrono::milliseconds(interval));
        for (const QString &line : logs) {
            QVERIFY2(log.hasMessage(line), qPrintable(line));
        }
        const bool checks = switches.isEmpty();
        // No events have been processed since the slot ran, so a check that was started is still
        // in Checking.
        QCOMPARE(updater()->updaterState(), int(checks ? TDUpdater::Checking : TDUpdater::NoUpdate));
        // Waiting for the end of the check makes sure its query has reached the server before it
        // is counted, and leaves the updater idle for the next row.
        QTRY_COMPARE(updater()->updaterState(), int(TDUpdater::NoUpdate));
        QCOMPARE(_server->state().updateQueries().size(), checksBefore + (checks ? 1 : 0));
        if (interval == 2147483647) {
            QVERIFY(log.hasMessage(QStringLiteral("is longer than the timer holds")));
        }
    }
};

QTEST_MAIN(TestUpdaterScheduler)
#include "tst_updaterscheduler.moc"
