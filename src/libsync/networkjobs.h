#pragma once

#include "abstractnetworkjob.h"
#include "remoteinfo.h"
#include "result.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStringList>
#include <QUrlQuery>
#include <QVariantMap>

#include <functional>
#include <optional>

class QDomDocument;

namespace TDC {

// One arbitrary request given by the caller; reports the finished reply.
class TANDREL_SYNC_EXPORT SimpleNetworkJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit SimpleNetworkJob(const AccountPtr &account, QObject *parent = nullptr);

    // Sends the request and starts the job.
    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request = QNetworkRequest(),
                                QIODevice *requestBody = nullptr);

signals:
    void finishedSignal(QNetworkReply *reply);

protected:
    bool finished() override;
};

// Extra values of a listed entry that the listing's users need beside its properties.
struct ExtraFolderInfo
{
    QByteArray fileId;
    qint64 size = -1;
};

// Streaming parser of a WebDAV multistatus reply: reports every entry with its
// properties as soon as its response element closes.
class TANDREL_SYNC_EXPORT LsColXMLParser : public QObject
{
    Q_OBJECT

public:
    // Parses one reply body; every href must lie on or below expectedPath. An href may
    // also be a full URL on server. folderInfos may be null.
    bool parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath,
               const QUrl &server = {});

    // The two readers parse() takes, one after the other. The scanner reads the plain XML
    // that servers send and gives nullopt, having reported nothing, for anything else;
    // QXmlStreamReader reads any XML.
    std::optional<bool> parseWithScanner(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos,
                                         const QString &expectedPath, const QUrl &server = {});
    bool parseWithStreamReader(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos,
                               const QString &expectedPath, const QUrl &server = {});

    // Why the last parse failed, where the user can be told more than that it did.
    QString errorString() const { return _errorString; }
    void setErrorString(const QString &errorString) { _errorString = errorString; }

signals:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private:
    QString _errorString;
};

// Lists the children of one server folder with a PROPFIND of depth 1.
class TANDREL_SYNC_EXPORT LsColJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    enum FolderType {
        ChildFolder = 0,
        RootFolder = 1,
    };
    Q_ENUM(FolderType)

    LsColJob(const AccountPtr &account, const QString &path);
    // A job on a full URL, outside the account's WebDAV folder.
    LsColJob(const AccountPtr &account, const QUrl &url);

    // Property names: the local name alone for "DAV:", else namespace URI, ":", local name.
    void setProperties(const QList<QByteArray> &properties) { _properties = properties; }
    QList<QByteArray> properties() const { return _properties; }

    // What the sync engine asks of every entry.
    static QList<QByteArray> defaultProperties(FolderType folderType, const AccountPtr &account);

    // Fills result from the properties of one listed entry; fields whose property is
    // absent keep their value.
    static void propertyMapToRemoteInfo(const QMap<QString, QString> &map,
                                        RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result);

    // Whether a reply of this Content-Type is a listing to read: application/xml or
    // text/xml in any case, with a charset of UTF-8 in any case, quoted or not, or none.
    static bool isListingContentType(const QByteArray &contentType);

    void start() override;

    // Whether an entry, by the decoded path that directoryListingIterated or
    // directoryListingSubfolders report, is the listed folder itself. A server may send
    // that entry anywhere in the listing, or not at all; it is never taken by its place.
    bool isListedFolder(const QString &entryPath) const;

    // Keyed by the entry's decoded href exactly as the server sent it.
    QHash<QString, ExtraFolderInfo> _folderInfos;

    QString errorString() const override;

signals:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private slots:
    bool finished() override;

private:
    QList<QByteArray> _properties;
    QUrl _url;
    QString _listedFolder; // as comparableFolderPath gives it, once the answer is read
    QString _parseError; // the parser's, when it said more than that the answer is bad
};

// Reads chosen properties of one resource (PROPFIND of depth 0), tags included.
class TANDREL_SYNC_EXPORT PropfindJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    PropfindJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setProperties(const QList<QByteArray> &properties) { _properties = properties; }
    QList<QByteArray> properties() const { return _properties; }

    void start() override;

