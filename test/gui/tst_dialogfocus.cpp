/*
 * Opens each dialog and wizard page by name, once light and once dark, and lets a keyboard walk
 * report what is wrong with its focus. focusShows_data() lists the names, make() turns a name into
 * a window with the files, folders or server answers it needs, and focusShows() shows the window,
 * gives it the focus and checks the walk's result. Windows that depend on a server's answer are
 * held back until the control in question is usable. The test server, the synced folder and the
 * temporary directory serve all rows, while cleanup() undoes the colours after each one.
 */
#include "account.h"
#include "accountmanager.h"
#include "addcertificatedialog.h"
#include "caseclashfilenamedialog.h"
#include "conflictdialog.h"
#include "focuswalk.h"
#include "foldercreationdialog.h"
#include "folderfixture.h"
#include "folderman.h"
#include "folderwizard.h"
#include "guitestsupport.h"
#include "httptestcredentials.h"
#include "ignorelisteditor.h"
#include "invalidfilenamedialog.h"
#include "legalnotice.h"
#include "logbrowser.h"
#include "networksettings.h"
#include "proxyauthdialog.h"
#include "selectivesyncdialog.h"
#include "sslerrordialog.h"
#include "tandrelwizard.h"
#include "testutils.h"
#include "tlsidentity.h"
#include "urlrecorder.h"
#include "utility.h"
#include "velstyle.h"
#include "vfsdownloaderrordialog.h"
#include "webflowcredentialsdialog.h"
#include "windowwait.h"
#include "wizardproxysettingsdialog.h"
#include "wizardtestsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using namespace TDC;

namespace {
// No test server stands behind this account. The branches of make() that wait for a server's
// answer use the fixture's server instead.
AccountPtr account()
{
    AccountPtr account = Account::create();
    account->setUrl(QUrl(QStringLiteral("https://cloud.example.com")));
    account->setDavUser(QStringLiteral("alice"));
    account->setCredentials(new Test::HttpTestCredentials(QStringLiteral("alice"), QStringLiteral("pw")));
    return account;
}
} // namespace

