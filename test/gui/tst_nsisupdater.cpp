// The checker and the installer updater against the test server's update endpoints: the check
// and its outcomes, the status texts, the installer download, the start-up hand-off and the
// start of the installer through the platform's launcher.
#include "configfile.h"
#include "guiconstants.h"
#include "guitestsupport.h"
#include "logcapture.h"
#include "nsisupdater.h"
#include "platform/installerlauncher.h"
#include "testserver.h"
#include "testserveraccount.h"
#include "theme.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace TDC;
using namespace std::chrono_literals;
namespace Launcher = Platform::InstallerLauncher;

namespace {
// The tests' installed version is 33.0.7.20261104, so this one compares as newer and sets off the
// update path. Offers of 33.0.5 or 33.0.6 compare as older and end in NoUpdate.
const QString newerVersion = QStringLiteral("34.0.0.1");
const QString webPage = QStringLiteral("https://example.org/news");

// The updater with its current update information in view.
class InspectedUpdater : public NSISUpdater
{
public:
    using NSISUpdater::NSISUpdater;
    using TDUpdater::updateInfo;
};

// Builds the server's answer to a check. Left at its default, downloadUrl gives an empty element,
// which is how the tests offer a version without an installer.
QByteArray offer(const QString &version, const QString &downloadUrl = {}, const QString &web = webPage,
    const QString &versionString = QStringLiteral("Kesh 34"))
{
    // The texts and addresses are escaped because they go into XML: a web address with "&b=" would
    // otherwise break the document and turn the row into a parse failure. Passing the four values
    // to one arg() call replaces the markers in a single pass, so a percent sign inside a value is
    // not taken for a marker.
    return QStringLiteral("<tandrelclient><version>%1</version><versionstring>%2</versionstring><web>%3</web>"
                          "<downloadurl>%4</downloadurl></tandrelclient>")
        .arg(version, versionString.toHtmlEscaped(), web.toHtmlEscaped(), downloadUrl.toHtmlEscaped())
        .toUtf8();
}

QString askTitle()
{
    return QStringLiteral("New %1 update ready").arg(Theme::instance()->appNameGUI());
}

// Opens the settings file anew for the caller. QSettings objects on the same file share their data
// within a process, so a test sees what the updater wrote, and a value set on a temporary is
// written out when the temporary goes.
QSettings configSettings()
{
    return QSettings(ConfigFile().configFile(), QSettings::IniFormat);
}

// QVERIFY2 returns from this helper, not from the test that called it. A missing button is
// recorded as a failure, but the caller's next lines still run.
void press(QWidget *window, const QString &text)
{
    QVERIFY2(Test::clickButton(*window, text), qPrintable(QStringLiteral("no button ") + text));
}

} // namespace

// Qt Test runs the private slots as tests, with init and cleanup around each data row. A row
// therefore gets its own server and updater and an emptied configuration folder, while the two
// temporary folders and the URL handlers last for the whole run. Helpers stay outside the private
// slots so that they are not run as tests.
class TestNsisUpdater : public QObject
{
    Q_OBJECT

public slots:
    // QDesktopServices calls this by name through the meta-object, so it has to be a slot. It is a
    // public one because a private slot would be run as a test.
    void openUrl(const QUrl &url) { _opened.append(url); }

private:
    // The same folder serves as configuration folder throughout, since initTestCase sets it once.
    // init empties it before each row, so nothing recorded by one row reaches the next.
    QTemporaryDir _config;
    // Handed to each row's server as its root. Unlike the configuration folder it is not emptied
    // between rows.
    QTemporaryDir _serverRoot;
    std::unique_ptr<TestServer::Server> _server;
    // Declared after the server so that it is destroyed before it, the same order cleanup uses.
    std::unique_ptr<InspectedUpdater> _updater;
    QList<QUrl> _opened;
    // Counts calls of the quit callback installed in init, which stands in for ending the process
    // that runs the tests.
    int _quits = 0;

    // The name is appended as it stands, without encoding. The rows depend on that: a query,
    // "x/.." or a name with backslashes must reach the updater unchanged.
    QString fileUrl(const QString &name, const TestServer::Server &server) const
    {
        return server.url().toString() + QStringLiteral("/updates/files/") + name;
    }
    QString fileUrl(const QString &name) const { return fileUrl(name, *_server); }

    // Adds no separator of its own, so it relies on the configuration path ending in one.
    QString configPath(const QString &name) const { return ConfigFile().configPath() + name; }

    // Counts the requests recorded since the server started or since the last clearRequests. The
    // path must match exactly and is given without its query, so "setup.exe?token=1" is counted
    // under ".../setup.exe".
    int requestsFor(const QString &path) const
    {
        const auto requests = _server->state().requests();
        return int(std::count_if(requests.cbegin(), requests.cend(),
            [&](const TestServer::RecordedRequest &request) { return request.path == path; }));
    }

    // Answers every check with reply and runs one, until its outcome is in.
    void checkWith(const QByteArray &reply, TDUpdater::UpdaterState outcome)
    {
        // The reply stays set after this call, so a later background check in the same test gets
        // the same answer.
        _server->state().setUpdateReply(reply);
        _updater->startUpdateCheck();
        // startUpdateCheck moves to Checking before it returns, so an outcome left over from an
        // earlier check cannot satisfy this wait. For the same reason an expected outcome of
        // Checking matches at once, before any reply is in. Tests that expect it must also wait
        // for the dialog.
        QTRY_COMPARE(_updater->updaterState(), int(outcome));
    }

