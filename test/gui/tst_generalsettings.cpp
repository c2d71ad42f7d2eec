#include "brandlinks.h"
#include "configfile.h"
#include "datacollectionwrapper.h"
#include "folder.h"
#include "folderfixture.h"
#include "folderman.h"
#include "ganalytics.h"
#include "ganalyticsworker.h"
#include "generalsettings.h"
#include "guitestsupport.h"
#include "linkbutton.h"
#include "logcapture.h"
#include "logger.h"
#include "platform/autostart.h"
#include "tdupdater.h"
#include "testserver.h"
#include "theme.h"
#include "urlrecorder.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace TDC;

namespace {
using Test::child;

const auto secret = QStringLiteral("s3cret-app-password");

// Catches the file URLs the page might hand to the desktop.
class FileCatcher : public QObject
{
    Q_OBJECT
public:
    FileCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl"); }
    ~FileCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public slots:
    void openUrl(const QUrl &url) { urls << url; }
};

// Answers the next save dialog with path (cancels it when path is empty).
void answerSaveDialog(const QString &path)
{
    Test::answerNextModalWidget([path](QWidget *widget) {
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        if (!dialog) {
            return false;
        }
        if (path.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(path);
            static_cast<QDialog *>(dialog)->done(QDialog::Accepted); // QFileDialog hides it
        }
        return true;
    });
}

struct ZipEntry
{
    QString name;
    qint64 size;
    quint32 externalAttr;
    quint16 versionMadeBy;
};

QList<ZipEntry> readZip(const QString &path)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip)) {
        return {};
    }
    QList<ZipEntry> entries;
    for (const auto &info : zip.getFileInfoList64()) {
        entries.append({info.name, info.uncompressedSize, info.externalAttr, info.versionCreated});
    }
    return entries;
}

QStringList names(const QList<ZipEntry> &entries)
{
    QStringList result;
    for (const auto &entry : entries) {
        result << entry.name;
    }
    return result;
}

QByteArray zipContent(const QString &path, const QString &name)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip) || !zip.setCurrentFile(name)) {
        return {};
    }
    QuaZipFile file(&zip);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
} // namespace

// The General page: its form, the options it loads and stores, the start-up entry, the links,
// the updater's section and the debug archive.
class TestGeneralSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    std::unique_ptr<Test::FolderFixture> _fixture;
    AccountState *_state = nullptr;
    QTemporaryDir _systemConfig;
    std::unique_ptr<QTemporaryDir> _dir;

    TestServer::Server &server() { return _fixture->server.server; }

    static QString appName() { return Theme::instance()->appName(); }
    QString systemEntry() const
    {
        return _systemConfig.path() + QStringLiteral("/autostart/") + appName() + QStringLiteral(".desktop");
    }

    // Creates the archive through the page's slot, answering the save dialog with target and
    // the final box; the text of that box lands in boxText.
    void createArchive(GeneralSettings &page, const QString &target, QString *boxText = nullptr)
    {
        answerSaveDialog(target);
        Test::pressOnNextMessageBox(QStringLiteral("OK"), boxText);
        QMetaObject::invokeMethod(&page, "slotCreateDebugArchive");
    }

