#include "configfile.h"
#include "guitestsupport.h"
#include "logbrowser.h"
#include "logger.h"
#include "windowwait.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace TDC;

namespace {
using Test::child;

// Catches the folder URLs the window hands to the desktop.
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

int folderMode(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

bool hasGeometry()
{
    return ConfigFile::settingsWithGroup(QStringLiteral("LogBrowser"))->contains(QStringLiteral("geometry"));
}
} // namespace

// The log window: the switch of temporary-folder logging and what it does to the logger,
// opening the folder, and the saved geometry.
class TestLogBrowser : public QObject
{
    Q_OBJECT

    QString tempLogDir() const { return Logger::instance()->temporaryFolderLogDirPath(); }
    static QCheckBox *box(const LogBrowser &browser) { return browser.findChild<QCheckBox *>(); }

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        QDir().mkpath(ConfigFile().configPath());
        QVERIFY(!tempLogDir().isEmpty());
    }

    void cleanup()
    {
        Logger::instance()->disableTemporaryFolderLogDir();
        Logger::instance()->setLogFile(QString());
        Logger::instance()->setLogDir(QString());
        ConfigFile().setAutomaticLogDir(false);
        ConfigFile::settingsWithGroup(QStringLiteral("LogBrowser"))->remove(QString());
        QDir(tempLogDir()).removeRecursively();
    }

    // The texts, and the path the logs would go to.
    void form()
    {
        LogBrowser browser;
        QCOMPARE(browser.objectName(), QStringLiteral("LogBrowser"));
        QCOMPARE(browser.windowTitle(), QStringLiteral("Log Output"));
        QCOMPARE(browser.minimumWidth(), 600);
        QVERIFY(!browser.isModal());
        QVERIFY(!(browser.windowFlags() & Qt::WindowContextHelpButtonHint));
        QVERIFY(Test::labelTexts(browser).contains(QString(QStringLiteral("If enabled, logs will be written to ") + tempLogDir())));
        QCOMPARE(box(browser)->text(), QStringLiteral("Enable logging to temporary folder"));
    }

    // Opened with the setting on, the box is checked and nothing is started or stopped.
    void openingChangesNothing()
    {
        ConfigFile().setAutomaticLogDir(true);
        LogBrowser browser;
        QVERIFY(box(browser)->isChecked());
        QVERIFY(!Logger::instance()->isLoggingToFile());
        QVERIFY(!QFileInfo::exists(tempLogDir()));
    }

    // Without a log file, checking starts a log file in the private temporary folder;
    // unchecking closes it.
    void switchWithoutLogFile()
    {
        LogBrowser browser;
        box(browser)->click();
        QVERIFY(ConfigFile().automaticLogDir());
        QVERIFY(Logger::instance()->isLoggingToFile());
        QCOMPARE(Logger::instance()->logDir(), tempLogDir());
        QCOMPARE(folderMode(tempLogDir()), 0700);
        QVERIFY(Logger::instance()->logDebug());
        const QStringList files = QDir(tempLogDir()).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY2(files.first().contains(QStringLiteral("solvanekesh.log")), qPrintable(files.first()));

        box(browser)->click();
        QVERIFY(!ConfigFile().automaticLogDir());
        QVERIFY(!Logger::instance()->isLoggingToFile());
        QVERIFY(!Logger::instance()->logDebug());
    }

    // Started with a log-file option, the switch only stores the setting both ways.
    void switchWithLogFile()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("option.log"));
        Logger::instance()->setLogFile(file);
        LogBrowser browser;
        box(browser)->click();
        QVERIFY(ConfigFile().automaticLogDir());
        QCOMPARE(Logger::instance()->logFile(), file);
        QVERIFY(Logger::instance()->logDir().isEmpty());
        box(browser)->click();
        QVERIFY(!ConfigFile().automaticLogDir());
        QCOMPARE(Logger::instance()->logFile(), file);
        QVERIFY(Logger::instance()->isLoggingToFile());
    }

    // "Open folder" makes the folder private to the user, as the logger wants it, and opens it.
    void openFolder()
    {
        FileCatcher catcher;
        LogBrowser browser;
        QVERIFY(!box(browser)->isChecked());
        QVERIFY(Test::clickButton(browser, QStringLiteral("Open folder")));
        QCOMPARE(folderMode(tempLogDir()), 0700);
        QCOMPARE(catcher.urls, QList<QUrl> {QUrl::fromLocalFile(tempLogDir())});
        // so logging can go there afterwards
        box(browser)->click();
        QCOMPARE(Logger::instance()->logDir(), tempLogDir());
    }

    void closing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Close") << "Close";
        QTest::newRow("F12") << "F12";
    }

    // Closing saves the geometry; hiding does not.
    void closing()
    {
        QFETCH(QString, how);
        LogBrowser browser;
        browser.show();
        browser.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&browser, Test::windowWaitMs));
        browser.hide();
        QVERIFY(!hasGeometry());
        browser.show();
        browser.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&browser, Test::windowWaitMs));
        if (how == QLatin1String("F12"))
            QTest::keyClick(&browser, Qt::Key_F12);
        else
            browser.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
        QVERIFY(!browser.isVisible());
        QVERIFY(hasGeometry());
    }
};

QTEST_MAIN(TestLogBrowser)
#include "tst_logbrowser.moc"
