#include "account.h"
#include "addcertificatedialog.h"
#include "conflictdialog.h"
#include "focuswalk.h"
#include "folderfixture.h"
#include "folderman.h"
#include "foldercreationdialog.h"
#include "folderwizard.h"
#include "guitestsupport.h"
#include "httptestcredentials.h"
#include "ignorelisteditor.h"
#include "legalnotice.h"
#include "logbrowser.h"
#include "networksettings.h"
#include "proxyauthdialog.h"
#include "sslerrordialog.h"
#include "tlsidentity.h"
#include "velstyle.h"
#include "vfsdownloaderrordialog.h"
#include "windowwait.h"
#include "wizardtestsupport.h"
#include "wizardproxysettingsdialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC;

namespace {
AccountPtr account()
{
    AccountPtr account = Account::create();
    account->setUrl(QUrl(QStringLiteral("https://cloud.example.com")));
    account->setDavUser(QStringLiteral("alice"));
    account->setCredentials(new Test::HttpTestCredentials(QStringLiteral("alice"), QStringLiteral("pw")));
    return account;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}
} // namespace

// A keyboard user sees where the focus is in every dialog and wizard page, light and dark:
// each Tab press marks the control it reaches 3:1, no stop is hidden, the walk goes down the
// window once, and no control is left out.
class TestDialogFocus : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    QTemporaryDir _dir;
    AccountPtr _account = account();
    QPalette _palette;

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
            return std::make_unique<WizardProxySettingsDialog>(QUrl(QStringLiteral("https://cloud.example.com")),
                                                               WizardProxySettingsDialog::WizardProxySettings());
        }
        if (name == QLatin1String("download error")) {
            return std::make_unique<VfsDownloadErrorDialog>(QStringLiteral("Übersicht 日本語.txt"), QStringLiteral("The server refused"));
        }
        if (name == QLatin1String("certificate question")) {
            QString error;
            const auto identity = TestServer::TlsIdentity::generate(&error);
            auto dialog = std::make_unique<SslErrorDialog>(_account);
            dialog->reviewErrors({QSslError(QSslError::SelfSignedCertificate, identity.certificate)});
            return dialog;
        }
        if (name == QLatin1String("conflict")) {
            const QString base = _dir.filePath(QStringLiteral("été.txt"));
            const QString copy = _dir.filePath(QStringLiteral("été (conflicted copy 2026-01-01 101010).txt"));
            writeFile(base, "server");
            writeFile(copy, "local");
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
            Test::answerNextModalWidget([folder](QWidget *widget) {
                auto *chooser = qobject_cast<QFileDialog *>(widget);
                if (chooser) {
                    Test::chooseFolder(chooser, folder);
                }
                return chooser != nullptr;
            });
            return std::make_unique<FolderWizard>(_account);
        }
        if (name == QLatin1String("network settings")) {
            return std::make_unique<NetworkSettings>(_account);
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        QApplication::setStyle(new velStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
        _folderMan = Test::setUpFolderProcess();
        QVERIFY(_dir.isValid());
        _palette = QApplication::palette();
    }

    void cleanup()
    {
        Test::setDarkMode(false);
        QApplication::setPalette(_palette);
    }

    void cleanupTestCase() { _folderMan.reset(); }

    void focusShows_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dark");
        for (const char *name : {"ignore list editor", "proxy authentication", "legal notice", "log window", "client certificate",
                                 "new folder", "wizard proxy", "download error", "certificate question", "conflict",
                                 "add folder wizard", "network settings"}) {
            QTest::addRow("%s light", name) << QString::fromLatin1(name) << false;
            QTest::addRow("%s dark", name) << QString::fromLatin1(name) << true;
        }
    }
    void focusShows()
    {
        QFETCH(QString, name);
        QFETCH(bool, dark);
        Test::setDarkMode(dark);
        if (dark) { // a dark desktop's texts are light
            QPalette palette = QApplication::palette();
            for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
                palette.setColor(role, QColor(0xe0, 0xe0, 0xe0));
            }
            QApplication::setPalette(palette);
        }
        const auto window = make(name);
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), Test::windowWaitMs));
        QApplication::setActiveWindow(window.get());
        QTRY_VERIFY(QApplication::focusWidget());
        QTest::qWait(20);
        const auto walk = Test::walkKeyboardFocus(window.get());
        QVERIFY2(walk.stops.size() >= 1, qPrintable(name));
        QVERIFY2(walk.faults.isEmpty(), qPrintable(walk.faults.join(QStringLiteral("\n"))));
    }
};

QTEST_MAIN(TestDialogFocus)
#include "tst_dialogfocus.moc"