    // An installer of an earlier run, recorded in the settings.
    QString recordInstaller(const QString &name, const QString &targetVersion = newerVersion)
    {
        const QString path = configPath(name);
        QFile file(path);
        // Writing "installer" must report 9 bytes. A failure ends the run with qFatal because
        // QVERIFY expands to a plain return, which a function returning a QString cannot use.
        if (!file.open(QIODevice::WriteOnly) || file.write("installer") != 9) {
            qFatal("cannot write %s", qPrintable(path));
        }
        auto settings = configSettings();
        settings.setValue(GuiConstants::updateAvailableKey, path);
        settings.setValue(GuiConstants::updateTargetVersionKey, targetVersion);
        // The angle brackets are there to show escaping: the windows built from this value must
        // display "Kesh &lt;34&gt;" in their rich text.
        settings.setValue(GuiConstants::updateTargetVersionStringKey, QStringLiteral("Kesh <34>"));
        return path;
    }

private slots:
    void initTestCase()
    {
        // Comes first, so that nothing below works in the real user's folders.
        Test::isolateGuiUserFolders();
        QVERIFY(ConfigFile::setConfDir(_config.path()));
        // With these handlers in place, addresses of the three schemes are appended to _opened
        // instead of starting a browser or file manager. "file" is included so that a local
        // address opened by mistake shows up in the comparison.
        for (const char *scheme : {"http", "https", "file"}) {
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "openUrl");
        }
    }

    void cleanupTestCase()
    {
        // The handlers point at this object, so they are taken out before it is destroyed.
        for (const char *scheme : {"http", "https", "file"}) {
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        }
    }

    void init()
    {
        QDir config(_config.path());
        for (const QString &entry : config.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            // Folders need removeRecursively, since QDir::remove deletes files only. A row of
            // downloadFailures leaves a non-empty folder named setup.msi behind, which would
            // otherwise block the installer's path in later tests.
            QVERIFY(QFileInfo(config.filePath(entry)).isDir() ? QDir(config.filePath(entry)).removeRecursively()
                                                               : config.remove(entry));
        }
        _server = std::make_unique<TestServer::Server>(_serverRoot.path());
        // The server must be running before the next lines, because its address goes into the base
        // URL, and Updater::checkUrl() is read when the updater is built. In another order the
        // updater would hold an address from before this server.
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        Updater::setBaseUrlForTesting(_server->url().toString() + QStringLiteral("/updates/client/"));
        _updater = std::make_unique<InspectedUpdater>(Updater::checkUrl());
        _updater->setApplicationQuit([this] { ++_quits; });
        _quits = 0;
        _opened.clear();
        // The launcher's record and answers belong to the process, not to the updater, so a row
        // that refuses a signature or a start would affect the rows after it. The defaults are the
        // good case: installers run, verify and start.
        Launcher::clearLaunches();
        Launcher::setRunsInstallersAnswer(true);
        Launcher::setStartAnswer(true);
        Launcher::setVerifyAnswer(true);
    }

    void cleanup()
    {
        const auto widgets = QApplication::topLevelWidgets();
        // The start-up questions have no parent, so destroying the updater does not remove them. A
        // window left open would be found by title in the next test. cleanup also runs after a
        // failed row, which may have stopped with a dialog still showing.
        for (QWidget *widget : widgets) {
            delete widget;
        }
        // The updater goes before the server, so no check or download is left talking to a server
        // that is gone.
        _updater.reset();
        _server.reset();
    }

    // The check: a GET of the check address the updater holds, without credentials, guarded by
    // the 30 s watchdog.
    void checkRequest()
    {
        QUrl url = Updater::checkUrl();
        QUrlQuery query(url);
        // An extra item that Updater::checkUrl() does not produce. Finding it in the recorded
        // query shows that the updater used the address it was given and did not work out a new
        // one.
        query.addQueryItem(QStringLiteral("held"), QStringLiteral("1"));
        url.setQuery(query);
        _updater->setCheckUrl(url);

        _server->state().setUpdateReply(offer(Updater::fullVersion()));
        _updater->startUpdateCheck();
        QCOMPARE(_updater->updaterState(), int(TDUpdater::Checking));
        // Takes a timer child of the updater without naming it. If the updater gains another
        // QTimer child, this lookup may return the wrong one.
        auto *watchdog = _updater->findChild<QTimer *>();
        // No event loop has run since the check started, so the reply cannot have been handled yet
        // and the timer must still be running.
        QVERIFY(watchdog->isActive());
        QCOMPARE(watchdog->interval(), 30000);
        QTRY_COMPARE(_updater->updaterState(), int(TDUpdater::NoUpdate));
        QVERIFY(!watchdog->isActive());

        const auto queries = _server->state().updateQueries();
        QCOMPARE(queries.size(), 1);
        // Both sides are compared fully decoded, so a different but equal percent-encoding on the
        // wire does not fail the test.
        QCOMPARE(queries.first().queryItems(QUrl::FullyDecoded), QUrlQuery(url).queryItems(QUrl::FullyDecoded));
        QCOMPARE(queries.first().queryItemValue(QStringLiteral("held")), QStringLiteral("1"));
        const auto request = _server->state().requests().first();
        QVERIFY(!request.headers.contains("Authorization"));
        QCOMPARE(request.headers.value("Accept"), QByteArray("*/*"));
    }

    void checkOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("warning");
        // Tells whether the update information of the previous check survives. In these rows it
        // does when the request itself fails (HTTP 404, dropped connection), whereas an answer
        // that arrives replaces it, even one that cannot be parsed.
        QTest::addColumn<bool>("infoKept");
        QTest::addColumn<QString>("version");

        const QString own = Updater::fullVersion();
        QTest::newRow("equal version") << 200 << offer(own) << "" << int(TDUpdater::NoUpdate) << "" << false << own;
        // 33.0.6 is below the installed 33.0.7, so there is no update, yet the information now
        // holds 33.0.6: an older offer still replaces what was known.
        QTest::newRow("older version") << 200 << offer(QStringLiteral("33.0.6")) << "" << int(TDUpdater::NoUpdate)
                                       << "" << false << "33.0.6";
        // A well-formed answer without a version counts as "no update" and not as a failure.
        QTest::newRow("empty version") << 200 << QByteArray("<tandrelclient><web>x</web></tandrelclient>") << ""
                                       << int(TDUpdater::NoUpdate) << "" << false << "";
        QTest::newRow("not XML") << 200 << QByteArray("no update today") << "" << int(TDUpdater::CheckFailed)
                                 << "Could not parse update information." << false << "";
        // Differs from the accepted root in letter case alone, which is enough for the parser to
        // refuse it.
        QTest::newRow("wrong root") << 200 << QByteArray("<TandrelClient><version>34</version></TandrelClient>") << ""
                                    << int(TDUpdater::CheckFailed) << "Could not parse update information." << false
                                    << "";
        QTest::newRow("HTTP 404") << 404 << QByteArray() << "" << int(TDUpdater::CheckFailed)
                                  << "Failed to reach version check url: " << true << "";
        // The redirect answer itself is read as the reply. It holds no update information, so the
        // row ends in the parse warning and not in the "failed to reach" one.
        QTest::newRow("redirect is not followed") << 200 << offer(own) << "redirect" << int(TDUpdater::CheckFailed)
                                                  << "Could not parse update information." << false << "";
        QTest::newRow("dropped connection") << 200 << offer(own) << "drop" << int(TDUpdater::CheckFailed)
                                            << "Failed to reach version check url: " << true << "";
    }

    void checkOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, fault);
        QFETCH(int, outcome);
        QFETCH(QString, warning);
        QFETCH(bool, infoKept);
        QFETCH(QString, version);

        // Plants 33.0.5 as the known information, so that "kept" and "replaced" can be told apart
        // below. The recorded requests are then cleared so that the count covers the second check
        // alone.
        checkWith(offer(QStringLiteral("33.0.5")), TDUpdater::NoUpdate);
        _server->state().clearRequests();
        auto rule = Test::faultOn("GET", QStringLiteral("/updates/client/"));
        // The fault applies to one request. Were the redirect followed, the second request would
        // get the normal offer and end in NoUpdate, so following it could not go unnoticed.
        rule.times = 1;
        if (fault == QLatin1String("redirect")) {
            rule.status = 302;
            rule.headers = {{"Location", _server->url().toEncoded() + "/updates/client/?channel=other"}};
        } else if (fault == QLatin1String("drop")) {
            rule.truncateBodyAt = 10;
        }
        // The rule is built for every row but added only when the row names a fault; otherwise the
        // server gives the plain reply set below.
        if (!fault.isEmpty()) {
            _server->state().addFault(rule);
        }
        // Starts after the first check, so warnings found later come from the check under test.
        Test::LogCapture log;
        _server->state().setUpdateReply(body, status);
        _updater->startUpdateCheck();
        QTRY_COMPARE(_updater->updaterState(), outcome);
        // One request in all: neither a followed redirect nor a repeat after a failure.
        QTRY_COMPARE(_server->state().requests().size(), 1);
        if (!warning.isEmpty()) {
            QVERIFY(log.hasWarning(warning));
        }
        // For "HTTP 404" this expects 33.0.5 from the first check, for "older version" 33.0.6, and
        // for "not XML" an empty string.
        QCOMPARE(_updater->updateInfo().version(), infoKept ? QStringLiteral("33.0.5") : version);
        QCOMPARE(_updater->updateStatusText(), outcome == TDUpdater::CheckFailed ? QStringLiteral("Could not check for new updates.") : QStringLiteral("No updates available. Your installation is the latest version."));
    }

    // The watchdog fails the check without aborting it: the reply that still comes is handled.
    void watchdog()
    {
        _server->state().setUpdateReply(offer(Updater::fullVersion()));
        _updater->startUpdateCheck();
        // Fires the timeout by name before the event loop has run, so the reply is certain to be
        // still outstanding. The state goes to CheckFailed at once, and the late reply then moves
        // it on to NoUpdate.
        QVERIFY(QMetaObject::invokeMethod(_updater.get(), "slotTimedOut"));
        QCOMPARE(_updater->updaterState(), int(TDUpdater::CheckFailed));
        QTRY_COMPARE(_updater->updaterState(), int(TDUpdater::NoUpdate));
        QVERIFY(!_updater->findChild<QTimer *>()->isActive());

        // A shorter watchdog fails a slow check on its own.
        auto slow = Test::faultOn("GET", QStringLiteral("/updates/client/"));
        // The timer fires after 10 ms and the reply comes after 300 ms. The gap has to be wide
        // enough for the polling in QTRY_COMPARE to see CheckFailed before the reply replaces it.
        slow.delayMs = 300;
        _server->state().addFault(slow);
        _updater->setWatchdogInterval(10ms);
        _updater->startUpdateCheck();
        QCOMPARE(_updater->findChild<QTimer *>()->interval(), 10);
        QTRY_COMPARE(_updater->updaterState(), int(TDUpdater::CheckFailed));
        QTRY_COMPARE(_updater->updaterState(), int(TDUpdater::NoUpdate));
    }

    // A background check starts from the idle and failed states. It is skipped with a log line
    // when an installer is already downloaded, and without one while a check or download is
    // running.
    void backgroundCheck_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("checks");
        QTest::addColumn<QString>("log");
        for (const int state : {TDUpdater::NotChecked, TDUpdater::NoUpdate, TDUpdater::DownloadFailed, TDUpdater::CheckFailed}) {
            QTest::addRow("state %d", state) << state << true << "Checking for available update";
        }
        QTest::newRow("downloaded") << int(TDUpdater::Downloaded) << false << "Update is downloaded, skip new check.";
        QTest::newRow("checking") << int(TDUpdater::Checking) << false << "";
        QTest::newRow("downloading") << int(TDUpdater::Downloading) << false << "";
    }

    void backgroundCheck()
    {
        QFETCH(int, state);
        QFETCH(bool, checks);
        QFETCH(QString, log);
        _server->state().setUpdateReply(offer(Updater::fullVersion()));
        // The state is set directly, with no check or download behind it, so a "checking" or
        // "downloading" row has nothing running that could change it.
        _updater->setUpdaterState(TDUpdater::UpdaterState(state));
        Test::LogCapture capture;
        // The cast calls the method through the base class Updater, where it is accessible.
        static_cast<Updater *>(_updater.get())->backgroundCheckForUpdate();
        QCOMPARE(_updater->updaterState(), checks ? int(TDUpdater::Checking) : state);
        QStringList updaterLines;
        for (const auto &message : capture.messages()) {
            if (message.category == QLatin1String("cirrane.gui.updater")) {
                updaterLines += message.text;
            }
        }
        // The updater's lines are compared as a whole list, so an additional line fails the row
        // too. An empty log column means that nothing may be written in this category.
        QCOMPARE(updaterLines, log.isEmpty() ? QStringList() : QStringList{log});
        if (checks) {
            // Lets the started check finish, so the row does not end with a request under way.
            QTRY_COMPARE(_updater->updaterState(), int(TDUpdater::NoUpdate));
        }
    }

    // Every state change is announced, a repeated one too; entering Downloaded twice tells the
    // tray twice.
    void stateSignals()
    {
        // The older version gives NoUpdate but still fills in the information, and the
        // announcement below takes its version text and web page from there.
        checkWith(offer(QStringLiteral("33.0.5"), {}, QStringLiteral("https://example.org/a b")), TDUpdater::NoUpdate);
        QSignalSpy changed(_updater.get(), &TDUpdater::downloadStateChanged);
        QSignalSpy announced(_updater.get(), &TDUpdater::newUpdateAvailable);
        // The state is NoUpdate already, so both calls repeat it. Two signals are expected all the
        // same, and no announcement.
        _updater->setUpdaterState(TDUpdater::NoUpdate);
        _updater->setUpdaterState(TDUpdater::NoUpdate);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(announced.size(), 0);
        _updater->setUpdaterState(TDUpdater::Downloaded);
        _updater->setUpdaterState(TDUpdater::Downloaded);
        QCOMPARE(announced.size(), 2);
        QCOMPARE(announced.first().at(0).toString(), QStringLiteral("Update Check"));
        QCOMPARE(announced.first().at(1).toString(), QStringLiteral("Kesh 34 available. Restart application to start the update."));
        // The space in the web address arrives as "%20" in the announced URL.
        QCOMPARE(announced.first().at(2).toUrl(), QUrl(QStringLiteral("https://example.org/a%20b")));
    }

    // Each text is produced from the version string 34 <b>&co and a web address full of quotes and
    // brackets. Plain rows must show them raw and HTML rows escaped, so a change that escapes in
    // the wrong format fails here.
    void statusTexts_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("subscription");
        QTest::addColumn<QString>("text");
        const int plain = TDUpdater::PlainText;
        const int html = TDUpdater::Html;
        QTest::newRow("not checked") << int(TDUpdater::NotChecked) << plain << false
                                     << "Update status is unknown: Did not check for new updates.";
        QTest::newRow("checking") << int(TDUpdater::Checking) << html << false << "Checking update server \u2026";
        QTest::newRow("no update") << int(TDUpdater::NoUpdate) << plain << false
                                   << "No updates available. Your installation is the latest version.";
        // The marker stays in the expected text because the channel's name is read from the
        // configuration when the test runs, and filled in there.
        QTest::newRow("no update, subscription") << int(TDUpdater::NoUpdate) << plain << true
                                                 << "You are using the %1 update channel. Your installation is the latest version.";
        QTest::newRow("downloading, plain") << int(TDUpdater::Downloading) << plain << false << "Downloading 34 <b>&co \u2026";
        QTest::newRow("downloading, html") << int(TDUpdater::Downloading) << html << false
                                           << "Downloading 34 &lt;b&gt;&amp;co \u2026";
        QTest::newRow("downloaded, plain") << int(TDUpdater::Downloaded) << plain << false
                                           << "34 <b>&co available. Restart application to start the update.";
        QTest::newRow("downloaded, html") << int(TDUpdater::Downloaded) << html << false
                                          << "34 &lt;b&gt;&amp;co available. Restart application to start the update.";
        QTest::newRow("download failed, plain")
            << int(TDUpdater::DownloadFailed) << plain << false
            << "Could not download update. Please open https://example.org/?a='1'&b=\"<x>\" to download the update manually.";
        // The address appears twice with different escaping. The href is enclosed in single
        // quotes, so a quote inside it must become &#39; or it would end the attribute early. The
        // visible text has no such limit and keeps its single quotes.
        QTest::newRow("download failed, html")
            << int(TDUpdater::DownloadFailed) << html << false
            << "Could not download update. Please open <a href='https://example.org/?a=&#39;1&#39;&amp;b=&quot;&lt;x&gt;&quot;'>"
               "https://example.org/?a='1'&amp;b=&quot;&lt;x&gt;&quot;</a> to download the update manually.";
        QTest::newRow("check failed") << int(TDUpdater::CheckFailed) << html << false << "Could not check for new updates.";
        QTest::newRow("web page only, plain")
            << int(TDUpdater::UpdateAvailableAsLink) << plain << false
            << "New 34 <b>&co is available. Please open https://example.org/?a='1'&b=\"<x>\" to download the update.";
        QTest::newRow("web page only, html")
            << int(TDUpdater::UpdateAvailableAsLink) << html << false
            << "New 34 &lt;b&gt;&amp;co is available. Please open <a href='https://example.org/?a=&#39;1&#39;&amp;b=&quot;&lt;x&gt;&quot;'>"
               "https://example.org/?a='1'&amp;b=&quot;&lt;x&gt;&quot;</a> to download the update.";
    }

    void statusTexts()
    {
        QFETCH(int, state);
        QFETCH(int, format);
        QFETCH(bool, subscription);
        QFETCH(QString, text);
        // A newer version without download address: only the dialog, the texts' values are set.
        checkWith(offer(newerVersion, {}, QStringLiteral("https://example.org/?a='1'&b=\"<x>\""), QStringLiteral("34 <b>&co")),
            TDUpdater::Checking);
        // Since checkWith returns at once for Checking, this wait is what ensures the reply was
        // handled and the information is set. Without it the texts could be built from empty
        // values.
        QTRY_VERIFY(Test::visibleWindow(QStringLiteral("New Version Available")));
        ConfigFile config;
        config.setServerHasValidSubscription(subscription);
        // Setting the state by hand reaches texts such as "Downloading" without a real download.
        _updater->setUpdaterState(TDUpdater::UpdaterState(state));
        if (subscription) {
            text = text.arg(config.currentUpdateChannel());
        }
        QCOMPARE(_updater->updateStatusText(TDUpdater::StatusFormat(format)), text);
        config.setServerHasValidSubscription(false);
    }

    // Where the platform runs no installer, a newer version is shown and announced with the
    // web page the server names; nothing is downloaded, at no check, and no dialog opens.
    void webPageWhereNoInstallerRuns_data()
    {
        QTest::addColumn<QString>("address"); // after the files path; empty: none offered
        QTest::addColumn<QString>("web");
        QTest::addColumn<QString>("message");
        QTest::newRow("installer offered") << "setup.msi" << webPage
                                           << "New Kesh 34 is available. Please open " + webPage + " to download the update.";
        QTest::newRow("no installer offered") << "" << webPage
                                              << "New Kesh 34 is available. Please open " + webPage + " to download the update.";
        // Without a web page the sentence that asks the user to open one is left out entirely.
        QTest::newRow("no web page") << "setup.msi" << "" << "New Kesh 34 is available.";
    }

    void webPageWhereNoInstallerRuns()
    {
        QFETCH(QString, address);
        QFETCH(QString, web);
        QFETCH(QString, message);
        Launcher::setRunsInstallersAnswer(false);
        // The server really has the file, so the absence of a request further down comes from the
        // updater's choice and not from a missing installer.
        _server->state().setUpdateFile(QStringLiteral("setup.msi"), QByteArray(200000, 'I'));
        QSignalSpy announced(_updater.get(), &TDUpdater::newUpdateAvailable);
        const QByteArray reply = offer(newerVersion, address.isEmpty() ? QString() : fileUrl(address), web);
        checkWith(reply, TDUpdater::UpdateAvailableAsLink);
        QCOMPARE(_updater->updateStatusText(), message);
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.first().at(0).toString(), QStringLiteral("Update Check"));
        QCOMPARE(announced.first().at(1).toString(), message);
        QCOMPARE(announced.first().at(2).toUrl(), QUrl(web));

        // The next scheduled check asks again and still downloads nothing.
        static_cast<Updater *>(_updater.get())->backgroundCheckForUpdate();
        // The state was UpdateAvailableAsLink before the call, so the state alone could not show
        // that a new check ran. The second query does.
        QTRY_COMPARE(_server->state().updateQueries().size(), 2);
        QTRY_COMPARE(_updater->updaterState(), int(TDUpdater::UpdateAvailableAsLink));
        QCOMPARE(requestsFor(QStringLiteral("/updates/files/setup.msi")), 0);
        QVERIFY(!QFile::exists(configPath(QStringLiteral("setup.msi"))));
        // With nothing recorded, the next start finds no installer to offer.
        QVERIFY(configSettings().value(GuiConstants::updateAvailableKey).isNull());
        QVERIFY(!Test::visibleWindow(QStringLiteral("New Version Available")));

        // The link state does not stick: once the server offers the installed version, the same
        // updater reports no update, even though that offer carries an installer address.
        checkWith(offer(Updater::fullVersion(), fileUrl(QStringLiteral("setup.msi"))), TDUpdater::NoUpdate);
    }

    // A newer version without download address opens the dialog and leaves the state at
    // Checking; "Get update" opens the web page only when it is a web address.
    void newVersionWithoutDownload_data()
    {
        QTest::addColumn<QString>("web");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << webPage << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("other scheme") << "ms-settings:windowsupdate" << false;
        QTest::newRow("empty") << "" << false;
    }

    void newVersionWithoutDownload()
    {
        QFETCH(QString, web);
        QFETCH(bool, opened);
        Test::LogCapture log;
        checkWith(offer(newerVersion, {}, web, QStringLiteral("Kesh <34>")), TDUpdater::Checking);
        // checkWith has not waited for the reply here, so the dialog is what shows that it was
        // handled.
        QTRY_VERIFY(Test::visibleWindow(QStringLiteral("New Version Available")));
        auto *dialog = Test::visibleWindow(QStringLiteral("New Version Available"));
        // The version string must be escaped inside the label's rich text. The installed version
        // is written out in full, so this text, like the one in handleStartup, has to change along
        // with the version the tests are built with.
        QVERIFY(Test::labelTexts(*dialog).contains(
            QStringLiteral("<p>A new version of the %1 Client is available.</p><p><b>Kesh &lt;34&gt;</b> "
                           "is available for download. The installed version is 33.0.7.20261104.</p>")
                .arg(Theme::instance()->appNameGUI())));
        QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
        // The state is still Checking, which makes a background check do nothing, so no second
        // query may appear while the dialog is open.
        static_cast<Updater *>(_updater.get())->backgroundCheckForUpdate();
        QCOMPARE(_server->state().updateQueries().size(), 1);

        press(dialog, QStringLiteral("Get update"));
        QCOMPARE(_opened, opened ? QList<QUrl>{QUrl(web)} : QList<QUrl>{});
        // Waits until the first dialog is gone, because the next one has the same title and the
        // lookup could otherwise return the old window.
        QTRY_VERIFY(!Test::visibleWindow(QStringLiteral("New Version Available")));
        QCOMPARE(_updater->updaterState(), int(TDUpdater::Checking));

        // A check started explicitly still works from Checking, although a background one does
        // not, and it opens the dialog again.
        checkWith(offer(newerVersion), TDUpdater::Checking);
        QTRY_VERIFY(Test::visibleWindow(QStringLiteral("New Version Available")));
        press(Test::visibleWindow(QStringLiteral("New Version Available")), QStringLiteral("Skip this time"));
        QTRY_VERIFY(!Test::visibleWindow(QStringLiteral("New Version Available")));
        // "Skip this time" opens nothing, so the count is the one left by "Get update": 1 for the
        // https row and 0 for the others.
        QCOMPARE(_opened.size(), opened ? 1 : 0);
    }

    // The installer lands in the configuration folder under the address's last part and is
    // recorded; the same offer again counts as downloaded only while the file is the one this
    // run downloaded and the platform accepts it.
    void downloadsInstaller_data()
    {
        QTest::addColumn<QString>("address"); // after the files path
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("verified");
        QTest::newRow("msi, accepted") << "setup.msi" << "setup.msi" << true;
        QTest::newRow("msi, not accepted") << "setup.msi" << "setup.msi" << false;
        // The file name is cut from the address as text, query included, while the server still
        // serves setup.exe for it.
        QTest::newRow("a query belongs to the name") << "setup.exe?token=1" << "setup.exe?token=1" << true;
    }

    void downloadsInstaller()
    {
        QFETCH(QString, address);
        QFETCH(QString, name);
        QFETCH(bool, verified);
        const QByteArray bytes(200000, 'I');
        _server->state().setUpdateFile(QStringLiteral("setup.msi"), bytes);
        _server->state().setUpdateFile(QStringLiteral("setup.exe"), bytes);
        QSignalSpy announced(_updater.get(), &TDUpdater::newUpdateAvailable);
        checkWith(offer(newerVersion, fileUrl(address)), TDUpdater::Downloaded);
        QCOMPARE(announced.size(), 1);
        QFile installer(configPath(name));
        QVERIFY(installer.open(QIODevice::ReadOnly));
        QCOMPARE(installer.readAll(), bytes);
        auto settings = configSettings();
        QCOMPARE(settings.value(GuiConstants::updateAvailableKey).toString(), configPath(name));
        QCOMPARE(settings.value(GuiConstants::updateTargetVersionKey).toString(), newerVersion);
        QCOMPARE(settings.value(GuiConstants::updateTargetVersionStringKey).toString(), QStringLiteral("Kesh 34"));

        // path() drops the query, which makes it comparable with the recorded request path.
        const QString filePath = QUrl(fileUrl(address)).path();
        QCOMPARE(requestsFor(filePath), 1);
        // Changed between two identical offers. With the file accepted, the second check keeps it
        // and the count stays at 1. With it refused, the installer is fetched again and the count
        // becomes 2.
        Launcher::setVerifyAnswer(verified);
        checkWith(offer(newerVersion, fileUrl(address)), TDUpdater::Downloaded);
        QCOMPARE(requestsFor(filePath), verified ? 1 : 2);
        QCOMPARE(QFileInfo(configPath(name)).size(), bytes.size());
    }

    // A file at the installer's path that this run did not download is replaced.
    void foreignFileIsReplaced()
    {
        _server->state().setUpdateFile(QStringLiteral("setup.msi"), "the real installer");
        // Planted under the very name the offer leads to, and recorded in the settings as well, so
        // neither the file's presence nor the record may be enough to skip the download.
        QFile planted(configPath(QStringLiteral("setup.msi")));
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.write("planted");
        planted.close();
        configSettings().setValue(GuiConstants::updateAvailableKey, planted.fileName());

        checkWith(offer(newerVersion, fileUrl(QStringLiteral("setup.msi"))), TDUpdater::Downloaded);
        // Opening by name again after the close reads the file that is at the path now, not the
        // planted one.
        QVERIFY(planted.open(QIODevice::ReadOnly));
        QCOMPARE(planted.readAll(), QByteArray("the real installer"));
    }

    void downloadFailures_data()
    {
        QTest::addColumn<QString>("address"); // after the files path
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("warning");
        // Whether a download request reaches the server. Refused names and a temporary file that
        // cannot be opened stop the update before anything is sent.
        QTest::addColumn<bool>("requested");
        QTest::newRow("installer missing") << "missing.msi" << "" << "Could not download the installer: " << true;
        QTest::newRow("backslash in the name") << "..\\..\\Startup\\evil.exe" << "" << "Refusing the installer name" << false;
        QTest::newRow("drive in the name") << "C:evil.exe" << "" << "Refusing the installer name" << false;
        // Only the part after the last slash counts as the name, which here is "..". In the row
        // with an empty address the URL ends in a slash, which leaves no name at all.
        QTest::newRow("dot dot") << "x/.." << "" << "Refusing the installer name" << false;
        QTest::newRow("dot") << "x/." << "" << "Refusing the installer name" << false;
        QTest::newRow("empty name") << "" << "" << "Refusing the installer name" << false;
        QTest::newRow("dropped mid-download") << "setup.msi" << "drop" << "Could not download the installer: " << true;
        QTest::newRow("copy to the configuration folder fails") << "setup.msi" << "directory"
                                                                << "Could not copy the installer to " << true;
        QTest::newRow("temporary file cannot be opened") << "setup.msi" << "tmpdir"
                                                         << "error while opening the temporary file" << false;
    }

    void downloadFailures()
    {
        QFETCH(QString, address);
        QFETCH(QString, setup);
        QFETCH(QString, warning);
        QFETCH(bool, requested);
        _server->state().setUpdateFile(QStringLiteral("setup.msi"), QByteArray(100000, 'I'));
        const QByteArray tmpdir = qgetenv("TMPDIR");
        if (setup == QLatin1String("drop")) {
            auto rule = Test::faultOn("GET", QStringLiteral("/updates/files/*"));
            // The connection ends after 5000 of the 100000 bytes, so the updater has a partial
            // file that must not pass as an installer.
            rule.truncateBodyAt = 5000;
            _server->state().addFault(rule);
        } else if (setup == QLatin1String("directory")) {
            // A folder with something in it sits where the installer belongs. It cannot be
            // replaced by a file, so the download succeeds and the copy fails.
            QVERIFY(QDir().mkpath(configPath(QStringLiteral("setup.msi/inside"))));
        } else if (setup == QLatin1String("tmpdir")) {
            // A file where the temporary folder should be.
            const QString notAFolder = _serverRoot.filePath(QStringLiteral("not-a-folder"));
            // Opening for writing creates the empty file, and the temporary object closes it at
            // the end of the statement.
            QFile(notAFolder).open(QIODevice::WriteOnly);
            qputenv("TMPDIR", QFile::encodeName(notAFolder));
        }
        QSignalSpy announced(_updater.get(), &TDUpdater::newUpdateAvailable);
        Test::LogCapture log;
        _server->state().setUpdateReply(offer(newerVersion, fileUrl(address)));
        _updater->startUpdateCheck();
        QTRY_COMPARE(_updater->updaterState(), int(TDUpdater::DownloadFailed));
        // Put back before the checks that follow, because a failing QVERIFY returns at once and
        // would leave the changed folder to the remaining tests.
        qputenv("TMPDIR", tmpdir);
        QVERIFY2(log.hasWarning(warning), qPrintable(warning));
        // The check is one request and the download the second. A row refused beforehand stays at
        // 1.
        QCOMPARE(_server->state().requests().size(), requested ? 2 : 1);
        QCOMPARE(announced.size(), 0);
        // A failed download must leave no record, or the next start would offer an installer that
        // is not there.
        QVERIFY(!configSettings().contains(GuiConstants::updateAvailableKey));
        QVERIFY(!configSettings().contains(GuiConstants::updateTargetVersionKey));
        QCOMPARE(_updater->updateStatusText(),
            QStringLiteral("Could not download update. Please open %1 to download the update manually.").arg(webPage));
    }

    // Downloads follow redirects, but never from HTTPS to HTTP.
    void downloadRedirects_data()
    {
        QTest::addColumn<bool>("toPlainHttp");
        QTest::newRow("https to https") << false;
        QTest::newRow("https to http") << true;
    }

    void downloadRedirects()
    {
        QFETCH(bool, toPlainHttp);
        QTemporaryDir root;
        TestServer::Server secure(root.path());
        // Port 0 lets the system pick a free port. This second server speaks HTTPS, while the
        // shared one speaks plain HTTP.
        QVERIFY2(secure.start(QHostAddress::LocalHost, 0, true), qPrintable(secure.errorString()));
        auto configuration = QSslConfiguration::defaultConfiguration();
        const auto previous = configuration;
        configuration.addCaCertificate(secure.certificate());
        // The default configuration holds for the whole process, so the test server's certificate
        // is added before the updater connects and the former configuration is set again below. A
        // failed wait inside checkWith returns only from that helper, so the restoring line is
        // still reached.
        QSslConfiguration::setDefaultConfiguration(configuration);

        // The two servers hold different contents under the same name, so the saved bytes tell
        // which one they came from.
        _server->state().setUpdateFile(QStringLiteral("setup.msi"), "plain installer");
        secure.state().setUpdateFile(QStringLiteral("setup.msi"), "secure installer");
        auto redirect = Test::faultOn("GET", QStringLiteral("/updates/files/moved.msi"));
        redirect.status = 302;
        redirect.headers = {{"Location", (toPlainHttp ? fileUrl(QStringLiteral("setup.msi")) : fileUrl(QStringLiteral("setup.msi"), secure)).toUtf8()}};
        secure.state().addFault(redirect);

        checkWith(offer(newerVersion, fileUrl(QStringLiteral("moved.msi"), secure)),
            toPlainHttp ? TDUpdater::DownloadFailed : TDUpdater::Downloaded);
        QSslConfiguration::setDefaultConfiguration(previous);
        // Holds in both rows. Going from HTTPS to HTTPS stays on the secure server, and the step
        // down to HTTP is refused before a request is sent to the plain one.
        QCOMPARE(requestsFor(QStringLiteral("/updates/files/setup.msi")), 0);
        if (!toPlainHttp) {
            // The installer is saved under the name in the offered address, moved.msi, and not
            // under the name the redirect leads to.
            QFile installer(configPath(QStringLiteral("moved.msi")));
            QVERIFY(installer.open(QIODevice::ReadOnly));
            QCOMPARE(installer.readAll(), QByteArray("secure installer"));
        }
    }

    // A check reply that comes while the installer downloads is dropped: the running download
    // keeps its file.
    void replyWhileDownloading()
    {
        _server->state().setUpdateFile(QStringLiteral("setup.msi"), "installer");
        auto slow = Test::faultOn("GET", QStringLiteral("/updates/files/setup.msi"));
        // Holds the download open for half a second, so that the second reply and the background
        // check fall within it.
        slow.delayMs = 500;
        _server->state().addFault(slow);
        _server->state().setUpdateReply(offer(newerVersion, fileUrl(QStringLiteral("setup.msi"))));
        Test::LogCapture log;
        // Two checks at once, as a check-now click during an automatic check sends them: the
        // first answer starts the download, the second comes while it runs.
        _updater->startUpdateCheck();
        _updater->startUpdateCheck();
        QTRY_COMPARE(_updater->updaterState(), int(TDUpdater::Downloading));
        QTRY_COMPARE(_server->state().updateQueries().size(), 2);
        // Called by name while the state is Downloading, where a background check has to do
        // nothing.
        QVERIFY(QMetaObject::invokeMethod(_updater.get(), "backgroundCheckForUpdate"));
        QCOMPARE(_updater->updaterState(), int(TDUpdater::Downloading));
        QTRY_VERIFY(log.hasMessage(QStringLiteral("Dropping an update check reply")));
        QTRY_COMPARE(_updater->updaterState(), int(TDUpdater::Downloaded));
        // A second request would mean that the dropped reply had started another download into the
        // same file.
        QCOMPARE(requestsFor(QStringLiteral("/updates/files/setup.msi")), 1);
    }

    void startInstaller_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<bool>("started");
        // "started" is the answer the launcher is told to give, and "launched" is whether it is
        // asked at all. A wrong ending or a refused signature never gets that far, while a
        // launcher that fails is asked but does not lead to quitting.
        QTest::addColumn<bool>("launched");
        QTest::addColumn<bool>("quits");
        QTest::newRow("msi") << "setup.msi" << true << true << true << true;
        QTest::newRow("exe") << "setup.exe" << true << true << true << true;
        // The endings are compared with regard to case, so .EXE matches neither kind of installer.
        QTest::newRow("exe in capitals") << "setup.EXE" << true << true << false << false;
        QTest::newRow("other ending") << "setup.zip" << true << true << false << false;
        QTest::newRow("launcher did not start it") << "setup.msi" << true << false << true << false;
        QTest::newRow("signature not accepted") << "setup.msi" << false << true << false << false;
    }

    // The installer starts only once the platform accepts its signature; the attempt is stored
    // and the application quits only when it started.
    void startInstaller()
    {
        QFETCH(QString, name);
        QFETCH(bool, verified);
        QFETCH(bool, started);
        QFETCH(bool, launched);
        QFETCH(bool, quits);
        const QString path = recordInstaller(name);
        Launcher::setVerifyAnswer(verified);
        Launcher::setStartAnswer(started);
        Test::LogCapture log;
        _updater->slotStartInstaller();

        QCOMPARE(_quits, quits ? 1 : 0);
        QCOMPARE(configSettings().value(GuiConstants::autoUpdateAttemptedKey, false).toBool(), quits);
        // No check has run in this test, so an updater whose installer started is still at
        // NotChecked. The failing ways all end in DownloadFailed.
        QCOMPARE(_updater->updaterState(), int(quits ? TDUpdater::NotChecked : TDUpdater::DownloadFailed));
        QCOMPARE(Launcher::launches().size(), launched ? 1 : 0);
        if (launched && name.endsWith(QLatin1String(".exe"))) {
            // An exe is started directly with its two switches, with no shell in between.
            QCOMPARE(Launcher::launches().first(),
                (Launcher::Launch{path, {QStringLiteral("/S"), QStringLiteral("/launch")}, QString()}));
        } else if (launched) {
            const auto toWindows = [](QString text) { return text.replace(QLatin1Char('/'), QLatin1Char('\\')); };
            // An msi goes through PowerShell so that the application can be started again
            // afterwards. Piping msiexec to Out-Null makes PowerShell wait for it, and the last
            // part runs the application. Paths are converted to backslashes and stand in single
            // quotes. The msi.log written here is the one handleStartup later cleans up.
            const QString command = QStringLiteral("&{msiexec /i '%1' /L*V '%2'| Out-Null ; &'%3'}")
                                        .arg(toWindows(path), toWindows(configPath(QStringLiteral("msi.log"))),
                                            toWindows(QCoreApplication::applicationFilePath()));
            QCOMPARE(Launcher::launches().first(),
                (Launcher::Launch{QStringLiteral("powershell.exe"), {QStringLiteral("-Command"), command}, QString()}));
        }
        if (!quits) {
            QVERIFY(log.hasWarning(path));
        }
        // An installer the platform did not accept is removed; the user hears of it.
        QCOMPARE(QFile::exists(path), verified);
        QCOMPARE(configSettings().contains(GuiConstants::updateAvailableKey), verified);
        QCOMPARE(bool(Test::visibleWindow(QStringLiteral("Update could not be verified"))), !verified);
        if (!verified) {
            // No check has filled in a web page yet, so its place in the text is empty, which
            // explains the two spaces after "open".
            QCOMPARE(_updater->updateStatusText(),
                QStringLiteral("The downloaded update could not be verified and was removed. Please open  to download the "
                               "update manually."));
        }
    }

    // Every character PowerShell takes for a single quote is doubled in the command.
    void powerShellQuotes()
    {
        // PowerShell ends a single-quoted string at the typographic quotes U+2018 to U+201B as
        // well as at the plain one. Doubled, they stand for themselves, so "it's" has to appear as
        // "it''s". Left single, the rest of the file name would be run as a command.
        recordInstaller(QStringLiteral("it's \u2018a\u2019 \u201Ab\u201B.msi"));
        _updater->slotStartInstaller();
        QCOMPARE(Launcher::launches().size(), 1);
        // The quote after ".msi" closes the string and must stay single, so the expected text runs
        // on past it to the log switch.
        QVERIFY(Launcher::launches().first().arguments.at(1).contains(
            QStringLiteral("\\it''s \u2018\u2018a\u2019\u2019 \u201A\u201Ab\u201B\u201B.msi' /L*V '")));
    }

    void handleStartup_data()
    {
        QTest::addColumn<QString>("configuration"); // "skip", "no auto", "" or "no file"
        QTest::addColumn<bool>("attempted");
        QTest::addColumn<QString>("targetVersion");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("shown"); // the window's title
        QTest::addColumn<bool>("wiped");
        const QString own = Updater::fullVersion();
        QTest::newRow("checks skipped") << "skip" << false << newerVersion
                                        << "Skipping installation of update due to config settings" << "" << false;
        // The attempt and target version here are those of a successful update, which would
        // normally wipe the record. Nothing is wiped, so the configuration is looked at first.
        QTest::newRow("automatic checks off") << "no auto" << true << own
                                              << "Skipping installation of update due to config settings" << "" << false;
        // The record alone is not enough: without the file nothing is shown, and the settings are
        // left as they were.
        QTest::newRow("file gone") << "no file" << false << newerVersion << "" << "" << false;
        // After an attempt, the target version tells how it went. If it equals the installed
        // version the update succeeded and its leftovers go; if it is still newer, the update
        // failed and the file is kept for another try.
        QTest::newRow("attempt succeeded") << "" << true << own << "The requested update attempt has succeeded" << ""
                                           << true;
        QTest::newRow("attempt failed") << "" << true << newerVersion << "The requested update attempt has failed"
                                        << "Update Failed" << false;
        // No attempt was made, yet the installed 33.0.7 is already past the recorded 33.0.6, so
        // the installer is of no more use and is removed.
        QTest::newRow("installed from elsewhere")
            << "" << false << "33.0.6" << "Detected externally installed update - cleaning leftover msi and log files."
            << "" << true;
        QTest::newRow("offered") << "" << false << newerVersion << "Triggering an update"
                                 << askTitle() << false;
    }

    void handleStartup()
    {
        QFETCH(QString, configuration);
        QFETCH(bool, attempted);
        QFETCH(QString, targetVersion);
        QFETCH(QString, log);
        QFETCH(QString, shown);
        QFETCH(bool, wiped);
        const QString path = recordInstaller(QStringLiteral("setup.msi"), targetVersion);
        const QString msiLog = configPath(QStringLiteral("msi.log"));
        // Creates an empty log file, so that the test can see whether the clean-up removes it
        // along with the installer.
        QFile(msiLog).open(QIODevice::WriteOnly);
        auto settings = configSettings();
        settings.setValue(GuiConstants::autoUpdateAttemptedKey, attempted);
        ConfigFile config;
        config.setSkipUpdateCheck(configuration == QLatin1String("skip"));
        config.setAutoUpdateCheck(configuration != QLatin1String("no auto"));
        if (configuration == QLatin1String("no file")) {
            QFile::remove(path);
        }
        // Writes the values out before handleStartup reads them.
        settings.sync();

        Test::LogCapture capture;
        // Returns false in every row, also when a window is shown: the question does not block,
        // and the answer is handled later through its buttons.
        QVERIFY(!_updater->handleStartup());
        config.setSkipUpdateCheck(false);
        config.setAutoUpdateCheck(true);
        if (!log.isEmpty()) {
            QVERIFY2(capture.hasMessage(log), qPrintable(log));
        }
        // The file is missing afterwards either because the clean-up took it or because the "no
        // file" row removed it beforehand.
        QCOMPARE(QFile::exists(path), !wiped && configuration != QLatin1String("no file"));
        QCOMPARE(QFile::exists(msiLog), !wiped);
        QCOMPARE(configSettings().contains(GuiConstants::updateTargetVersionKey), !wiped);
        // The key was stored in every row, also with the value false, so its absence shows the
        // clean-up and nothing else.
        QCOMPARE(configSettings().contains(GuiConstants::autoUpdateAttemptedKey), !wiped);
        QWidget *shownWindow = shown.isEmpty() ? nullptr : Test::visibleWindow(shown);
        QCOMPARE(bool(shownWindow), !shown.isEmpty());
        if (shown == QLatin1String("Update Failed")) {
            QVERIFY(Test::labelTexts(*shownWindow).contains(QStringLiteral("<b>Kesh &lt;34&gt;</b> has been downloaded. The installed version is 33.0.7.20261104.")));
        }
        // Start-up by itself starts no installer, not even for the "offered" row. That takes an
        // answer, as startupAnswers shows.
        QVERIFY(!Launcher::launches().size());
    }

    // The start-up questions: which answers start the installer, and "Update manually" opens
    // the web page of the current update information (none yet at start-up).
    void startupAnswers_data()
    {
        QTest::addColumn<bool>("attempted");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("starts");
        QTest::newRow("offer, Ok") << false << askTitle() << "OK" << true;
        QTest::newRow("offer, Cancel") << false << askTitle() << "Cancel" << false;
        QTest::newRow("failed, restart and update") << true << "Update Failed" << "Restart and update" << true;
        QTest::newRow("failed, update manually") << true << "Update Failed" << "Update manually" << false;
        QTest::newRow("failed, ask again later") << true << "Update Failed" << "Ask again later" << false;
    }

    void startupAnswers()
    {
        QFETCH(bool, attempted);
        QFETCH(QString, title);
        QFETCH(QString, button);
        QFETCH(bool, starts);
        recordInstaller(QStringLiteral("setup.exe"));
        // The target version is newer in all rows, so this flag alone decides between the offer
        // and the "Update Failed" window.
        configSettings().setValue(GuiConstants::autoUpdateAttemptedKey, attempted);
        QVERIFY(!_updater->handleStartup());
        QWidget *question = Test::visibleWindow(title);
        QVERIFY(question);
        // Having no parent, the window depends on no other window, and cleanup has to delete it if
        // the test stops early.
        QVERIFY(!question->parent());
        press(question, button);
        QCOMPARE(Launcher::launches().size(), starts ? 1 : 0);
        QCOMPARE(_quits, starts ? 1 : 0);
        // "Update manually" has no address to open yet, so even that row leaves the list empty.
        QVERIFY(_opened.isEmpty());
        QTRY_VERIFY(!Test::visibleWindow(title));
    }
};

// Supplies main() with a QApplication, which the dialogs need. The include below is required
// because a class with Q_OBJECT is declared in a source file, so its meta-object code has to be
// compiled in here.
QTEST_MAIN(TestNsisUpdater)
#include "tst_nsisupdater.moc"
