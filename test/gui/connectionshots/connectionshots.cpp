// An account's connection settings and the ignored-files editor on real windows, tried as a
// new user would, for review. Run under a virtual X server by scripts/gui-connection-shots.sh.
//
// Usage: gui_connection_shots <screenshot folder>
// The mouse and keyboard come from xdotool, the screenshots from ImageMagick's import:
// - sslbutton-menu.png: an account connected to the test server over TLS, whose self-signed
//   certificate the user approved; its connection security menu open with the certificate's
//   details;
// - network-settings.png: the same account's network page after "Limit to" 300 for downloads;
// - wizard-proxy.png: the wizard's proxy dialog with a manual proxy and no host;
// - ignore-editor.png: the ignored-files editor after a pattern was added through "Add";
//   after OK the user's exclude list is printed.
// Every step checks what it did; the first failure ends the run with exit status 1, and so
// does a step that is still running after TDC_SHOTS_STEP_LIMIT seconds (default 120), named.

#include "account.h"
#include "accountmanager.h"
#include "accountserverfixture.h"
#include "accountstate.h"
#include "configfile.h"
#include "folderman.h"
#include "guitestsupport.h"
#include "ignorelisteditor.h"
#include "inmemorykeychainstore.h"
#include "networksettings.h"
#include "shotsupport.h"
#include "sslbutton.h"
#include "velstyle.h"
#include "wizardproxysettingsdialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyleFactory>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace TDC;

namespace {
using namespace Test::Shots;

void sslButtonMenu(AccountState *state)
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Connection security"));
    auto *layout = new QHBoxLayout(&window);
    layout->addWidget(new QLabel(state->account()->url().toString()));
    auto *button = new SslButton(&window);
    button->setIconSize(QSize(24, 24));
    layout->addWidget(button);
    button->updateAccountState(state);
    showAt(&window, 40, 40);

    // The menu runs its own event loop: what happens while it is open runs from timers. Pointer
    // and key events sent to a menu are lost now and then on a loaded machine, so each is sent
    // again until it has done its part.
    QMenu *menu = button->menu();
    bool shot = false;
    whenReady([menu] { return menu->isVisible(); }, [menu, &shot] {
        QAction *certificate = nullptr;
        for (auto *action : menu->actions()) {
            if (action->menu()) {
                certificate = action;
            }
        }
        check(certificate && certificate->text() == QLatin1String("localhost (self-signed)"),
              QStringLiteral("no sub-menu for the server's self-signed certificate"));
        QMenu *details = certificate->menu();
        repeatUntil(details, [details] { return details->isVisible(); },
                    [menu, certificate] { hover(menu, menu->actionGeometry(certificate)); });
        whenReady([details] { return details->isVisible(); }, [menu, &shot] {
            screenshot(QStringLiteral("sslbutton-menu.png"));
            shot = true;
            repeatUntil(menu, [menu] { return !menu->isVisible(); },
                        [] { keys({ QStringLiteral("key"), QStringLiteral("Escape"), QStringLiteral("Escape") }); });
        });
    });
    click(button);
    waitFor([menu, &shot] { return shot && !menu->isVisible(); }, QStringLiteral("the certificate's details"));
}

void networkSettings(const AccountPtr &account)
{
    NetworkSettings page(account);
    page.setWindowTitle(QStringLiteral("Network"));
    showAt(&page, 40, 40);
    click(Test::child<QRadioButton>(page, "downloadLimitRadioButton"));
    auto *spinBox = Test::child<QSpinBox>(page, "downloadSpinBox");
    waitFor([spinBox] { return spinBox->isVisible(); }, QStringLiteral("the download limit field"));
    click(spinBox);
    keys({ QStringLiteral("key"), QStringLiteral("ctrl+a") });
    keys({ QStringLiteral("type"), QStringLiteral("300") });
    waitFor([&] { return account->downloadLimit() == 300; }, QStringLiteral("the download limit 300"));
    check(account->downloadLimitSetting() == Account::AccountNetworkTransferLimitSetting::ManualLimit,
          QStringLiteral("the download limit is not in force"));
    screenshot(QStringLiteral("network-settings.png"));
}