signals:
    void result(const QVariantMap &values);
    void finishedWithError(QNetworkReply *reply = nullptr);

private slots:
    bool finished() override;

private:
    static QVariantMap processPropfindDomDocument(const QDomDocument &document);
    static QStringList processTagsInPropfindDomDocument(const QDomDocument &document);
    static QVariantList processSystemTagsInPropfindDomDocument(const QDomDocument &document);

    QList<QByteArray> _properties;
};

// Sets properties of one resource. Values go in as XML content: they may hold entity
// references but no markup.
class TANDREL_SYNC_EXPORT ProppatchJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    ProppatchJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setProperties(const QMap<QByteArray, QByteArray> &properties) { _properties = properties; }
    QMap<QByteArray, QByteArray> properties() const { return _properties; }

    void start() override;

signals:
    void success();
    void finishedWithError();

private slots:
    bool finished() override;

private:
    QMap<QByteArray, QByteArray> _properties;
};

// Creates one folder.
class TANDREL_SYNC_EXPORT MkColJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    MkColJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    MkColJob(const AccountPtr &account, const QString &path, const QMap<QByteArray, QByteArray> &extraHeaders,
             QObject *parent = nullptr);
    MkColJob(const AccountPtr &account, const QUrl &url, const QMap<QByteArray, QByteArray> &extraHeaders,
             QObject *parent = nullptr);

    void start() override;

signals:
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private:
    bool finished() override;

    QUrl _url;
    QMap<QByteArray, QByteArray> _extraHeaders;
};

// An HTTP status code with the text to show for it.
struct HttpError
{
    int code = 0;
    QString message;
};

template<typename T>
using HttpResult = Result<T, HttpError>;

// Reads the ETag of one resource.
class TANDREL_SYNC_EXPORT RequestEtagJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    RequestEtagJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void start() override;

signals:
    void etagRetrieved(const QByteArray &etag, const QDateTime &time);
    void finishedWithResult(const TDC::HttpResult<QByteArray> &result);

private:
    bool finished() override;
};

// Whether a path exists below the server URL (HEAD); the receiver reads the reply.
class TANDREL_SYNC_EXPORT EntityExistsJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    EntityExistsJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void start() override;

signals:
    void exists(QNetworkReply *reply);

private:
    bool finished() override;
};

// An OCS request with a chosen verb, body, query and headers; reports the HTTP status.
class TANDREL_SYNC_EXPORT SimpleApiJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    enum class Verb {
        Get = 0,
        Post = 1,
        Put = 2,
        Delete = 3,
    };

    SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setVerb(Verb value) { _verb = value; }
    void setBody(const QByteArray &body);
    // Replaces the extra query items as a whole.
    void addQueryParams(const QUrlQuery &params) { _additionalParams = params; }
    void addRawHeader(const QByteArray &headerName, const QByteArray &value);
    QUrlQuery additionalParams() const { return _additionalParams; }
    // The path is given percent-encoded, so that one segment may hold a "/" or "?" taken
    // from outside input ("%2F", "%3F").
    void setPathPercentEncoded(bool encoded) { _pathPercentEncoded = encoded; }

    // "POST", "PUT" and "DELETE" exactly; anything else is GET.
    Verb stringToVerb(const QString &value) const;

public slots:
    void start() override;

signals:
    void resultReceived(int statusCode);

protected:
    bool finished() override;

    QByteArray verbToString() const;
    QByteArray &body() { return _body; }
    QNetworkRequest &request() { return _request; }

private:
    QByteArray _body;
    QUrlQuery _additionalParams;
    QNetworkRequest _request;
    Verb _verb = Verb::Get;
    bool _pathPercentEncoded = false;
};

// An OCS request answered in JSON; reports the OCS status code of the body.
class TANDREL_SYNC_EXPORT JsonApiJob : public SimpleApiJob
{
    Q_OBJECT

public:
    using SimpleApiJob::SimpleApiJob;

    using SimpleApiJob::setBody;
    void setBody(const QJsonDocument &body);

public slots:
    void start() override;

signals:
    void jsonReceived(const QJsonDocument &json, int statusCode);
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);

protected:
    bool finished() override;
};

