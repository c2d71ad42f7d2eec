#include "accountsetupcommandlinemanager.h"

#include "accountsetupfromcommandlinejob.h"

#include <QDir>
#include <QLoggingCategory>

#include <functional>

namespace TDC {

Q_LOGGING_CATEGORY(lcAccountSetupCommandLineManager, "cirrane.gui.accountsetupcommandlinemanager", QtInfoMsg)

AccountSetupCommandLineManager *AccountSetupCommandLineManager::_instance = nullptr;

AccountSetupCommandLineManager::AccountSetupCommandLineManager(QObject *parent)
    : QObject(parent)
{
}

AccountSetupCommandLineManager *AccountSetupCommandLineManager::instance()
{
    if (!_instance) {
        _instance = new AccountSetupCommandLineManager;
    }
    return _instance;
}

void AccountSetupCommandLineManager::destroy()
{
    if (_instance) {
        _instance->deleteLater();
        _instance = nullptr;
    }
}

bool AccountSetupCommandLineManager::parseCommandLineOption(const QString &option, const QStringList &arguments,
    int *position, QString *errorMessage, const QString &workingDirectory)
{
    struct Row
    {
        const char *option;
        const char *missing;
        std::function<void(const QString &)> store;
    };
    const Row rows[] = {
        { "--apppassword", "apppassword not specified", [this](const QString &v) { _appPassword = v; } },
        { "--localdirpath", "basedir not specified",
            [this, &workingDirectory](const QString &v) {
                _localDirPath = workingDirectory.isEmpty() ? v : QDir(workingDirectory).absoluteFilePath(v);
            } },
        { "--remotedirpath", "remotedir not specified", [this](const QString &v) { _remoteDirPath = v; } },
        { "--serverurl", "serverurl not specified", [this](const QString &v) { _serverUrl = QUrl::fromUserInput(v); } },
        { "--userid", "userid not specified", [this](const QString &v) { _userId = v; } },
        { "--isvfsenabled", "isvfsenabled not specified",
            [this](const QString &v) { _isVfsEnabled = v.toInt() != 0; } },
    };
    errorMessage->clear();
    for (const auto &row : rows) {
        if (option != QLatin1String(row.option)) {
            continue;
        }
        if (*position >= arguments.size() || arguments.at(*position).startsWith(QLatin1String("--"))) {
            *errorMessage = QString::fromLatin1(row.missing);
            return false;
        }
        row.store(arguments.at((*position)++));
        return true;
    }
    return false;
}

bool AccountSetupCommandLineManager::hasSetupParameters() const
{
    return !_userId.isEmpty() && _serverUrl.isValid();
}

void AccountSetupCommandLineManager::setupAccountFromCommandLine(
    const AccountSetupFromCommandLineJob::Reporter &reporter)
{
    if (hasSetupParameters()) {
        qCInfo(lcAccountSetupCommandLineManager)
            << QStringLiteral("Command line has been parsed and account setup parameters have been found. Attempting setup a new account %1...")
                   .arg(_userId);
        auto *job = new AccountSetupFromCommandLineJob(
            _appPassword, _userId, _serverUrl, _localDirPath, _isVfsEnabled, _remoteDirPath, parent(), reporter);
        job->handleAccountSetupFromCommandLine();
    } else {
        qCInfo(lcAccountSetupCommandLineManager)
            << "No account setup parameters have been found, or they are invalid. Proceed with normal startup...";
    }
    _appPassword.clear();
    _userId.clear();
    _serverUrl.clear();
    _remoteDirPath.clear();
    _localDirPath.clear();
    _isVfsEnabled = true;
}

} // namespace TDC