// A keyboard user sees where the focus is in every dialog and wizard page, light and dark:
// each Tab press marks the control it reaches 3:1, no stop is hidden, the walk goes down the
// window once, and no control is left out.
class TestDialogFocus : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    // Started once for all rows. What a row writes below the server's root is not removed before
    // the next one.
    Test::FolderFixture _fixture;
    // The local side for the two file name dialogs, made from the fixture and released before the
    // folder manager.
    std::unique_ptr<Folder> _folder;
    QTemporaryDir _dir;
    AccountPtr _account = account();
    // The application's palette from before the first dark row, which cleanup() puts back.
    QPalette _palette;
    Test::UrlRecorder _browser; // the browser sign-in opens its page here

    // Builds the window for a row's name and leaves showing it to focusShows(). A null result
    // means an unknown name, or a preparation that failed or timed out; the caller turns it into a
    // test failure.
    std::unique_ptr<QWidget> make(const QString &name)
    {
        if (name == QLatin1String("ignore list editor")) {
            return std::make_unique<IgnoreListEditor>();
        }
        if (name == QLatin1String("proxy authentication")) {
            return std::make_unique<ProxyAuthDialog>();
        }
        if (name == QLatin1String("legal notice")) {
            return std::make_unique<LegalNotice>();
        }
        if (name == QLatin1String("log window")) {
            return std::make_unique<LogBrowser>();
        }
        if (name == QLatin1String("client certificate")) {
            return std::make_unique<AddCertificateDialog>();
        }
        if (name == QLatin1String("new folder")) {
            return std::make_unique<FolderCreationDialog>(_dir.path());
        }
        if (name == QLatin1String("wizard proxy")) {
            return std::make_unique<WizardProxySettingsDialog>(
                QUrl(QStringLiteral("https://cloud.example.com")), WizardProxySettingsDialog::WizardProxySettings());
        }
        if (name == QLatin1String("download error")) {
            return std::make_unique<VfsDownloadErrorDialog>(
                QStringLiteral("Übersicht 日本語.txt"), QStringLiteral("The server refused"));
        }
        if (name == QLatin1String("certificate question")) {
            QString error;
            const auto identity = TestServer::TlsIdentity::generate(&error);
            auto dialog = std::make_unique<SslErrorDialog>(_account);
            // The error is made by hand around a freshly generated certificate, so the dialog gets
            // its question without a TLS connection.
            dialog->reviewErrors({ QSslError(QSslError::SelfSignedCertificate, identity.certificate) });
            return dialog;
        }
        if (name == QLatin1String("conflict")) {
            // The conflicted copy holds the local version and the plain name holds the server's,
            // which is why the copy is passed as the local file below.
            const QString copyName = QStringLiteral("été (conflicted copy 2026-01-01 101010).txt");
            if (!Test::writeFile(_dir.path(), QStringLiteral("été.txt"), "server")
                || !Test::writeFile(_dir.path(), copyName, "local")) {
                return {};
            }
            const QString base = _dir.filePath(QStringLiteral("été.txt"));
            const QString copy = _dir.filePath(copyName);
            auto dialog = std::make_unique<ConflictDialog>();
            dialog->setBaseFilename(QStringLiteral("été.txt"));
            dialog->setLocalVersionFilename(copy);
            dialog->setRemoteVersionFilename(base);
            return dialog;
        }
        if (name == QLatin1String("add folder wizard")) {
            // The first page asks for the local folder at once.
            const QString folder = _dir.filePath(QStringLiteral("Übersicht 🎉"));
            QDir().mkpath(folder);
            // The answer must be registered before the wizard exists, or the file dialog would
            // wait for a user. The lambda keeps its own copy of the path, so it can still run
            // after make() has returned, and its result tells whether the widget was a file
            // dialog.
            Test::answerNextModalWidget([folder](QWidget *widget) {
                auto *chooser = qobject_cast<QFileDialog *>(widget);
                if (chooser) {
                    Test::chooseFolder(chooser, folder);
                }
                return chooser != nullptr;
            });
            return std::make_unique<FolderWizard>(_account);
        }
        if (name.startsWith(QLatin1String("account wizard "))) {
            static const QHash<QString, int> pages { { QStringLiteral("welcome"), TandrelWizard::WelcomePageId },
                { QStringLiteral("address"), TandrelWizard::ServerAddressPageId },
                { QStringLiteral("password"), TandrelWizard::BasicCredentialsPageId },
                { QStringLiteral("browser sign-in"), TandrelWizard::LoginFlowPageId },
                { QStringLiteral("data protection"), TandrelWizard::DataProtectionPageId },
                { QStringLiteral("data protection settings"), TandrelWizard::DataProtectionSettingsPageId },
                { QStringLiteral("terms"), TandrelWizard::TermsOfServicePageId },
                { QStringLiteral("folder"), TandrelWizard::AdvancedSetupPageId } };
            auto wizard = std::make_unique<TandrelWizard>();
            auto account = AccountManager::createAccount();
            account->setUrl(_fixture.server.server.url()); // the terms page asks the server at once
            account->setCredentials(new Test::HttpTestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
            wizard->setAccount(account);
            // The prefix "account wizard " has 15 characters, so "account wizard terms" looks up
            // "terms". A suffix that is missing from the table would give page 0 without an error,
            // so a new row needs an entry here too.
            wizard->setStartId(pages.value(name.mid(15)));
            if (wizard->startId() == TandrelWizard::LoginFlowPageId) {
                // Showing a wizard starts it anyway, but linkReady() waits before the window is
                // shown, so the start page has to be entered now.
                wizard->restart(); // the page asks the server for a sign-in link
                return linkReady(std::move(wizard));
            }
            return wizard;
        }
        if (name == QLatin1String("selective sync")) {
            // A tree with folders to walk into, listed by the server before the walk.
            for (const char *folder : { "Übersicht/日本語", "été", "🎉" }) {
                QDir().mkpath(_fixture.serverRoot() + u'/' + QString::fromUtf8(folder));
            }
            auto dialog = std::make_unique<SelectiveSyncDialog>(
                _fixture.server.account, QStringLiteral("/"), QStringList { QStringLiteral("été/") });
            auto *tree = dialog->selectiveSyncWidget()->folderTree();
            // The walk needs rows in the tree, and they arrive only with the server's listing.
            // Waiting here keeps an empty tree from being walked; after 20 seconds the row fails.
            if (!QTest::qWaitFor([tree] { return tree->topLevelItemCount() > 0; }, 20000)) {
                return {};
            }
            return dialog;
        }
        if (name == QLatin1String("web sign-in")) {
            auto dialog = std::make_unique<WebFlowCredentialsDialog>(_fixture.server.account.data(), true);
            return linkReady(std::move(dialog));
        }
        if (name == QLatin1String("network settings")) {
            return std::make_unique<NetworkSettings>(_account);
        }
        if (name == QLatin1String("case clash")) {
            // The copy's name is built from the current time. The local folder gets the name with
            // a small ü and this copy, while the server has the name with a capital Ü, so the two
            // names differ only in case.
            QString copy
                = Utility::makeCaseClashConflictFileName(QStringLiteral("Übersicht.txt"), QDateTime::currentDateTime());
            if (!Test::writeFile(_fixture.serverRoot(), QStringLiteral("Übersicht.txt"), "server")
                || !Test::writeFile(_folder->path(), QStringLiteral("übersicht.txt"), "local")
                || !Test::writeFile(_folder->path(), copy, "server")) {
                return {};
            }
            auto dialog = std::make_unique<CaseClashFilenameDialog>(_fixture.server.account, _folder.get(),
                _folder->path() + QStringLiteral("Übersicht.txt"), _folder->path() + copy);
            return enabledField(std::move(dialog));
        }
        if (name == QLatin1String("invalid name")) {
            // The colon is what makes the name a problem, as Windows does not allow it in file
            // names. The file is written on both sides to match the KnownToServer origin passed
            // below.
            if (!Test::writeFile(_folder->path(), QStringLiteral("日本語:été.txt"), "local")
                || !Test::writeFile(_fixture.serverRoot(), QStringLiteral("日本語:été.txt"), "server")) {
                return {};
            }
            auto dialog = std::make_unique<InvalidFilenameDialog>(_fixture.server.account, _folder.get(),
                _folder->path() + QStringLiteral("日本語:été.txt"), InvalidFilenameDialog::FileOrigin::KnownToServer,
                InvalidFilenameDialog::NameRejectedBy::System);
            return enabledField(std::move(dialog));
        }
        // A row whose name has no branch above ends here and fails, so a misspelt name cannot pass
        // unnoticed.
        return {};
    }

    // The browser sign-in once the server gave it a link to open and copy.
    template <typename Window> static std::unique_ptr<QWidget> linkReady(std::unique_ptr<Window> window)
    {
        // The window's type is a template parameter, so the template keyword is needed for the
        // compiler to read findChild as a member template.
        auto *copy = window->template findChild<QPushButton *>(QStringLiteral("copyLinkButton"));
        // qWaitFor() keeps the event loop running, so the server's reply can come in and enable
        // the button. On a timeout the window is destroyed with the parameter.
        if (!copy || !QTest::qWaitFor([copy] { return copy->isEnabled(); }, 20000)) {
            return {};
        }
        return window;
    }

    // The dialog once its name field is ready for input (the server was asked what the user may do).
    static std::unique_ptr<QWidget> enabledField(std::unique_ptr<QDialog> dialog)
    {
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
        // A disabled field takes no focus. A walk that began before the server's answer would miss
        // the field that the user is meant to edit.
        if (!edit || !QTest::qWaitFor([edit] { return edit->isEnabled(); }, 20000)) {
            return {};
        }
        return dialog;
    }

private slots:
    void initTestCase()
    {
        // The style is set before any window is built, so that every row is drawn with it. The
        // application takes ownership of the style object.
        QApplication::setStyle(new velStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
        _folderMan = Test::setUpFolderProcess();
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
        _folder = _fixture.makeFolder(_fixture.definition());
        QVERIFY(_dir.isValid());
        // Saved after the style is set, because changing the application's style can change its
        // palette as well.
        _palette = QApplication::palette();
    }

    void cleanup()
    {
        // Qt Test calls this after every row, failed ones included, so a dark row cannot leave its
        // colours to the light row that follows.
        Test::setDarkMode(false);
        QApplication::setPalette(_palette);
    }

    void cleanupTestCase()
    {
        // The folder goes first, while the folder manager it was used with still exists.
        _folder.reset();
        _folderMan.reset();
    }

    void focusShows_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dark");
        for (const char *name : { "ignore list editor", "proxy authentication", "legal notice", "log window",
                 "client certificate", "new folder", "wizard proxy", "download error", "certificate question",
                 "conflict", "add folder wizard", "network settings", "selective sync", "case clash", "invalid name",
                 "account wizard welcome", "account wizard address", "account wizard password",
                 "account wizard browser sign-in", "web sign-in", "account wizard data protection",
                 "account wizard data protection settings", "account wizard terms", "account wizard folder" }) {
            // Each of the 24 names gives two rows, 48 in all, and each row builds its window anew.
            QTest::addRow("%s light", name) << QString::fromLatin1(name) << false;
            QTest::addRow("%s dark", name) << QString::fromLatin1(name) << true;
        }
    }
    void focusShows()
    {
        QFETCH(QString, name);
        QFETCH(bool, dark);
        // Mode and palette are set before make(), so the window is already built in the row's
        // colours and does not have to follow a change.
        Test::setDarkMode(dark);
        if (dark) { // a dark desktop's texts are light
            QPalette palette = QApplication::palette();
            for (const auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText }) {
                palette.setColor(role, QColor(0xe0, 0xe0, 0xe0));
            }
            QApplication::setPalette(palette);
        }
        const auto window = make(name);
        QVERIFY(window);
        // Every field shown: a manual proxy with authentication, bandwidth limits.
        for (auto *button : window->findChildren<QAbstractButton *>()) {
            // Selection goes by object name, so windows without these buttons stay as they are.
            // The "no" test leaves out the choices that switch a limit off: a name such as
            // noUploadLimitRadioButton ends in the right way but is skipped.
            const QString buttonName = button->objectName();
            if (buttonName == QLatin1String("manualProxyRadioButton")
                || buttonName == QLatin1String("authRequiredcheckBox")
                || (buttonName.endsWith(QLatin1String("LimitRadioButton"))
                    && !buttonName.startsWith(QLatin1String("no")))) {
                // click() does nothing on a disabled button, and on a check box it toggles. The
                // authentication box must therefore be enabled and unticked when its turn comes
                // for its fields to be available.
                button->click();
            }
        }
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), Test::windowWaitMs));
        // Without an active window the application has no focus widget, and the walk would have no
        // place to start. The wait below confirms that the focus has arrived, and the short pause
        // lets events still in the queue be handled.
        QApplication::setActiveWindow(window.get());
        QTRY_VERIFY(QApplication::focusWidget());
        QTest::qWait(20);
        const auto walk = Test::walkKeyboardFocus(window.get());
        // A walk that reached nothing could have no faults to report, so the number of stops is
        // checked first.
        QVERIFY2(walk.stops.size() >= 1, qPrintable(name));
        // All faults are joined into one message, one to a line, so a single run shows everything
        // wrong with the window.
        QVERIFY2(walk.faults.isEmpty(), qPrintable(walk.faults.join(QStringLiteral("\n"))));
    }
};

QTEST_MAIN(TestDialogFocus)
#include "tst_dialogfocus.moc"