// A request with a caller-chosen verb on one path or URL; reports the finished reply.
class TANDREL_SYNC_EXPORT SimpleFileJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    SimpleFileJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url, const QNetworkRequest &request = {},
                                QIODevice *requestBody = nullptr);
    // The same on the job's path below the WebDAV URL.
    QNetworkReply *startRequest(const QByteArray &verb, const QNetworkRequest &request = {},
                                QIODevice *requestBody = nullptr);

signals:
    void finishedSignal(QNetworkReply *reply);

protected:
    bool finished() override;

    QByteArray _verb;
};

// A DELETE with the OCS request header; reports the HTTP status.
class TANDREL_SYNC_EXPORT DeleteApiJob : public SimpleFileJob
{
    Q_OBJECT

public:
    DeleteApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void start() override;

signals:
    void result(int httpCode);

protected:
    bool finished() override;
};

// Downloads the avatar of a user; any failure gives a null image.
class TANDREL_SYNC_EXPORT AvatarJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    AvatarJob(const AccountPtr &account, const QString &userId, int size, QObject *parent = nullptr);

    void start() override;

    // The image cut to a circle of its width; transparent outside.
    static QImage makeCircularAvatar(const QImage &baseAvatar);

signals:
    void avatarPixmap(const QImage &image);

protected:
    bool finished() override;

private:
    QUrl _avatarUrl;
};

// Finds the link that opens a server file in the web interface and calls back with it
// on target's thread, once, unless target is gone first.
TANDREL_SYNC_EXPORT void fetchPrivateLinkUrl(const AccountPtr &account, const QString &remotePath,
                                             const QByteArray &numericFileId, QObject *target,
                                             const std::function<void(const QString &url)> &targetFun);

// Fetches "status.php" of the account's server (once more below "cirrane/" after a
// 404), learns the server's real URL from permanent redirects and records the TLS
// session of the connection in the account.
class TANDREL_SYNC_EXPORT CheckServerJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit CheckServerJob(const AccountPtr &account, QObject *parent = nullptr);

    void start() override;

    static bool installed(const QJsonObject &info);
    static QString version(const QJsonObject &info);
    static QString versionString(const QJsonObject &info);

signals:
    void instanceFound(const QUrl &url, const QJsonObject &info);
    void instanceNotFound(QNetworkReply *reply);
    void timeout(const QUrl &url);

private slots:
    virtual void metaDataChangedSlot();
    virtual void encryptedSlot();
    void slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

protected:
    bool finished() override;
    void onTimedOut() override;

private:
    bool _triedSubfolder = false;
    QUrl _serverUrl;
    int _permanentRedirectCount = 0;
};

// Fetches the cost-free URL "/index.php/204" without following redirects, to tell
// whether requests to the server are being redirected (a captive portal, say).
class TANDREL_SYNC_EXPORT CheckRedirectCostFreeUrlJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit CheckRedirectCostFreeUrlJob(const AccountPtr &account, QObject *parent = nullptr);

    void start() override;

signals:
    void jobFinished(int statusCode);
    void timeout(const QUrl &url);

protected:
    bool finished() override;
    void onTimedOut() override;
};

// Decides how a new account logs in, from three requests without credentials: a GET
// of the server URL, a PROPFIND of the WebDAV URL and the capabilities. Deletes itself
// after authType.
class TANDREL_SYNC_EXPORT DetermineAuthTypeJob : public QObject
{
    Q_OBJECT

public:
    enum AuthType {
        NoAuthType,
        WebViewFlow,
        Basic,
        LoginFlowV2,
    };
    Q_ENUM(AuthType)

    explicit DetermineAuthTypeJob(const AccountPtr &account, QObject *parent = nullptr);

    void start();

signals:
    void authType(TDC::DetermineAuthTypeJob::AuthType authType);

private:
    void checkAllDone();

    AccountPtr _account;
    AuthType _getResult = NoAuthType;
    AuthType _propfindResult = NoAuthType;
    AuthType _capabilitiesResult = NoAuthType;
    bool _getDone = false;
    bool _propfindDone = false;
    bool _capabilitiesDone = false;
    bool _forceLoginV2;
};

} // namespace TDC
