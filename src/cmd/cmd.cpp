// The console client: syncs one local folder with one folder of one server
// account and exits with 0 when the last run succeeded, 1 otherwise.

#include "cmd.h"

#include "account.h"
#include "configfile.h"
#include "logger.h"
#include "netrcparser.h"
#include "networkjobs.h"
#include "simplesslerrorhandler.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncoptions.h"
#include "theme.h"
#include "vorel_exclude.h"
#include "version.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

using namespace TDC;

namespace {

const char *const executableName = APPLICATION_EXECUTABLE_NAME "cmd";

[[noreturn]] void help()
{
    const char *const options[] = {
        "  --silent, -s           Don't be so verbose",
        "  --httpproxy [proxy]    Specify a http proxy to use.",
        "                         Proxy is http://server:port",
        "  --trust                Trust the SSL certification.",
        "  --exclude [file]       Exclude list file",
        "  --unsyncedfolders [file]    File containing the list of unsynced remote folders (selective sync)",
        "  --user, -u [name]      Use [name] as the login name",
        "  --password, -p [pass]  Use [pass] as password. Other local users can read it in the",
        "                         process list (ps): prefer -n, $CR_PASSWORD or the prompt",
        "  -n                     Use netrc (5) for login; the file must be readable by you only",
        "                         (chmod 600 ~/.netrc)",
        "  --non-interactive      Do not block execution with interaction and tries to read $CR_USER and "
        "$CR_PASSWORD if not set by other means",
        "  --max-sync-retries [n] Retries maximum n times (default to 3)",
        "  --uplimit [n]          Limit the upload speed of files to n KB/s",
        "  --downlimit [n]        Limit the download speed of files to n KB/s",
        "  -h                     Sync hidden files, do not ignore them",
        "  --version, -v          Display version and exit",
        "  --logdebug             More verbose logging",
        "  --path                 Path to a folder on a remote server",
    };
    std::cout << executableName << " - command line " APPLICATION_NAME " client tool" << std::endl
              << std::endl
              << "Usage: " << executableName << " [OPTION] <source_dir> <server_url>" << std::endl
              << std::endl
              << "A proxy can either be set manually using --httpproxy." << std::endl
              << "Otherwise, the setting from a configured sync client will be used." << std::endl
              << std::endl
              << "Options:" << std::endl;
    for (const char *line : options) {
        std::cout << line << std::endl;
    }
    std::cout << std::endl
              << "A password given with -p or in the server URL can be read by other local users in the" << std::endl
              << "process list. One that no process list shows comes from ~/.netrc (-n), from $CR_PASSWORD" << std::endl
              << "(with --non-interactive) or from the prompt on the terminal (without it)." << std::endl
              << std::endl;
    std::exit(0);
}

[[noreturn]] void printVersion()
{
    std::cout << Theme::instance()->versionSwitchOutput().toStdString() << std::flush;
    std::exit(0);
}

// One line of standard input without its line feed.
QString readLine()
{
    std::string line;
    std::getline(std::cin, line);
    return QString::fromStdString(line);
}

// The terminal settings before echo was switched off, for the signal handler.
termios savedTerminal;
volatile sig_atomic_t terminalSaved = 0;
const int terminatingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void restoreTerminalAndDie(int signal)
{
    if (terminalSaved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Switches the terminal's echo off for its lifetime. A signal that ends the process
// meanwhile (Ctrl-C, a hang-up) first switches it back on. Standard input that is
// not a terminal is left alone.
class TerminalEchoOff
{
public:
    TerminalEchoOff()
    {
        if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
            return;
        }
        terminalSaved = 1;
        struct sigaction restoring = {};
        restoring.sa_handler = restoreTerminalAndDie;
        sigemptyset(&restoring.sa_mask);
        for (size_t i = 0; i < std::size(terminatingSignals); ++i) {
            sigaction(terminatingSignals[i], &restoring, &_previousActions[i]);
        }
        termios silent = savedTerminal;
        silent.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    }

    ~TerminalEchoOff()
    {
        if (!terminalSaved) {
            return;
        }
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        terminalSaved = 0;
        for (size_t i = 0; i < std::size(terminatingSignals); ++i) {
            sigaction(terminatingSignals[i], &_previousActions[i], nullptr);
        }
    }

    TerminalEchoOff(const TerminalEchoOff &) = delete;
    TerminalEchoOff &operator=(const TerminalEchoOff &) = delete;

private:
    struct sigaction _previousActions[std::size(terminatingSignals)] = {};
};

void discardMessage(QtMsgType, const QMessageLogContext &, const QString &)
{
}

void setUpLogging(bool silent)
{
    if (silent) {
        // Off at the source too: a message that is made only to be dropped costs its
        // formatting on every file, and texts made for the log stay on the items of a run.
        QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
        qInstallMessageHandler(discardMessage);
    } else {
        qSetMessagePattern(QStringLiteral("%{time MM-dd hh:mm:ss:zzz} [ %{type} %{category} ]%{if-debug}\t[ "
                                          "%{function} ]%{endif}:\t%{message}"));
    }
}

// The server URL as given, or nothing when it names a WebDAV path: the client finds
// those paths itself from the base URL.
Optional<QUrl> serverUrlFrom(QString text)
{
    if (text.endsWith(QLatin1Char('/')) || text.endsWith(QLatin1Char('\\'))) {
        text.chop(1);
    }
    QUrl url = QUrl::fromUserInput(text);
    const QStringList segments = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment.compare(QLatin1String("dav"), Qt::CaseInsensitive) == 0
            || segment.compare(QLatin1String("webdav"), Qt::CaseInsensitive) == 0) {
            return {};
        }
    }
    return url;
}

