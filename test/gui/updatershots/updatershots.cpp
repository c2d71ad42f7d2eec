// The updater's installer steps, on real windows, as on a platform that runs installers (this one
// runs none and only shows an update's web page; the settings shots show that): the offer
// without download address, the downloaded ".msi" offered at the next start with the platform's signature check answering
// "verified", and the same with its answer left at "not verified". Checks and downloads go to
// the test server; screenshots of the screen land in the folder given for review.
//
// Usage: gui_updater_shots <screenshot folder>
// The start-up steps run in a second process of this program on the same configuration folder,
// as the program's next start would:
//        gui_updater_shots --startup <config folder> --server <url> --verify yes|no --shots <folder>
// Every step prints what it sees; the exit status is 0 when all went as expected.

#include "configfile.h"
#include "guitestsupport.h"
#include "guiconstants.h"
#include "nsisupdater.h"
#include "platform/installerlauncher.h"
#include "testserver.h"
#include "theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace TDC;
namespace Launcher = Platform::InstallerLauncher;

namespace {
const QString offeredVersion = QStringLiteral("34.0.0.1");

void say(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

bool expect(bool condition, const QString &what)
{
    say((condition ? QStringLiteral("ok: ") : QStringLiteral("FAILED: ")) + what);
    return condition;
}

QWidget *waitForWindow(const QString &title)
{
    if (!QTest::qWaitFor([&] { return Test::visibleWindow(title) != nullptr; }, 10000)) {
        return nullptr;
    }
    QWidget *shown = Test::visibleWindow(title);
    shown->raise();
    shown->activateWindow();
    QTest::qWait(300); // drawn by the X server before the screen is taken
    return shown;
}

void screenshot(const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    say(QStringLiteral("screenshot: ") + path);
}

QByteArray offer(const QString &downloadUrl)
{
    return QStringLiteral("<tandrelclient><version>%1</version><versionstring>Solvane Kesh 34</versionstring>"
                          "<web>https://example.org/kesh-34</web><downloadurl>%2</downloadurl></tandrelclient>")
        .arg(offeredVersion, downloadUrl)
        .toUtf8();
}

bool downloaded(TDUpdater *updater)
{
    updater->startUpdateCheck();
    const bool done = QTest::qWaitFor([&] { return updater->updaterState() == TDUpdater::Downloaded; }, 10000);
    say(QStringLiteral("status: ") + updater->updateStatusText());
    return expect(done, QStringLiteral("the installer was downloaded"));
}

// The next start on a configuration folder: the hand-off of the recorded installer.
int startup(const QString &configFolder, const QString &server, bool verified, const QString &shots)
{
    ConfigFile::setConfDir(configFolder);
    Updater::setBaseUrlForTesting(server + QStringLiteral("/updates/client/"));
    Launcher::setVerifyAnswer(verified);
    auto *updater = qobject_cast<TDUpdater *>(Updater::create());
    updater->setApplicationQuit([] { say(QStringLiteral("the application would quit now")); });
    const QString installer = ConfigFile().configPath() + QStringLiteral("setup.msi");
    const QString title = QStringLiteral("New %1 update ready").arg(Theme::instance()->appNameGUI());
    if (!QFile::exists(installer)) {
        // Nothing recorded: this start offers nothing, and its check downloads again.
        updater->handleStartup();
        QTest::qWait(300);
        const bool ok = expect(!Test::visibleWindow(title), QStringLiteral("no installer is offered"));
        return ok && downloaded(updater) ? 0 : 1;
    }

    updater->handleStartup();
    QWidget *question = waitForWindow(title);
    if (!expect(question, QStringLiteral("\"") + title + QStringLiteral("\" is shown"))) {
        return 1;
    }
    screenshot(shots, verified ? QStringLiteral("2-update-ready") : QStringLiteral("3-update-ready"));
    Test::clickButton(*question, QStringLiteral("OK"));
    bool ok = true;
    if (verified) {
        const auto launches = Launcher::launches();
        ok = expect(launches.size() == 1, QStringLiteral("the launcher was asked once"));
        if (ok) {
            say(QStringLiteral("launcher: ") + launches.first().program + QLatin1Char(' ')
                + launches.first().arguments.join(QLatin1Char(' ')));
        }
        // The stand-in starts nothing: the program keeps running and points to the web page.
        say(QStringLiteral("status: ") + updater->updateStatusText());
        return ok ? 0 : 1;
    }
    ok &= expect(Launcher::launches().isEmpty(), QStringLiteral("nothing was started"));
    ok &= expect(!QFile::exists(installer), QStringLiteral("the installer was removed"));
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    ok &= expect(!settings.contains(GuiConstants::updateAvailableKey), QStringLiteral("the update data was wiped"));
    QWidget *told = waitForWindow(QStringLiteral("Update could not be verified"));
    ok &= expect(told, QStringLiteral("the user is told the update could not be verified"));
    if (told) {
        say(QStringLiteral("message: ") + Test::labelTexts(*told));
        screenshot(shots, QStringLiteral("3-update-not-verified"));
    }
    say(QStringLiteral("status: ") + updater->updateStatusText());
    return ok ? 0 : 1;
}

bool runStartup(const QString &configFolder, const QString &server, bool verified, const QString &shots)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--startup"), configFolder, QStringLiteral("--server"), server, QStringLiteral("--verify"),
            verified ? QStringLiteral("yes") : QStringLiteral("no"), QStringLiteral("--shots"), shots});
    const bool finished = process.waitForFinished(60000);
    return expect(finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
        QStringLiteral("the next start went as expected"));
}