private slots:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_DIRS", _systemConfig.path().toLocal8Bit());
        QString error;
        QVERIFY2(Test::startFolderProcess(&_folderMan, &_fixture, &_state, &error), qPrintable(error));
    }

    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        // no sync run opens a journal behind the test's back
        FolderMan::instance()->setSyncEnabled(false);
    }

    void cleanup()
    {
        QFile::remove(systemEntry());
        Platform::Autostart::removeUserEntry(appName());
        FolderMan::instance()->unloadAndDeleteAllFolders();
        Logger::instance()->setLogDir(QString());
        Logger::instance()->setLogFile(QString());
        ConfigFile().setOptionalServerNotifications(true);
        ConfigFile().setNewBigFolderSizeLimit(true, 500);
        ConfigFile().setNotifyExistingFoldersOverLimit(false);
        ConfigFile().setStopSyncingExistingFoldersOverLimit(false);
        Updater::setBaseUrlForTesting({});
        Test::setDarkMode(false);
    }

    void cleanupTestCase()
    {
        _fixture.reset();
        _folderMan.reset();
    }

    // What the user sees and what stays hidden, the texts and the focus order.
    void form()
    {
        GeneralSettings page;
        QCOMPARE(page.sizeHint(), QSize(720, 500));
        QCOMPARE(page.objectName(), QStringLiteral("TDC__GeneralSettings"));
        for (const char *hidden : {"advancedGroupBox", "updates_frame", "monoIconsCheckBox", "callNotificationsCheckBox",
                                   "chatNotificationsCheckBox", "quotaWarningNotificationsCheckBox"}) {
            QVERIFY2(child<QWidget>(page, hidden)->isHidden(), hidden);
        }
        for (const char *shown : {"generalGroupBox", "updateGroupBox", "dataprotection_groupbox", "footer_frame",
                                  "autostartCheckBox", "serverNotificationsCheckBox", "checkUpdateLinkButton"}) {
            QVERIFY2(!child<QWidget>(page, shown)->isHidden(), shown);
        }
        QCOMPARE(child<QLabel>(page, "generalGroupBoxTitle")->text(), QStringLiteral("General settings"));
        QCOMPARE(child<QCheckBox>(page, "autostartCheckBox")->text(), QStringLiteral("&Launch on System Startup"));
        QCOMPARE(child<QCheckBox>(page, "serverNotificationsCheckBox")->toolTip(),
                 QStringLiteral("Server notifications that require attention."));
        QCOMPARE(child<QCheckBox>(page, "quotaWarningNotificationsCheckBox")->toolTip(),
                 QStringLiteral("Show notification when quota usage exceeds 80%."));
        QCOMPARE(child<LinkButton>(page, "checkUpdateLinkButton")->text(), QStringLiteral("Check Now"));
        QCOMPARE(child<QLabel>(page, "infoAndUpdatesLabel")->text(), Theme::instance()->about());
        QCOMPARE(child<QLabel>(page, "anonymousDataLabel")->text(),
                 QStringLiteral("This helps us to optimize the software and to better identify system crashes and "
                                "unexpected errors."));

        QStringList order;
        QWidget *widget = child<QWidget>(page, "autostartCheckBox");
        while (order.size() < 7) {
            if (!widget->objectName().startsWith(QLatin1String("qt_"))) // a spin box's own line edit
                order << widget->objectName();
            widget = widget->nextInFocusChain();
        }
        QCOMPARE(order, (QStringList {"autostartCheckBox", "serverNotificationsCheckBox", "monoIconsCheckBox",
                                      "ignoredFilesButton", "newFolderLimitCheckBox", "newFolderLimitSpinBox",
                                      "restartButton"}));
    }

    void startUpEntry_data()
    {
        QTest::addColumn<bool>("userEntry");
        QTest::addColumn<bool>("systemEntry");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("none") << false << false << false << true;
        QTest::newRow("the user's") << true << false << true << true;
        QTest::newRow("system-wide") << false << true << true << false;
    }

    // The start-up box shows the entry; a system-wide one cannot be switched off here.
    void startUpEntry()
    {
        QFETCH(bool, userEntry);
        QFETCH(bool, systemEntry);
        QFETCH(bool, checked);
        QFETCH(bool, enabled);
        if (userEntry)
            QVERIFY(Platform::Autostart::writeUserEntry(appName(), QStringLiteral("Solvane Kesh"), QStringLiteral("/bin/true")));
        if (systemEntry)
            QVERIFY(writeBytes(this->systemEntry(), Platform::Autostart::entryContents(QStringLiteral("Solvane Kesh"),
                                                                                       QStringLiteral("/bin/true"))));
        GeneralSettings page;
        auto *box = child<QCheckBox>(page, "autostartCheckBox");
        QCOMPARE(box->isChecked(), checked);
        QCOMPARE(box->isEnabled(), enabled);
        QCOMPARE(box->toolTip(), systemEntry ? QStringLiteral("You cannot disable autostart because system-wide autostart is enabled.")
                                             : QString());
        QCOMPARE(Platform::Autostart::hasUserEntry(appName()), userEntry);
        if (!enabled)
            return;
        box->click();
        QCOMPARE(Platform::Autostart::hasUserEntry(appName()), !userEntry);
        QCOMPARE(ConfigFile().launchOnSystemStartup(), !userEntry);
    }

    // Loading runs the handlers connected before it; the notification switch takes the call and
    // quota boxes along and is stored.
    void notifications()
    {
        ConfigFile().setOptionalServerNotifications(false);
        GeneralSettings page;
        auto *server = child<QCheckBox>(page, "serverNotificationsCheckBox");
        QVERIFY(!server->isChecked());
        QVERIFY(!child<QCheckBox>(page, "callNotificationsCheckBox")->isEnabled());
        server->click();
        QVERIFY(ConfigFile().optionalServerNotifications());
        QVERIFY(child<QCheckBox>(page, "callNotificationsCheckBox")->isEnabled());
        QVERIFY(child<QCheckBox>(page, "quotaWarningNotificationsCheckBox")->isEnabled());
        server->click();
        QVERIFY(!ConfigFile().optionalServerNotifications());
        QVERIFY(!child<QCheckBox>(page, "quotaWarningNotificationsCheckBox")->isEnabled());

        auto *necessary = child<QCheckBox>(page, "sendNecessaryData_checkbox");
        necessary->click();
        QVERIFY(necessary->isChecked());
    }

    // Without the new-folder limit, notify and stop are stored as off whatever their boxes show.
    void folderLimits()
    {
        ConfigFile().setNotifyExistingFoldersOverLimit(true);
        ConfigFile().setStopSyncingExistingFoldersOverLimit(true);
        GeneralSettings page;
        auto *existing = child<QCheckBox>(page, "existingFolderLimitCheckBox");
        auto *stop = child<QCheckBox>(page, "stopExistingFolderNowBigSyncCheckBox");
        QVERIFY(existing->isChecked() && existing->isEnabled());
        QVERIFY(stop->isChecked() && stop->isEnabled());
        child<QCheckBox>(page, "newFolderLimitCheckBox")->setChecked(false);
        QVERIFY(!existing->isEnabled());
        QVERIFY(existing->isChecked());
        QVERIFY(!ConfigFile().notifyExistingFoldersOverLimit());
        QVERIFY(!ConfigFile().stopSyncingExistingFoldersOverLimit());
        QVERIFY(!ConfigFile().newBigFolderSizeLimit().first);
        QVERIFY(!child<QSpinBox>(page, "newFolderLimitSpinBox")->isEnabled());
    }

    void links_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<BrandLinks::Link>("link");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<QString>("report");
        QTest::newRow("legal notice") << "legalNoticeLinkButton" << BrandLinks::Link::LegalNotice
                                      << "https://legal.example/notice" << true << "LegalNotice";
        QTest::newRow("privacy") << "privacyLinkButton" << BrandLinks::Link::Privacy << "http://legal.example/privacy" << true
                                 << "PrivacyPolicy";
        QTest::newRow("open source") << "openSourceLinkButton" << BrandLinks::Link::OpenSource
                                     << "https://code.example/components" << true << "OpenSourceComponents";
        QTest::newRow("more information") << "moreInfoLinkButton" << BrandLinks::Link::MoreInformation
                                          << "https://varenta.example/more" << true << "MoreInformation";
        QTest::newRow("open source without address") << "openSourceLinkButton" << BrandLinks::Link::OpenSource << QString()
                                                     << false << "OpenSourceComponents";
        QTest::newRow("more information, a file") << "moreInfoLinkButton" << BrandLinks::Link::MoreInformation
                                                  << "file:///etc/passwd" << false << "MoreInformation";
        QTest::newRow("privacy, the catalogue key") << "privacyLinkButton" << BrandLinks::Link::Privacy << "Privacy-Link"
                                                    << false << "PrivacyPolicy";
    }

    // Only the build's web addresses are offered and opened; a link without one is not shown,
    // and even a click on it opens nothing (not the key as a file name). Every click is reported
    // after it acted.
    void links()
    {
        QFETCH(QString, button);
        QFETCH(BrandLinks::Link, link);
        QFETCH(QString, address);
        QFETCH(bool, offered);
        QFETCH(QString, report);
        BrandLinks::setAddressForTesting(link, address);
        Test::UrlRecorder web;
        FileCatcher files;
        GeneralSettings page;
        auto *linkButton = child<LinkButton>(page, button.toLatin1().constData());
        QCOMPARE(!linkButton->isHidden(), offered);
        Test::LogCapture log;
        DataCollectionWrapper::setEnabled(true); // consent, so that the click is queued
        QTest::mouseClick(linkButton, Qt::LeftButton);
        BrandLinks::setAddressForTesting(link, std::nullopt);
        const auto queued = GAnalytics::instance().worker()->queue();
        DataCollectionWrapper::setEnabled(false);

        QCOMPARE(web.urls, offered ? QList<QUrl> {QUrl(address)} : QList<QUrl> {});
        QVERIFY(files.urls.isEmpty());
        QCOMPARE(log.hasMessage(QStringLiteral("No address is configured for")), !offered);
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued.first().eventName, report);
        QCOMPARE(queued.first().screenName, QStringLiteral("GeneralSetting"));
    }

    // The usage documentation is the help address: without one there is no button.
    void usageDocumentationByHelpAddress()
    {
        for (const QString &address : {QStringLiteral("https://help.example.org/desktop"), QString()}) {
            BrandLinks::setAddressForTesting(BrandLinks::Link::Help, address);
            GeneralSettings page;
            QCOMPARE(child<QPushButton>(page, "usageDocumentationButton")->isHidden(), address.isEmpty());
        }
        BrandLinks::setAddressForTesting(BrandLinks::Link::Help, std::nullopt);
    }

    // The updater on the test server: a check while it runs disables the button; with the
    // update downloaded the restart button shows and "Check Now" is disabled.
    void updaterStates()
    {
        Updater::setBaseUrlForTesting(server().url().toString() + QStringLiteral("/updates/client/"));
        auto *updater = qobject_cast<TDUpdater *>(Updater::create());
        QVERIFY(updater);
        updater->setCheckUrl(Updater::checkUrl());
        GeneralSettings page;
        auto *label = child<QLabel>(page, "updateStateLabel");
        auto *restart = child<QPushButton>(page, "restartButton");
        auto *check = child<QPushButton>(page, "updateButton");

        updater->setUpdaterState(TDUpdater::Downloaded);
        QVERIFY(!restart->isHidden());
        QVERIFY(!check->isEnabled());
        QVERIFY2(label->text().contains(QStringLiteral("available. Restart application to start the update.")),
                 qPrintable(label->text()));

        updater->setUpdaterState(TDUpdater::NoUpdate);
        QVERIFY(restart->isHidden());
        QVERIFY(check->isEnabled());

        // "Check Now" shows that it works: it stays disabled while the check runs, the status
        // line says so, and the answer replaces it. Where no installer runs, a newer version
        // is shown with its web page and nothing is offered for a restart.
        server().state().setUpdateReply(
            "<tandrelclient><version>99.0.0.1</version><versionstring>Kesh 99</versionstring>"
            "<web>https://example.org/news</web><downloadurl>https://example.org/setup.msi</downloadurl></tandrelclient>");
        auto *link = child<LinkButton>(page, "checkUpdateLinkButton");
        QVERIFY(link->isEnabled());
        link->clicked();
        QVERIFY(!check->isEnabled());
        QVERIFY(!link->isEnabled());
        QVERIFY(!label->isHidden());
        QCOMPARE(label->text(), QStringLiteral("Checking update server \u2026"));
        QTRY_COMPARE(updater->updaterState(), int(TDUpdater::UpdateAvailableAsLink));
        QVERIFY(link->isEnabled());
        QVERIFY(restart->isHidden());
        QVERIFY2(label->text().startsWith(QStringLiteral("New Kesh 99 is available. Please open <a ")),
                 qPrintable(label->text()));
        QVERIFY(label->text().contains(QStringLiteral("https://example.org/news</a>")));
        QVERIFY(!child<QWidget>(page, "updatesContainer")->isHidden());
    }

    // With update checks skipped the update box goes with its "Check Now".
    void updateChecksSkipped()
    {
        ConfigFile().setSkipUpdateCheck(true, QString());
        GeneralSettings page;
        ConfigFile().setSkipUpdateCheck(false, QString());
        QVERIFY(child<QWidget>(page, "updatesContainer")->isHidden());
        QVERIFY(child<QGroupBox>(page, "updateGroupBox")->isHidden());
        page.show();
        QVERIFY(!child<LinkButton>(page, "checkUpdateLinkButton")->isVisible());
        QVERIFY(!child<QLabel>(page, "updateStateLabel")->isVisible());
    }


    // A channel other than the current one asks first; cancelling puts the combo back to the
    // current channel.
    void channelQuestionCancelled()
    {
        GeneralSettings page;
        auto *combo = child<QComboBox>(page, "updateChannel");
        const QString current = ConfigFile().currentUpdateChannel();
        QCOMPARE(combo->currentText(), current);
        // This build offers one channel; the other two as a build without branding offers them.
        combo->addItems({QStringLiteral("beta"), QStringLiteral("daily")});
        QString text;
        Test::pressOnNextMessageBox(QStringLiteral("Cancel"), &text);
        combo->setCurrentIndex(2);
        QTRY_COMPARE(combo->currentText(), current);
        QVERIFY(text.startsWith(QStringLiteral("The channel determines which upgrades will be offered to install:\n"
                                               "- stable: contains tested versions considered reliable\n- beta:")));
        QCOMPARE(ConfigFile().currentUpdateChannel(), current);
    }

    // Dark mode swaps the page's colours and keeps the hidden sections hidden.
    void darkMode()
    {
        GeneralSettings page;
        QVERIFY(page.styleSheet().contains(QStringLiteral("background-color: #FFFFFF;")));
        Test::setDarkMode(true);
        QApplication::processEvents(); // the palette change reaches the widgets
        QVERIFY(page.styleSheet().contains(QStringLiteral("background-color: #1E2126;")));
        QVERIFY(child<QCheckBox>(page, "sendAnonymousData_checkbox")->styleSheet().contains(QStringLiteral("#5FA8E0")));
        QVERIFY(child<QWidget>(page, "advancedGroupBox")->isHidden());
        QVERIFY(child<QWidget>(page, "updates_frame")->isHidden());
    }

    // The archive: the settings file, the log folder's files under "logs/" (not its
    // sub-folders), per folder the journal with the "-wal" and "-shm" files that exist, then the
    // two generated entries; the command line with its secrets redacted.
    void debugArchive()
    {
        const QString logs = _dir->filePath(QStringLiteral("logs"));
        QVERIFY(writeBytes(logs + QStringLiteral("/one.log"), "first"));
        QVERIFY(writeBytes(logs + QStringLiteral("/two.log.gz"), "second"));
        QVERIFY(writeBytes(logs + QStringLiteral("/old/three.log"), "third"));
        Logger::instance()->setLogDir(logs);

        ConfigFile().setAutomaticLogDir(false); // the settings file exists
        Folder *complete = Test::addManagedFolder(_state, _dir->path(), QStringLiteral("complete"), QStringLiteral("/complete"));
        Folder *missing = Test::addManagedFolder(_state, _dir->path(), QStringLiteral("missing"), QStringLiteral("/missing"));
        const QString journal = complete->journalDb()->databaseFilePath();
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            if (!QFileInfo::exists(journal + suffix))
                QVERIFY(writeBytes(journal + suffix, "journal"));
        }
        const QString gone = missing->journalDb()->databaseFilePath();
        missing->wipeForRemoval(); // its journal goes, the folder stays in the manager's map
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QVERIFY(!QFileInfo::exists(gone + suffix));
        QVERIFY(FolderMan::instance()->map().size() == 2);

        GeneralSettings page;
        const QString target = _dir->filePath(QStringLiteral("archive.zip"));
        QString boxText;
        createArchive(page, target, &boxText);
        QCOMPARE(boxText, QString(QStringLiteral("Redact information deemed sensitive before sharing! Debug archive "
                                                 "created at ")
                                  + target));

        const auto entries = readZip(target);
        QStringList expected {QFileInfo(ConfigFile().configFile()).fileName(), QStringLiteral("logs/one.log"),
                              QStringLiteral("logs/two.log.gz")};
        const QString journalName = QFileInfo(journal).fileName();
        expected << journalName << journalName + QStringLiteral("-wal") << journalName + QStringLiteral("-shm")
                 << QStringLiteral("_client_parameters.txt") << QStringLiteral("_client_buildinfo.txt");
        QStringList got = names(entries);
        std::sort(got.begin() + 1, got.begin() + 3); // the log folder's own order
        QVERIFY2(got == expected, qPrintable(got.join(QLatin1Char(' '))));
        QCOMPARE(entries.at(1).size, qint64(entries.at(1).name == QLatin1String("logs/one.log") ? 5 : 6));

        for (const auto &entry : entries.mid(entries.size() - 2)) {
            QCOMPARE(entry.externalAttr >> 16, quint32(0100644));
            QCOMPARE(entry.versionMadeBy >> 8, 3); // Unix
        }
        const QByteArray parameters = zipContent(target, QStringLiteral("_client_parameters.txt"));
        QVERIFY2(!parameters.contains(secret.toUtf8()) && !parameters.contains("hunter2"), parameters.constData());
        QVERIFY2(parameters.endsWith("--apppassword [redacted] https://[redacted]@cloud.example/"), parameters.constData());
        QVERIFY(parameters.startsWith(QCoreApplication::applicationFilePath().toUtf8()));
        QCOMPARE(zipContent(target, QStringLiteral("_client_buildinfo.txt")),
                 QString(Theme::instance()->aboutInfo() + QStringLiteral("\n\n") + Theme::instance()->aboutDetails()).toUtf8());
        // nothing left beside the archive
        QCOMPARE(QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("archive.zip")});
    }

    // A single log file lies at the top; an existing archive is replaced; a link planted at a
    // fixed name in the shared temporary folder is never written through.
    void debugArchiveSingleLogFile()
    {
        const QString logFile = _dir->filePath(QStringLiteral("client.log"));
        Logger::instance()->setLogFile(logFile);
        const QString victim = _dir->filePath(QStringLiteral("victim.txt"));
        QVERIFY(writeBytes(victim, "precious"));
        const QString planted = QDir::temp().filePath(QStringLiteral("cirrane-debug-archive-temp.zip"));
        QFile::remove(planted);
        QVERIFY(QFile::link(victim, planted));
        const QString target = _dir->filePath(QStringLiteral("archive.zip"));
        QVERIFY(writeBytes(target, "an older archive"));

        GeneralSettings page;
        createArchive(page, target);
        QFile::remove(planted);
        const QStringList got = names(readZip(target));
        QCOMPARE(got.mid(1), (QStringList {QStringLiteral("client.log"), QStringLiteral("_client_parameters.txt"),
                                          QStringLiteral("_client_buildinfo.txt")}));
        QFile file(victim);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("precious"));
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
        QCOMPARE(info.st_mode & 077, 0u); // created private to this user
    }

    // Cancelling writes nothing; a folder where nothing can be written gives the error box.
    void debugArchiveCancelledOrFailing()
    {
        GeneralSettings page;
        answerSaveDialog(QString());
        QMetaObject::invokeMethod(&page, "slotCreateDebugArchive");
        QVERIFY(QDir(_dir->path()).isEmpty());

        const QString gone = _dir->filePath(QStringLiteral("gone"));
        QString boxText;
        answerSaveDialog(gone + QStringLiteral("/archive.zip"));
        Test::pressOnNextMessageBox(QStringLiteral("OK"), &boxText);
        QMetaObject::invokeMethod(&page, "slotCreateDebugArchive");
        QCOMPARE(boxText, QStringLiteral("Could not create debug archive in selected location!"));
        QVERIFY(QDir(_dir->path()).isEmpty());
    }
};

int main(int argc, char *argv[])
{
    // Save dialogs as widgets, which a test can answer.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // The program's command line as the debug archive sees it, with two secrets on it.
    QList<QByteArray> arguments;
    for (int i = 0; i < argc; ++i)
        arguments << argv[i];
    const QList<QByteArray> extra {"--apppassword", secret.toUtf8(), "https://bob:hunter2@cloud.example/"};
    arguments << extra;
    std::vector<char *> pointers;
    for (auto &argument : arguments)
        pointers.push_back(argument.data());
    int count = int(pointers.size());
    pointers.push_back(nullptr);
    QApplication app(count, pointers.data());
    QStringList testArguments = QCoreApplication::arguments();
    testArguments.resize(testArguments.size() - extra.size());
    TestGeneralSettings test;
    return QTest::qExec(&test, testArguments);
}

#include "tst_generalsettings.moc"