struct Credentials
{
    QString user;
    QString password;
};

// The credentials from every source in turn; each later source overrides what the
// earlier ones found.
Credentials chooseCredentials(const QUrl &url, const CommandLineOptions &options)
{
    Credentials credentials{url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded)};
    if (!options.user.isEmpty()) {
        credentials.user = options.user;
    }
    if (!options.password.isEmpty()) {
        credentials.password = options.password;
    }

    if (options.useNetrc) {
        NetrcParser parser;
        const bool parsed = parser.parse();
        if (!parser.errorString().isEmpty()) {
            std::cerr << parser.errorString().toLocal8Bit().constData() << std::endl;
            std::exit(1);
        }
        if (parsed) {
            const NetrcParser::LoginPair pair = parser.find(url.host(QUrl::FullyDecoded));
            // A file without an entry for this host leaves what the user gave alone.
            if (!pair.first.isEmpty() || !pair.second.isEmpty()) {
                credentials = {pair.first, pair.second};
            }
        }
    }

    if (options.interactive) {
        if (credentials.user.isEmpty()) {
            std::cout << "Please enter username: " << std::flush;
            credentials.user = readLine();
        }
        if (credentials.password.isEmpty()) {
            credentials.password = queryPassword(credentials.user);
        }
    } else {
        if (credentials.user.isEmpty()) {
            credentials.user = qEnvironmentVariable("CR_USER");
        }
        if (credentials.password.isEmpty()) {
            credentials.password = qEnvironmentVariable("CR_PASSWORD");
        }
    }
    return credentials;
}

void setProxy(const QString &proxy)
{
    const QStringList parts = proxy.split(QLatin1Char(':'));
    if (parts.size() != 3) {
        qFatal("Could not read httpproxy. The proxy should have the format \"http://hostname:port\".");
    }
    QString host = parts.at(1);
    if (host.startsWith(QLatin1String("//"))) {
        host.remove(0, 2);
    }
    const auto port = static_cast<quint16>(parts.at(2).toInt());
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, host, port));
}

