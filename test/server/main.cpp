// cirrane_test_server: serves folders of a data root as a Cirrane server on loopback.
//
//   cirrane_test_server --root DIR --listen 127.0.0.1:PORT --user NAME:PASSWORD
//                       [--user NAME:PASSWORD ...] [--app-password NAME:PASSWORD ...]
//                       [--capabilities FILE] [--fixtures FILE] [--version X.Y.Z.W] [--tls]
//                       [--update-reply FILE] [--update-file FILE ...]
//                       [--local-editor-token NAME:PATH ...] [--request-log FILE]
//                       [--terms-unsigned NAME ...] [--no-chunking]
//
// With --no-chunking the server is a plain WebDAV server for uploads: it announces neither
// chunking protocol and stores a chunk PUT as the file its name gives.
//
// The fixtures file is a JSON object: "activities" maps user names to their activity
// streams (newest first; an "age" in seconds stands for a "datetime"), and announces the
// activity app; "searchProviders" maps user names to their unified-search providers;
// "fileActions" maps OCS routes ("apps/x/convert") to the "ocs"."data" they answer; "slow"
// lists requests answered late, each {"method", "path" (a glob on the decoded path), "delayMs"}
// and, for only the first ones, "times"; "replies" lists canned answers in the same form with a
// "status" and a "body" (a text, or JSON sent compact), for endpoints the server lacks.
//
// Each --local-editor-token issues a token of the local editor for the user's file at PATH
// and prints it after the URL (and certificate) lines as "local-editor-token: TOKEN", in the
// order given. The --request-log file gets one line per answered request: method, target as sent, status, and
// the lock type header of a LOCK.
//
// "notifications" maps user names to their server notifications (and announces the app);
// "conversations" maps chat tokens to the users in their call.
//
// Each --terms-unsigned user has not accepted the terms of service: the terms app answers so,
// and the user's WebDAV requests get 403 until the user accepts them on the web interface's
// start page (its form posts to "/index.php/apps/terms_of_service/accept").
//
// The update server: "/updates/client/" answers the --update-reply file to every check, and
// each --update-file is served as "/updates/files/<its file name>".
//
// The first line on standard output is the base URL; with --tls the second line names
// the file of the self-signed certificate. The server runs until it is stopped.

#include "testserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cstdio>
#include <mutex>

using namespace TDC::TestServer;

namespace {
int fail(const QString &message)
{
    std::fprintf(stderr, "cirrane_test_server: %s\n", qPrintable(message));
    return 2;
}

bool parseListen(const QString &text, QHostAddress *address, quint16 *port)
{
    const QUrl url(QStringLiteral("http://") + text);
    if (!url.isValid() || url.port() < 0) {
        return false;
    }
    *port = quint16(url.port());
    *address
        = url.host() == QLatin1String("localhost") ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(url.host());
    return !address->isNull();
}

bool readJsonObject(const QString &path, QJsonObject *object, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isObject()) {
        *error = parseError.errorString();
        return false;
    }
    *object = document.object();
    return true;
}

// Accepts a whole capabilities reply, its "capabilities" object, or the object itself.
bool readCapabilities(const QString &path, QJsonObject *capabilities, QString *error)
{
    QJsonObject object;
    if (!readJsonObject(path, &object, error)) {
        return false;
    }
    if (object.contains(QStringLiteral("ocs"))) {
        object = object.value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    }
    if (object.contains(QStringLiteral("capabilities"))) {
        object = object.value(QStringLiteral("capabilities")).toObject();
    }
    *capabilities = object;
    return true;
}

bool readFile(const QString &path, QByteArray *bytes, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    *bytes = file.readAll();
    return true;
}

QPair<QString, QByteArray> splitCredentials(const QString &text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    return { text.left(colon), colon < 0 ? QByteArray() : text.mid(colon + 1).toUtf8() };
}

