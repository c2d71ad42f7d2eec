// Stores an app password as the program's web-flow credentials of a saved account of the
// program run with that configuration folder (--confdir), in the private keyring of
// with-keyring.sh only; the scripts that start the program with saved accounts call it.
// Usage: gui_store_app_password <configuration folder> <server url> <user> <account id> <password>
#include "programsecrets.h"
#include "testkeyring.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>
#include <QUrl>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        err << "usage: gui_store_app_password <configuration folder> <server url> <user> <account id> <password>\n";
        return 2;
    }
    if (const QString reason = TDC::Test::TestKeyring::notPrivateReason(); !reason.isEmpty()) {
        err << "gui_store_app_password: " << reason << "\n";
        return 2;
    }
    // The program makes the folder; made now, its path reads the same to both.
    if (!QDir().mkpath(args.at(1))
        || !TDC::Test::storeProgramAppPassword(args.at(1), QUrl(args.at(2)), args.at(3), args.at(4), args.at(5).toUtf8())) {
        err << "gui_store_app_password: the keychain did not store the password\n";
        return 1;
    }
    return 0;
}
