/*
 * Presents a list of actions for one file to QML views, each row carrying its icon, name, URL,
 * HTTP method and parameters. The account and the file are set through properties, a row number
 * passed to createRequest() picks the action, and processRequest() takes the JSON and status code
 * of the reply. The rows live in _fileActions, while the response is held once for the whole
 * model.
 */
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QMimeType>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace TDC {

class AccountState;

// The actions a server offers for a file of a given type ("client_integration" in its
// capabilities): one row per action, the request of the one the user picks, and the answer
// as one clickable response line.
class FileActionsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TDC::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY fileChanged)
    Q_PROPERTY(QByteArray fileId READ fileId WRITE setFileId NOTIFY fileChanged)
    Q_PROPERTY(QString remoteItemPath READ remoteItemPath WRITE setRemoteItemPath NOTIFY fileChanged)
    Q_PROPERTY(QString fileIcon READ fileIcon NOTIFY fileChanged)
    Q_PROPERTY(QString responseLabel READ responseLabel WRITE setResponseLabel NOTIFY responseChanged)
    Q_PROPERTY(QString responseUrl READ responseUrl WRITE setResponseUrl NOTIFY responseChanged)

public:
    // Starting above Qt::UserRole (256) keeps the values clear of Qt's built-in roles: the icon
    // role is 257 and the response URL role 263. A role inserted in the middle shifts the ones
    // after it.
    enum DataRole {
        FileActionIconRole = Qt::UserRole + 1,
        FileActionNameRole,
        FileActionUrlRole,
        FileActionMethodRole,
        FileActionParamsRole,
        FileActionResponseLabelRole,
        FileActionResponseUrlRole,
    };
    Q_ENUM(DataRole)

    struct QueryItem
    {
        QString key;
        QByteArray value;
    };
    using QueryList = QList<QueryItem>;

    struct FileAction
    {
        QString icon;
        QString name;
        QString url;
        QString method;
        // A list, unlike a map, keeps the parameters in order and lets a key occur twice.
        QueryList params;
    };

    struct Response
    {
        QString label;
        QString url;
    };

    explicit FileActionsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Null until an account state is set, and null again once that object is destroyed.
    AccountState *accountState() const { return _accountState; }
    void setAccountState(TDC::AccountState *accountState);
    QString localPath() const { return _localPath; }
    void setLocalPath(const QString &localPath);
    QByteArray fileId() const { return _fileId; }
    void setFileId(const QByteArray &fileId);
    QString remoteItemPath() const { return _remoteItemPath; }
    void setRemoteItemPath(const QString &remoteItemPath);
    QString fileIcon() const { return _fileIcon; }
    QString responseLabel() const { return _response.label; }
    void setResponseLabel(const QString &label) { _response.label = label; }
    QString responseUrl() const { return _response.url; }
    void setResponseUrl(const QString &url) { _response.url = url; }

public slots:
    Q_INVOKABLE void createRequest(int row);
    void processRequest(const QJsonDocument &json, int statusCode);

signals:
    void accountStateChanged();
    // Notifies for localPath, fileId, remoteItemPath and fileIcon together, so one emission makes
    // bindings to all four read again.
    void fileChanged();
    void responseChanged();
    void fileActionModelChanged();

private:
    void setupFileProperties();
    void parseEndpoints();
    void setResponse(const QString &label, const QString &url);
    void setFileActions(const QList<FileAction> &actions);
    FileAction actionFromCapability(const QVariantMap &capability) const;
    // Where a successful action links to; empty when the file's server path is unknown.
    QString successUrl() const;

    // Not tied to a row: storing a new label or URL replaces the one from an earlier action.
    Response _response;
    QList<FileAction> _fileActions;
    // Does not own the account state; QPointer clears itself when the object is deleted, so check
    // it before use.
    QPointer<AccountState> _accountState;
    QString _localPath;
    QByteArray _fileId;
    QString _remoteItemPath;
    QMimeType _mimeType;
    QString _filePath;
    QString _accountUrl;
    QString _fileIcon;
};

} // namespace TDC

// Lets a QueryList travel inside a QVariant, the return type of data(). The macro has to stand at
// global scope, outside the namespace.
Q_DECLARE_METATYPE(TDC::FileActionsModel::QueryList)