// A fixture's rule: a late answer ("delayMs") or a canned one ("status" with "body").
FaultRule faultFromFixture(const QJsonObject &entry)
{
    FaultRule rule;
    rule.method = entry.value(QStringLiteral("method")).toString().toLatin1();
    rule.pathGlob = entry.value(QStringLiteral("path")).toString();
    rule.delayMs = entry.value(QStringLiteral("delayMs")).toInt();
    rule.times = entry.value(QStringLiteral("times")).toInt(-1);
    rule.status = entry.value(QStringLiteral("status")).toInt();
    const QJsonValue body = entry.value(QStringLiteral("body"));
    rule.body = body.isString() ? body.toString().toUtf8()
                                : QJsonDocument::fromVariant(body.toVariant()).toJson(QJsonDocument::Compact);
    return rule;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("cirrane_test_server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A Cirrane server double on a loopback address."));
    parser.addHelpOption();
    const QCommandLineOption root(
        QStringLiteral("root"), QStringLiteral("Data folder; users' files are in DIR/<user>."), QStringLiteral("DIR"));
    const QCommandLineOption listen(QStringLiteral("listen"),
        QStringLiteral("Loopback address and port (0: any free port)."), QStringLiteral("HOST:PORT"),
        QStringLiteral("127.0.0.1:0"));
    const QCommandLineOption user(
        QStringLiteral("user"), QStringLiteral("A user and its password."), QStringLiteral("NAME:PASSWORD"));
    const QCommandLineOption appPassword(
        QStringLiteral("app-password"), QStringLiteral("An app password of a user."), QStringLiteral("NAME:PASSWORD"));
    const QCommandLineOption capabilities(QStringLiteral("capabilities"),
        QStringLiteral("JSON merged over the default capabilities."), QStringLiteral("FILE"));
    const QCommandLineOption fixtures(QStringLiteral("fixtures"),
        QStringLiteral("JSON with the users' activities."), QStringLiteral("FILE"));
    const QCommandLineOption version(
        QStringLiteral("version"), QStringLiteral("Server version to report."), QStringLiteral("X.Y.Z.W"));
    const QCommandLineOption tls(QStringLiteral("tls"), QStringLiteral("Serve HTTPS with a self-signed certificate."));
    const QCommandLineOption updateReply(QStringLiteral("update-reply"),
        QStringLiteral("Update information answered to every update check."), QStringLiteral("FILE"));
    const QCommandLineOption updateFile(QStringLiteral("update-file"),
        QStringLiteral("An installer served as /updates/files/<its name>."), QStringLiteral("FILE"));
    const QCommandLineOption basicAuth(QStringLiteral("basic-auth"),
        QStringLiteral("Challenge a GET of \"/\" with Basic authentication, as servers that want a password do."));
    const QCommandLineOption localEditorToken(QStringLiteral("local-editor-token"),
        QStringLiteral("Issue a local-editor token for a user's file."), QStringLiteral("NAME:PATH"));
    const QCommandLineOption requestLog(QStringLiteral("request-log"),
        QStringLiteral("Append one line per answered request to FILE."), QStringLiteral("FILE"));
    const QCommandLineOption termsUnsigned(QStringLiteral("terms-unsigned"),
        QStringLiteral("A user who has not accepted the terms of service yet."), QStringLiteral("NAME"));
    const QCommandLineOption noChunking(QStringLiteral("no-chunking"),
        QStringLiteral("Announce no chunking and store chunk uploads as plain files, as a plain WebDAV server does."));
    parser.addOptions({ root, listen, user, appPassword, capabilities, fixtures, version, tls, updateReply, updateFile,
        basicAuth, localEditorToken, requestLog, termsUnsigned, noChunking });
    parser.process(app);

    if (!parser.isSet(root)) {
        return fail(QStringLiteral("--root is required"));
    }
    QHostAddress address;
    quint16 port = 0;
    if (!parseListen(parser.value(listen), &address, &port)) {
        return fail(QStringLiteral("--listen wants HOST:PORT, got ") + parser.value(listen));
    }

    Server server(parser.value(root));
    ServerState &state = server.state();
    for (const QString &entry : parser.values(user)) {
        const auto [name, password] = splitCredentials(entry);
        if (password.isEmpty() || !state.addUser(name, password)) {
            return fail(QStringLiteral("invalid --user ") + entry);
        }
    }
    for (const QString &entry : parser.values(appPassword)) {
        const auto [name, password] = splitCredentials(entry);
        if (!state.user(name) || password.isEmpty()) {
            return fail(QStringLiteral("invalid --app-password for ") + name);
        }
        state.addAppPassword(name, password);
    }
    for (const QString &name : parser.values(termsUnsigned)) {
        if (!state.user(name)) {
            return fail(QStringLiteral("invalid --terms-unsigned ") + name);
        }
        state.setTermsSigned(name, false);
    }
    if (parser.isSet(noChunking)) {
        state.setAssemblesChunks(false);
    }
    if (parser.isSet(capabilities)) {
        QJsonObject overlay;
        QString error;
        if (!readCapabilities(parser.value(capabilities), &overlay, &error)) {
            return fail(QStringLiteral("cannot read %1: %2").arg(parser.value(capabilities), error));
        }
        state.mergeCapabilities(overlay);
    }
    if (parser.isSet(fixtures)) {
        QJsonObject data;
        QString error;
        if (!readJsonObject(parser.value(fixtures), &data, &error)) {
            return fail(QStringLiteral("cannot read %1: %2").arg(parser.value(fixtures), error));
        }
        const QJsonObject activities = data.value(QStringLiteral("activities")).toObject();
        for (auto it = activities.constBegin(); it != activities.constEnd(); ++it) {
            state.setActivities(it.key(), it->toArray());
        }
        state.setActivitiesEnabled(!activities.isEmpty());
        const QJsonObject notifications = data.value(QStringLiteral("notifications")).toObject();
        for (auto it = notifications.constBegin(); it != notifications.constEnd(); ++it) {
            state.setNotifications(it.key(), it->toArray());
        }
        state.setNotificationsEnabled(!notifications.isEmpty());
        const QJsonObject conversations = data.value(QStringLiteral("conversations")).toObject();
        for (auto it = conversations.constBegin(); it != conversations.constEnd(); ++it) {
            state.setCallParticipants(it.key(), it->toVariant().toStringList());
        }
        const QJsonObject search = data.value(QStringLiteral("searchProviders")).toObject();
        for (auto it = search.constBegin(); it != search.constEnd(); ++it) {
            state.setSearchProviders(it.key(), it->toArray());
        }
        const QJsonObject actions = data.value(QStringLiteral("fileActions")).toObject();
        for (auto it = actions.constBegin(); it != actions.constEnd(); ++it) {
            state.setFileActionReply(it.key(), *it);
        }
        for (const QString &key : { QStringLiteral("slow"), QStringLiteral("replies") }) {
            for (const QJsonValue &entry : data.value(key).toArray()) {
                state.addFault(faultFromFixture(entry.toObject()));
            }
        }
    }
    if (parser.isSet(version)) {
        state.setVersion(parser.value(version));
    }
    if (parser.isSet(basicAuth)) {
        FaultRule challenge;
        challenge.method = "GET";
        challenge.pathGlob = QStringLiteral("/");
        challenge.status = 401;
        challenge.body = "Unauthorized";
        challenge.headers = { { "WWW-Authenticate", "Basic realm=\"Cirrane\"" } };
        state.addFault(challenge);
    }
    QHash<QString, QByteArray> served; // path -> contents
    for (const QString &path : parser.values(updateReply) + parser.values(updateFile)) {
        QString error;
        if (!readFile(path, &served[path], &error)) {
            return fail(QStringLiteral("cannot read %1: %2").arg(path, error));
        }
    }
    if (parser.isSet(updateReply)) {
        state.setUpdateReply(served.value(parser.value(updateReply)));
    }
    for (const QString &path : parser.values(updateFile)) {
        state.setUpdateFile(QFileInfo(path).fileName(), served.value(path));
    }
    if (!server.start(address, port, parser.isSet(tls))) {
        return fail(server.errorString());
    }
    if (parser.isSet(requestLog)) {
        auto *log = new QFile(parser.value(requestLog), &app);
        if (!log->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            return fail(QStringLiteral("cannot write ") + log->fileName());
        }
        // Written on the server's threads, one whole line at a time.
        static std::mutex mutex;
        QObject::connect(&state, &ServerState::requestRecorded, log, [log](const RecordedRequest &request) {
            const std::lock_guard lock(mutex);
            QByteArray line = request.method + ' ' + request.target + ' ' + QByteArray::number(request.status);
            if (request.method == "LOCK") {
                line += " X-User-Lock-Type: " + request.headers.value("X-User-Lock-Type");
            }
            log->write(line + '\n');
        }, Qt::DirectConnection);
    }
    std::printf("%s\n", qPrintable(server.url().toString()));
    if (parser.isSet(tls)) {
        const QString certificatePath = state.dataRoot() + QStringLiteral("/.cirrane/certificate.pem");
        QFile certificate(certificatePath);
        if (!certificate.open(QIODevice::WriteOnly) || certificate.write(server.certificate().toPem()) < 0) {
            return fail(QStringLiteral("cannot write ") + certificatePath);
        }
        std::printf("certificate: %s\n", qPrintable(certificatePath));
    }
    for (const QString &entry : parser.values(localEditorToken)) {
        const int colon = entry.indexOf(QLatin1Char(':'));
        if (colon <= 0 || !state.user(entry.left(colon))) {
            return fail(QStringLiteral("invalid --local-editor-token ") + entry);
        }
        std::printf("local-editor-token: %s\n", qPrintable(state.issueLocalEditorToken(entry.left(colon), entry.mid(colon + 1))));
    }
    std::fflush(stdout);
    return app.exec();
}
