// Stores an app password as the program's web-flow credentials of a saved account, in the
// private keyring of with-keyring.sh only; the scripts that start the program with saved
// accounts call it. Usage: gui_store_app_password <server url> <user> <account id> <password>
#include "guitestsupport.h"
#include "testkeyring.h"

#include <QApplication>
#include <QTextStream>
#include <QUrl>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        err << "usage: gui_store_app_password <server url> <user> <account id> <password>\n";
        return 2;
    }
    if (const QString reason = TDC::Test::TestKeyring::notPrivateReason(); !reason.isEmpty()) {
        err << "gui_store_app_password: " << reason << "\n";
        return 2;
    }
    if (!TDC::Test::storeAppPassword(QUrl(args.at(1)), args.at(2), args.at(3), args.at(4).toUtf8())) {
        err << "gui_store_app_password: the keychain did not store the password\n";
        return 1;
    }
    return 0;
}
