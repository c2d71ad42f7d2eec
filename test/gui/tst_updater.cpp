// The updater's base: version numbers, the check address with its query, and the one updater
// of the process.
#include "configfile.h"
#include "guitestsupport.h"
#include "logcapture.h"
#include "platform/installerlauncher.h"
#include "tdupdater.h"
#include "theme.h"

#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC;
namespace Launcher = TDC::Platform::InstallerLauncher;

namespace {
qint64 number(qint64 major, qint64 minor, qint64 patch, qint64 build)
{
    return (major << 56) | (minor << 48) | (patch << 40) | build;
}
} // namespace

// Checks the static side of the updater: version arithmetic, the check address and the creation of
// the single instance. The base address and the installer answer are process-wide overrides, which
// cleanup() takes back after each case and data row. Qt Test runs the cases in the order they are
// declared, and that order matters: once an updater exists it stays for the rest of the process,
// so the cases that expect none must come first.
class TestUpdater : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _config;

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        QVERIFY(ConfigFile::setConfDir(_config.path()));
    }

    // Runs even after a failed case, so an override cannot reach the next one. builtInCheckUrl()
    // depends on it, since it expects the theme's own address.
    void cleanup()
    {
        Updater::setBaseUrlForTesting({});
        Launcher::setRunsInstallersAnswer(false);
    }

    void versionNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("four parts") << "1.2.3.4" << number(1, 2, 3, 4);
        QTest::newRow("two parts") << "33.1" << number(33, 1, 0, 0);
        // The scan stops at the hyphen, but the 7 before it still counts. The build part stays 0.
        QTest::newRow("suffix stops the scan") << "33.0.7-beta" << number(33, 0, 7, 0);
        QTest::newRow("text after the fourth part") << "1.2.3.4.5" << number(1, 2, 3, 4);
        QTest::newRow("letter first") << "v33.1" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
        // Parts are not masked: a minor part above 255 runs into the major's bits.
        QTest::newRow("minor overlaps major") << "0.256" << number(1, 0, 0, 0);
        // A negative part is widened with its sign and fills the bits above it.
        QTest::newRow("negative build") << "1.0.0.-1" << qint64(-1);
    }

    void versionNumbers()
    {
        QFETCH(QString, text);
        QFETCH(qint64, expected);
        QCOMPARE(Updater::versionNumber(text), expected);
    }

    // The version is written out here and in checkQueryItems(), so both need changing when the
    // client's version does. The comparisons show the weight of the parts: 33.1 beats 33.0.7
    // whatever its build, and with equal leading parts a build lower by one makes the version
    // older.
    void ownVersion()
    {
        QCOMPARE(Updater::fullVersion(), QStringLiteral("33.0.7.20261104"));
        QCOMPARE(Updater::currentVersionNumber(), number(33, 0, 7, 20261104));
        QVERIFY(Updater::versionNumber(QStringLiteral("33.1")) > Updater::currentVersionNumber());
        QVERIFY(Updater::versionNumber(QStringLiteral("33.0.7.20261103")) < Updater::currentVersionNumber());
    }

    void builtInCheckUrl()
    {
        const QUrl url = Updater::checkUrl();
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QVERIFY(url.path().endsWith(QLatin1String("/client/")));
        QCOMPARE(url.adjusted(QUrl::RemoveQuery).toString(), Theme::instance()->updateCheckUrl());
    }

    // A platform that runs the client's installers asks for the Windows package; any other one
    // names itself and asks for no installer, so that no release it cannot use is offered.
    void checkQueryItems_data()
    {
        QTest::addColumn<bool>("runsInstallers");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("installer");
        // Expects "linux", so this row assumes that the tests run there.
        QTest::newRow("this platform") << false << "linux" << false;
        QTest::newRow("installers run") << true << "win32" << true;
    }

    void checkQueryItems()
    {
        QFETCH(bool, runsInstallers);
        QFETCH(QString, platform);
        QFETCH(bool, installer);
        Launcher::setRunsInstallersAnswer(runsInstallers);
        // The base's own query is replaced.
        Updater::setBaseUrlForTesting(QStringLiteral("http://127.0.0.1:9/updates/client/?old=1"));
        // A list and not a map, because the order of the items is compared as well.
        const QList<QPair<QString, QString>> described{
            {QStringLiteral("version"), QStringLiteral("33.0.7.20261104")},
            {QStringLiteral("platform"), platform},
            {QStringLiteral("osRelease"), QSysInfo::productType()},
            {QStringLiteral("osVersion"), QSysInfo::productVersion()},
            {QStringLiteral("kernelVersion"), QSysInfo::kernelVersion()},
            {QStringLiteral("oem"), Theme::instance()->appShortName()},
            {QStringLiteral("buildArch"), QSysInfo::buildCpuArchitecture()},
            {QStringLiteral("currentArch"), QSysInfo::currentCpuArchitecture()},
            {QStringLiteral("versionsuffix"), QStringLiteral("stable")},
            {QStringLiteral("channel"), ConfigFile().currentUpdateChannel()},
        };
        auto expected = described;
        // The item for the installer comes last and only in the address. checkQuery() returns the
        // same items without it, even where installers run, as the final comparison shows.
        if (installer) {
            expected.append({QStringLiteral("msi"), QStringLiteral("true")});
        }
        const QUrl url = Updater::checkUrl();
        // Compared in decoded form, so that the encoding of characters in system names and
        // versions plays no part.
        QCOMPARE(QUrlQuery(url).queryItems(QUrl::FullyDecoded), expected);
        QCOMPARE(url.adjusted(QUrl::RemoveQuery).toString(), QStringLiteral("http://127.0.0.1:9/updates/client/"));
        QCOMPARE(Updater::checkQuery().queryItems(), described);
    }

    void invalidBaseGivesNoUpdater_data()
    {
        QTest::addColumn<QString>("base");
        // Neither text yields a usable address: one has a lone dot as its host, the other a space
        // in the host and a port that is not a number.
        QTest::newRow("host is a dot") << "https://./client/";
        QTest::newRow("not a URL") << "https://exa mple.org:port/client/";
    }

    void invalidBaseGivesNoUpdater()
    {
        QFETCH(QString, base);
        Updater::setBaseUrlForTesting(base);
        QVERIFY(Updater::checkUrl().isEmpty());
        // Two calls show that a failure is not remembered: the second one tries again and warns
        // again. The log is captured inside the loop, so each call must produce its own warning.
        for (int call = 0; call < 2; ++call) {
            Test::LogCapture log;
            QCOMPARE(Updater::create(), nullptr);
            QVERIFY(log.hasWarning(QStringLiteral("Not a valid updater URL, will not do update check")));
        }
    }

    // Runs after the cases without an updater: the first valid address builds the one updater.
    void oneUpdaterPerProcess()
    {
        Updater::setBaseUrlForTesting(QStringLiteral("http://127.0.0.1:9/updates/client/"));
        Updater *updater = Updater::create();
        QVERIFY(qobject_cast<TDUpdater *>(updater));
        // No parent object owns the updater.
        QCOMPARE(updater->parent(), nullptr);
        QCOMPARE(Updater::create(), updater);
        // Creating the updater does not start a check by itself.
        QCOMPARE(qobject_cast<TDUpdater *>(updater)->updaterState(), int(TDUpdater::NotChecked));
    }
};

QTEST_MAIN(TestUpdater)
#include "tst_updater.moc"