// Runs a started request until one of its handlers quits the loop. A job that goes
// away without any of its signals ends the wait too.
void waitFor(AbstractNetworkJob *job, QEventLoop &loop)
{
    QObject::connect(job, &QObject::destroyed, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
}

// True when status.php answered without a network error and in time.
bool checkServerStatus(const AccountPtr &account)
{
    QEventLoop loop;
    bool failed = true;
    auto *job = new CheckServerJob(account);
    job->setIgnoreCredentialFailure(true);
    QObject::connect(job, &CheckServerJob::instanceFound, &loop, [&](const QUrl &, const QJsonObject &info) {
        const QString version = CheckServerJob::version(info);
        if (!version.isEmpty()) {
            account->setServerVersion(version);
        }
        failed = false;
        loop.quit();
    }, Qt::DirectConnection);
    QObject::connect(job, &CheckServerJob::instanceNotFound, &loop, [&](QNetworkReply *reply) {
        failed = reply->error() != QNetworkReply::NoError;
        loop.quit();
    }, Qt::DirectConnection);
    // A server that does not answer in time is as unreachable as one that refuses.
    QObject::connect(job, &CheckServerJob::timeout, &loop, [&]() { loop.quit(); }, Qt::DirectConnection);
    waitFor(job, loop);
    return !failed;
}

QJsonObject descend(QJsonObject object, const QStringList &members)
{
    for (const QString &member : members) {
        object = object.value(member).toObject();
    }
    return object;
}

// True when the capabilities arrived without a network error.
bool fetchCapabilities(const AccountPtr &account)
{
    QEventLoop loop;
    bool failed = true;
    auto *job = new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/capabilities"));
    QObject::connect(job, &JsonApiJob::jsonReceived, &loop, [&, job](const QJsonDocument &json, int) {
        const QJsonObject capabilities =
            descend(json.object(), {QStringLiteral("ocs"), QStringLiteral("data"), QStringLiteral("capabilities")});
        qDebug() << "Server capabilities" << capabilities;
        account->setCapabilities(capabilities.toVariantMap());
        const QString version = descend(capabilities, {QStringLiteral("core"), QStringLiteral("status")})
                                    .value(QStringLiteral("version"))
                                    .toString();
        if (!version.isEmpty()) {
            account->setServerVersion(version);
        }
        failed = job->reply()->error() != QNetworkReply::NoError;
        loop.quit();
    }, Qt::DirectConnection);
    waitFor(job, loop);
    return !failed;
}

// Reads the signed-in user, which the server tells only with valid credentials: false when
// it refused them.
bool fetchUser(const AccountPtr &account)
{
    QEventLoop loop;
    bool refused = false;
    auto *job = new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/user"));
    QObject::connect(job, &JsonApiJob::jsonReceived, &loop, [&](const QJsonDocument &json, int statusCode) {
        // 401 as the HTTP status, 997 as the OCS status of an answer without one.
        refused = statusCode == 401 || statusCode == 997;
        if (!refused) {
            const QJsonObject data = descend(json.object(), {QStringLiteral("ocs"), QStringLiteral("data")});
            account->setDavUser(data.value(QStringLiteral("id")).toString());
            account->setDavDisplayName(data.value(QStringLiteral("display-name")).toString());
        }
        loop.quit();
    }, Qt::DirectConnection);
    waitFor(job, loop);
    return !refused;
}

// Why the exclude list given with --exclude cannot be used, as one sentence; empty when it can.
QString excludeListProblem(const QString &path)
{
    const QFileInfo info(path);
    const QString shown = QDir::toNativeSeparators(path);
    if (!info.exists()) {
        return QStringLiteral("The exclude list '%1' does not exist.").arg(shown);
    }
    if (info.isDir()) {
        return QStringLiteral("The exclude list '%1' is a folder, not a file.").arg(shown);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("The exclude list '%1' cannot be read: %2.").arg(shown, file.errorString());
    }
    return {};
}

// The folders listed in the unsynced-folders file, each ending with "/"; blank lines
// and lines starting with "#" are skipped.
QStringList readUnsyncedFolders(const QString &path)
{
    QStringList folders;
    if (path.isEmpty()) {
        return folders;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical() << "Could not open file containing the list of unsynced folders: " << path;
        return folders;
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // Trimmed, so that lines of a file with CRLF line ends name the folder itself.
        QString folder = line.trimmed();
        if (folder.isEmpty() || folder.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (!folder.endsWith(QLatin1Char('/'))) {
            folder += QLatin1Char('/');
        }
        folders.append(folder);
    }
    return folders;
}

void applySelectiveSyncList(SyncJournalDb *journal, const QStringList &newList)
{
    bool ok = false;
    const QStringList oldList = journal->getSelectiveSyncList(SyncJournalDb::BlackList, &ok);
    if (!ok) {
        return;
    }
    const QSet<QString> oldSet(oldList.cbegin(), oldList.cend());
    const QSet<QString> newSet(newList.cbegin(), newList.cend());
    for (const QString &path : (oldSet - newSet) + (newSet - oldSet)) {
        journal->schedulePathForRemoteDiscovery(path);
    }
    journal->setSelectiveSyncList(SyncJournalDb::BlackList, newList);
}

struct RunResult
{
    int status;
    bool anotherSyncNeeded;
};

// One sync run with objects of its own: the unsynced-folders list, journal, options,
// engine and exclude lists are read afresh every time.
RunResult runSync(const AccountPtr &account, const CommandLineOptions &options, const QUrl &credentialFreeUrl,
                  const QString &user)
{
    const QStringList unsyncedFolders = readUnsyncedFolders(options.unsyncedFoldersFile);
    Cmd cmd;
    const QString journalPath = options.sourceDir
        + SyncJournalDb::makeDbName(options.sourceDir, credentialFreeUrl, options.remotePath, user);
    SyncJournalDb journal(journalPath);
    if (!unsyncedFolders.isEmpty()) {
        applySelectiveSyncList(&journal, unsyncedFolders);
    }

    SyncOptions syncOptions;
    syncOptions.fillFromEnvironmentVariables();
    syncOptions.verifyChunkSizes();
    syncOptions.setIsCmd(true);

    SyncEngine engine(account, options.sourceDir, syncOptions, options.remotePath, &journal);
    engine.setIgnoreHiddenFiles(options.ignoreHiddenFiles);
    engine.setNetworkLimits(options.uploadLimit, options.downloadLimit);

    QObject::connect(&engine, &SyncEngine::finished, qApp, [](bool success) { qApp->exit(success ? 0 : 1); });
    QObject::connect(&engine, &SyncEngine::transmissionProgress, &cmd, &Cmd::transmissionProgressSlot);
    QObject::connect(&engine, &SyncEngine::syncError, &cmd,
                     [](const QString &message) { qWarning() << "Sync error:" << message; });

    // The system list beside the program applies always, the one given with --exclude besides:
    // a mistyped --exclude does not let office lock files and partial downloads go up.
    engine.excludedFiles().addExcludeFilePath(ConfigFile::excludeFileFromSystem());
    if (!options.excludeFile.isEmpty()) {
        // The user's list applies to the synced folder, wherever the file lies.
        engine.excludedFiles().addFolderExcludeFilePath(options.excludeFile);
    }
    if (!engine.excludedFiles().reloadExcludeFiles()) {
        // Without its exclude lists a run would upload what they keep local.
        qCritical() << "Cannot load system exclude list or list supplied via --exclude";
        std::cerr << "Cannot load system exclude list or list supplied via --exclude" << std::endl;
        return {1, false};
    }

    QMetaObject::invokeMethod(&engine, "startSync", Qt::QueuedConnection);
    const int status = QCoreApplication::exec();
    return {status, engine.isAnotherSyncNeeded() != NoRerun};
}

} // namespace

HttpCredentialsText::HttpCredentialsText(const QString &user, const QString &password)
    : HttpCredentials(user, password)
{
}

void HttpCredentialsText::askFromUser()
{
    _password = queryPassword(user());
    _ready = true;
    persist();
    emit asked();
}

QString queryPassword(const QString &user)
{
    TerminalEchoOff echoOff;
    std::cout << "Password for account with username " << user.toLocal8Bit().constData() << ": " << std::flush;
    return readLine();
}

void parseOptions(const QStringList &arguments, CommandLineOptions &options)
{
    QStringList args = arguments;
    if (args.size() < 3) {
        if (args.size() == 2 && (args.at(1) == QLatin1String("-v") || args.at(1) == QLatin1String("--version"))) {
            printVersion();
        }
        help();
    }

    options.serverUrl = args.takeLast();
    options.sourceDir = args.takeLast();
    if (!options.sourceDir.endsWith(QLatin1Char('/'))) {
        options.sourceDir += QLatin1Char('/');
    }
    if (!QFileInfo::exists(options.sourceDir)) {
        std::cerr << "Source dir '" << options.sourceDir.toLocal8Bit().constData() << "' does not exist."
                  << std::endl;
        std::exit(1);
    }
    options.sourceDir = QDir::cleanPath(QDir::current().absoluteFilePath(options.sourceDir));
    if (!options.sourceDir.endsWith(QLatin1Char('/'))) {
        options.sourceDir += QLatin1Char('/');
    }

    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &option = args.at(i);
        const bool hasValue = i + 1 < args.size() && !args.at(i + 1).startsWith(QLatin1Char('-'));
        const auto is = [&option](const char *name) { return option == QLatin1String(name); };
        const auto takesValue = [&](const char *name) { return hasValue && is(name); };
        if (takesValue("--httpproxy")) {
            options.proxy = args.at(++i);
        } else if (is("-s") || is("--silent")) {
            options.silent = true;
        } else if (is("--trust")) {
            options.trustAllCertificates = true;
        } else if (is("-n")) {
            options.useNetrc = true;
        } else if (is("-h")) {
            options.ignoreHiddenFiles = false;
        } else if (is("--non-interactive")) {
            options.interactive = false;
        } else if (takesValue("-u") || takesValue("--user")) {
            options.user = args.at(++i);
        } else if (takesValue("-p") || takesValue("--password")) {
            options.password = args.at(++i);
        } else if (takesValue("--exclude")) {
            options.excludeFile = args.at(++i);
        } else if (takesValue("--unsyncedfolders")) {
            options.unsyncedFoldersFile = args.at(++i);
        } else if (takesValue("--max-sync-retries")) {
            options.maxSyncRetries = args.at(++i).toInt();
        } else if (takesValue("--uplimit")) {
            options.uploadLimit = args.at(++i).toInt() * 1000;
        } else if (takesValue("--downlimit")) {
            options.downloadLimit = args.at(++i).toInt() * 1000;
        } else if (is("--logdebug")) {
            Logger::instance()->setLogFile(QStringLiteral("-"));
            Logger::instance()->setLogDebug(true);
            // Line by line: the log of a client that is killed ends where the client did.
            Logger::instance()->setLogFlush(true);
        } else if (takesValue("--path")) {
            options.remotePath = args.at(++i);
        } else {
            help();
        }
    }

    if (options.serverUrl.isEmpty() || options.sourceDir.isEmpty()) {
        help();
    }
    // A list that cannot be read would let through what the user meant to keep local.
    if (!options.excludeFile.isEmpty()) {
        const QString problem = excludeListProblem(options.excludeFile);
        if (!problem.isEmpty()) {
            std::cerr << problem.toLocal8Bit().constData() << std::endl;
            std::exit(1);
        }
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    CommandLineOptions options;
    parseOptions(QCoreApplication::arguments(), options);
    setUpLogging(options.silent);

    AccountPtr account = Account::create();
    if (!account) {
        qFatal("Could not initialize account!");
    }

    Optional<QUrl> parsedUrl = serverUrlFrom(options.serverUrl);
    if (!parsedUrl) {
        qWarning() << "Dav or webdav in server URL.";
        std::cerr << "Error! Please specify only the base URL of your host with username and password. Example:\n"
                  << "https://username:password@cloud.example.com" << std::endl;
        return 1;
    }
    QUrl url = *parsedUrl;

    const Credentials credentials = chooseCredentials(url, options);

    url.setScheme(url.scheme().replace(QLatin1String("tandrel"), QLatin1String("http")));
    // The user information has been read: kept in the URL, the password would reach
    // logs and request traces.
    url.setUserInfo(QString());
    const QUrl credentialFreeUrl = url;

    if (!options.proxy.isNull()) {
        setProxy(options.proxy);
    }

    auto *sslErrorHandler = new SimpleSslErrorHandler;
    auto *httpCredentials = new HttpCredentialsText(credentials.user, credentials.password);
    account->setCredentials(httpCredentials);
    if (options.trustAllCertificates) {
        httpCredentials->setSSLTrusted(true);
        std::cerr << "Warning: --trust accepts every server certificate, also an invalid or forged one; "
                     "the connection is then not protected against interception."
                  << std::endl;
    }
    account->setUrl(url);
    account->setSslErrorHandler(sslErrorHandler);
    account->setTrustCertificates(options.trustAllCertificates);

    if (!checkServerStatus(account)) {
        std::cout << "Error connecting to server for status" << std::endl;
        return 1;
    }
    if (!fetchCapabilities(account)) {
        std::cout << "Error connecting to server" << std::endl;
        return 1;
    }
    if (!fetchUser(account)) {
        // Said also with --silent, and before the run would leave a journal in the folder.
        std::cerr << "Error connecting to server: the server refused the user name or password." << std::endl;
        return 1;
    }

    SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);

    int restartCount = 0;
    for (;;) {
        const RunResult run = runSync(account, options, credentialFreeUrl, credentials.user);
        if (!run.anotherSyncNeeded) {
            return run.status;
        }
        if (restartCount >= options.maxSyncRetries) {
            qWarning() << "Another sync is needed, but not done because restart count is exceeded" << restartCount;
            return run.status;
        }
        ++restartCount;
        qDebug() << "Restarting Sync, because another sync is needed" << restartCount;
    }
}
