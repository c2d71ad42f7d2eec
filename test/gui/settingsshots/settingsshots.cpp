// The settings window's General page on a real window, with the updater on the test server: the
// status line while "Check Now" checks and once a newer version is offered by its web page, and a debug archive created through the page's
// button slot with its save dialog answered, listed with unzip. Screenshots land in the folder
// given for review.
//
// Usage: gui_settings_shots <screenshot folder>
// Every step prints what it sees; the exit status is 0 when all went as expected.

#include "configfile.h"
#include "generalsettings.h"
#include "guitestsupport.h"
#include "tdupdater.h"
#include "testserver.h"
#include "windowwait.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace TDC;

namespace {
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

void screenshot(const QString &folder, const QString &name)
{
    QTest::qWait(300); // drawn by the X server before the screen is taken
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    say(QStringLiteral("screenshot: ") + path);
}

QByteArray offer(const QString &downloadUrl)
{
    return QStringLiteral("<tandrelclient><version>34.0.0.1</version><versionstring>Solvane Kesh 34</versionstring>"
                          "<web>https://example.org/kesh-34</web><downloadurl>%1</downloadurl></tandrelclient>")
        .arg(downloadUrl)
        .toUtf8();
}

// "Check Now" on a platform that runs no installer: the status line says that it checks, then
// shows the newer version with its web page; nothing is downloaded.
bool updateOffered(GeneralSettings &page, TestServer::Server &server, const QString &shots)
{
    const QString base = server.url().toString();
    server.state().setUpdateFile(QStringLiteral("setup.msi"), QByteArray(300000, 'M'));
    server.state().setUpdateReply(offer(base + QStringLiteral("/updates/files/setup.msi")));
    auto *updater = qobject_cast<TDUpdater *>(Updater::create());
    if (!expect(updater, QStringLiteral("the updater checks the test server"))) {
        return false;
    }
    auto *link = page.findChild<QWidget *>(QStringLiteral("checkUpdateLinkButton"));
    auto *status = page.findChild<QLabel *>(QStringLiteral("updateStateLabel"));
    // "Check Now", as a click on it
    QMetaObject::invokeMethod(link, "clicked");
    bool ok = expect(!link->isEnabled() && status->text() == QStringLiteral("Checking update server \u2026"),
                     QStringLiteral("while it checks, \"Check Now\" is disabled and the status line says so"));
    const bool done =
        QTest::qWaitFor([&] { return updater->updaterState() == TDUpdater::UpdateAvailableAsLink; }, 20000);
    QTest::qWait(300); // the status line repainted
    say(QStringLiteral("status line: ") + status->text());
    ok &= expect(done, QStringLiteral("the newer version is offered by its web page"));
    ok &= expect(status->isVisible() && status->text().contains(QStringLiteral("is available. Please open"))
                     && status->text().contains(QStringLiteral("https://example.org/kesh-34")),
                 QStringLiteral("the General page shows the update with its web page"));
    ok &= expect(link->isEnabled(), QStringLiteral("\"Check Now\" can be used again"));
    ok &= expect(!QFile::exists(ConfigFile().configPath() + QStringLiteral("setup.msi")),
                 QStringLiteral("nothing was downloaded"));
    screenshot(shots, QStringLiteral("settings-general-update-offered"));
    return ok;
}

bool debugArchive(GeneralSettings &page, const QString &folder)
{
    const QString target = QDir(folder).filePath(QStringLiteral("debug-archive.zip"));
    Test::answerNextModalWidget([target](QWidget *widget) {
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        if (!dialog) {
            return false;
        }
        dialog->selectFile(target);
        static_cast<QDialog *>(dialog)->done(QDialog::Accepted); // QFileDialog hides it
        return true;
    });
    QString box;
    Test::pressOnNextMessageBox(QStringLiteral("OK"), &box);
    QMetaObject::invokeMethod(&page, "slotCreateDebugArchive");
    say(QStringLiteral("message: ") + box);
    bool ok = expect(QFileInfo::exists(target), QStringLiteral("the archive was written"));
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-l"), target});
    ok &= expect(unzip.waitForFinished(20000) && unzip.exitCode() == 0, QStringLiteral("unzip lists it"));
    const QString listing = QString::fromLocal8Bit(unzip.readAllStandardOutput());
    say(listing);
    ok &= expect(listing.contains(QStringLiteral("_client_parameters.txt"))
                     && listing.contains(QStringLiteral("_client_buildinfo.txt"))
                     && listing.contains(QFileInfo(ConfigFile().configFile()).fileName()),
                 QStringLiteral("it holds the settings file and the two generated entries"));
    return ok;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    if (argc != 2) {
        say(QStringLiteral("usage: gui_settings_shots <screenshot folder>"));
        return 2;
    }
    Test::isolateGuiUserFolders();
    const QString shots = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(shots);
    QTemporaryDir work;
    ConfigFile::setConfDir(work.filePath(QStringLiteral("config")));
    QDir().mkpath(ConfigFile().configPath());

    QTemporaryDir serverRoot;
    TestServer::Server server(serverRoot.path());
    if (!server.start()) {
        say(QStringLiteral("FAILED: the test server: ") + server.errorString());
        return 1;
    }
    Updater::setBaseUrlForTesting(server.url().toString() + QStringLiteral("/updates/client/"));

    GeneralSettings page;
    page.resize(760, 720);
    page.move(40, 40);
    page.show();
    page.activateWindow();
    if (!expect(QTest::qWaitForWindowExposed(&page, Test::windowWaitMs), QStringLiteral("the General page is shown"))) {
        return 1;
    }
    bool ok = updateOffered(page, server, shots);
    ok &= debugArchive(page, work.path());
    say(ok ? QStringLiteral("all steps went as expected") : QStringLiteral("FAILED"));
    return ok ? 0 : 1;
}