void wizardProxyDialog()
{
    WizardProxySettingsDialog dialog(QUrl(QStringLiteral("https://cloud.example.com")), {});
    showAt(&dialog, 40, 40);
    click(Test::child<QRadioButton>(dialog, "manualProxyRadioButton"));
    auto *ok = Test::child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok);
    waitFor([ok] { return !ok->isEnabled(); }, QStringLiteral("OK to be disabled"));
    check(Test::child<QLineEdit>(dialog, "hostLineEdit")->styleSheet() == QLatin1String("border: 1px solid red"),
          QStringLiteral("the empty host is not marked"));
    screenshot(QStringLiteral("wizard-proxy.png"));
}

void ignoreEditor()
{
    auto *editor = new IgnoreListEditor;
    showAt(editor, 40, 40);
    // The add dialog runs modally: it is answered once it is open. Without a window manager the
    // keyboard focus of a new window is not certain, so the pattern is set on the dialog itself.
    whenReady([] { return qobject_cast<QInputDialog *>(QApplication::activeModalWidget()); }, [] {
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        dialog->setTextValue(QStringLiteral("*.draft"));
        dialog->accept();
    });
    auto *table = Test::child<QTableWidget>(*editor, "tableWidget");
    const int rows = table->rowCount();
    click(Test::child<QPushButton>(*editor, "addPushButton"));
    waitFor([table, rows] { return table->rowCount() == rows + 1; }, QStringLiteral("the added pattern"));
    check(table->item(rows, 0)->text() == QLatin1String("*.draft"), QStringLiteral("the added pattern is not shown"));
    screenshot(QStringLiteral("ignore-editor.png"));

    const QString userList = ConfigFile().excludeFile(ConfigFile::UserScope);
    QPointer<IgnoreListEditor> guard(editor);
    click(Test::child<QDialogButtonBox>(*editor, "buttonBox")->button(QDialogButtonBox::Ok));
    waitFor([guard] { return !guard; }, QStringLiteral("the editor to close"));
    QFile file(userList);
    check(file.open(QIODevice::ReadOnly), QStringLiteral("the user list was not written: ") + userList);
    const QByteArray content = file.readAll();
    std::printf("user list %s:\n%s", qPrintable(QDir::toNativeSeparators(userList)), content.constData());
    check(content == "*.draft\n", QStringLiteral("the user list holds something else"));
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        fail(QStringLiteral("usage: gui_connection_shots <screenshot folder>"));
    }
    setOutFolder(QString::fromLocal8Bit(argv[1]));
    startWatchdog();
    Test::isolateGuiUserFolders();
    QApplication::setStyle(new velStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    check(QDir().mkpath(ConfigFile().configPath()), QStringLiteral("no configuration folder"));

    Test::InMemoryKeychainStore keychain;
    FolderMan folderMan;
    Test::AccountServerFixture fixture;
    QString error;
    check(fixture.start(&error, true), error);
    // The user approved the server's self-signed certificate.
    fixture.account->addApprovedCerts({ fixture.server.certificate() });
    auto *state = AccountManager::instance()->addAccount(fixture.account);
    // One check is enough for the shots: on a slow machine a periodic one would come between them.
    state->setCheckInterval(24 * 3600 * 1000);
    step("connecting");
    waitFor([state] { return state->isConnected(); }, QStringLiteral("the account to connect over TLS"));

    step("connection security menu");
    sslButtonMenu(state);
    step("network settings");
    networkSettings(fixture.account);
    step("wizard proxy dialog");
    wizardProxyDialog();
    step("ignored-files editor");
    ignoreEditor();
    step("removing the account");
    AccountManager::instance()->deleteAccount(state);
    std::printf("OK\n");
    return 0;
}