int drive(const QString &shots)
{
    QTemporaryDir serverRoot;
    TestServer::Server server(serverRoot.path());
    if (!server.start()) {
        say(QStringLiteral("FAILED: the test server: ") + server.errorString());
        return 1;
    }
    const QString base = server.url().toString();
    server.state().setUpdateFile(QStringLiteral("setup.msi"), QByteArray(300000, 'M'));
    Updater::setBaseUrlForTesting(base + QStringLiteral("/updates/client/"));
    QTemporaryDir firstRun;
    ConfigFile::setConfDir(firstRun.path());
    auto *updater = qobject_cast<TDUpdater *>(Updater::create());

    say(QStringLiteral("1. An offer without download address"));
    server.state().setUpdateReply(offer({}));
    updater->startUpdateCheck();
    QWidget *dialog = waitForWindow(QStringLiteral("New Version Available"));
    bool ok = expect(dialog, QStringLiteral("\"New Version Available\" is shown"));
    if (dialog) {
        const QString text = Test::labelTexts(*dialog);
        say(QStringLiteral("dialog: ") + text);
        ok &= expect(text.contains(QStringLiteral("Solvane Kesh 34")) && text.contains(Updater::fullVersion()),
            QStringLiteral("it names the offered and the installed version"));
        screenshot(shots, QStringLiteral("1-new-version-available"));
        Test::clickButton(*dialog, QStringLiteral("Skip this time"));
    }

    server.state().setUpdateReply(offer(base + QStringLiteral("/updates/files/setup.msi")));
    for (const bool verified : {true, false}) {
        say(verified ? QStringLiteral("2. An .msi offer, signature verified")
                     : QStringLiteral("3. An .msi offer, signature not verified"));
        QTemporaryDir config;
        ConfigFile::setConfDir(config.path());
        ok &= downloaded(updater);
        ok &= runStartup(config.path(), base, verified, shots);
        if (!verified) {
            say(QStringLiteral("3. The next start after that"));
            ok &= runStartup(config.path(), base, verified, shots);
        }
    }
    say(ok ? QStringLiteral("all steps went as expected") : QStringLiteral("FAILED"));
    return ok ? 0 : 1;
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption startupOption(QStringLiteral("startup"), QStringLiteral("Configuration folder"), QStringLiteral("DIR"));
    const QCommandLineOption serverOption(QStringLiteral("server"), QStringLiteral("Test server"), QStringLiteral("URL"));
    const QCommandLineOption verifyOption(QStringLiteral("verify"), QStringLiteral("yes or no"), QStringLiteral("ANSWER"));
    const QCommandLineOption shotsOption(QStringLiteral("shots"), QStringLiteral("Screenshot folder"), QStringLiteral("DIR"));
    parser.addOptions({startupOption, serverOption, verifyOption, shotsOption});
    parser.addPositionalArgument(QStringLiteral("shots"), QStringLiteral("Screenshot folder"));
    parser.process(app);
    Launcher::setRunsInstallersAnswer(true);
    if (parser.isSet(startupOption)) {
        return startup(parser.value(startupOption), parser.value(serverOption),
            parser.value(verifyOption) == QLatin1String("yes"), parser.value(shotsOption));
    }
    if (parser.positionalArguments().size() != 1) {
        say(QStringLiteral("usage: gui_updater_shots <screenshot folder>"));
        return 2;
    }
    Test::isolateGuiUserFolders();
    const QString shots = parser.positionalArguments().first();
    QDir().mkpath(shots);
    return drive(shots);
}
