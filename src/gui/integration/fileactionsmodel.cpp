#include "fileactionsmodel.h"

#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "networkjobs.h"
#include "syncjournaldb.h"
#include "tray/activity.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QUrlQuery>

namespace TDC {

Q_LOGGING_CATEGORY(lcFileActions, "cirrane.gui.fileactions", QtInfoMsg)

namespace {

const char rowProperty[] = "row";
const char actionNameProperty[] = "actionName";

} // namespace

FileActionsModel::FileActionsModel(QObject *parent)
    : QAbstractListModel(parent)
{
    static const int queryListType = qRegisterMetaType<QueryList>("QueryList");
    Q_UNUSED(queryListType)
}

int FileActionsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_fileActions.size());
}

QVariant FileActionsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const FileAction &action = _fileActions.at(index.row());
    switch (role) {
    case FileActionIconRole:
        return action.icon;
    case FileActionNameRole:
        return action.name;
    case FileActionUrlRole:
        return action.url;
    case FileActionMethodRole:
        return action.method;
    case FileActionParamsRole:
        return QVariant::fromValue(action.params);
    case FileActionResponseLabelRole:
        return _response.label;
    case FileActionResponseUrlRole:
        return _response.url;
    default:
        return {};
    }
}

QHash<int, QByteArray> FileActionsModel::roleNames() const
{
    return {{FileActionIconRole, "actionIcon"},       {FileActionNameRole, "name"},
            {FileActionUrlRole, "url"},               {FileActionMethodRole, "method"},
            {FileActionParamsRole, "params"},         {FileActionResponseLabelRole, "responseLabel"},
            {FileActionResponseUrlRole, "responseUrl"}};
}

void FileActionsModel::setAccountState(AccountState *accountState)
{
    if (!accountState || accountState == _accountState) {
        return;
    }
    _accountState = accountState;
    _accountUrl = accountState->account()->url().toString();
    emit accountStateChanged();
    if (!_localPath.isEmpty()) {
        setupFileProperties();
    }
    if (!_fileId.isEmpty() && !_localPath.isEmpty()) {
        parseEndpoints();
    }
}

void FileActionsModel::setLocalPath(const QString &localPath)
{
    if (localPath.isEmpty() || localPath == _localPath) {
        return;
    }
    _localPath = localPath;
    setupFileProperties();
    if (!_fileId.isEmpty()) {
        parseEndpoints();
    }
    emit fileChanged();
}

void FileActionsModel::setFileId(const QByteArray &fileId)
{
    if (fileId == _fileId) {
        qCDebug(lcFileActions) << "New file id is equal to current _fileId:" << fileId;
        return;
    }
    if (fileId.isEmpty()) {
        qCDebug(lcFileActions) << "New file id is empty, keeping current _fileId.";
        return;
    }
    _fileId = fileId;
    if (_accountState && !_localPath.isEmpty()) {
        parseEndpoints();
    }
    emit fileChanged();
}

void FileActionsModel::setRemoteItemPath(const QString &remoteItemPath)
{
    if (remoteItemPath == _remoteItemPath) {
        return;
    }
    _remoteItemPath = remoteItemPath;
    emit fileChanged();
}

void FileActionsModel::setResponse(const QString &label, const QString &url)
{
    _response = {label, url};
    emit responseChanged();
}

void FileActionsModel::setupFileProperties()
{
    qCDebug(lcFileActions) << "Setting up file properties for:" << _localPath;
    _filePath = _localPath;
    auto matchMode = QMimeDatabase::MatchDefault;
    if (Folder *folder = FolderMan::instance()->folderForPath(_localPath)) {
        qCDebug(lcFileActions) << "Found synchronization folder for" << _localPath;
        _filePath = _localPath.mid(folder->cleanPath().size() + 1);
        SyncJournalFileRecord record;
        if (!folder->journalDb()->getFileRecord(_filePath, &record)) {
            qCWarning(lcFileActions) << "Invalid file record for path:" << _localPath;
            return;
        }
        if (!record._fileId.isEmpty()) {
            qCDebug(lcFileActions) << "Setting fileId from DB:" << record._fileId;
            _fileId = record._fileId;
        }
        if (record._type == VorelEnums::ItemTypeVirtualFile || record._type == VorelEnums::ItemTypeVirtualFileDownload) {
            matchMode = QMimeDatabase::MatchExtension;
        }
    } else {
        matchMode = QMimeDatabase::MatchExtension;
    }
    _mimeType = QMimeDatabase().mimeTypeForFile(_localPath, matchMode);
    _fileIcon = _accountUrl + iconPathForMimeType(_mimeType.name());
}

FileActionsModel::FileAction FileActionsModel::actionFromCapability(const QVariantMap &capability) const
{
    FileAction action;
    const QVariantMap params = capability.value(QStringLiteral("params")).toMap();
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        // Only what the client knows is sent; the values the server put there are not used.
        QByteArray value;
        if (it.key() == QLatin1String("fileId")) {
            value = _fileId;
        } else if (it.key() == QLatin1String("filePath")) {
            value = _filePath.toUtf8();
        }
        if (!value.isEmpty()) {
            action.params.append({it.key(), value});
        }
    }
    const QString icon = capability.value(QStringLiteral("icon")).toString();
    action.icon = icon.isEmpty() ? QStringLiteral("image://svgimage-custom-color/convert_to_text.svg/")
                                 : QStringLiteral("image://tray-image-provider/") + _accountUrl + icon;
    action.name = capability.value(QStringLiteral("name")).toString();
    action.url = capability.value(QStringLiteral("url")).toString();
    action.url.replace(QStringLiteral("{fileId}"), QString::fromUtf8(_fileId));
    action.method = capability.value(QStringLiteral("method")).toString();
    return action;
}

void FileActionsModel::parseEndpoints()
{
    if (!_accountState) {
        qCWarning(lcFileActions) << "No account state available for" << _localPath;
        setFileActions({});
        return;
    }
    if (!_accountState->isConnected()) {
        qCWarning(lcFileActions) << "The account is not connected";
        //: account url
        setResponse(tr("Your account is offline %1.").arg(_accountUrl), _accountUrl);
        setFileActions({});
        return;
    }
    if (_fileId.isEmpty()) {
        qCWarning(lcFileActions) << "The file id is empty, not initialized";
        //: file name
        setResponse(tr("The file ID is empty for %1.").arg(_localPath), _accountUrl);
        return;
    }
    if (!_mimeType.isValid()) {
        qCWarning(lcFileActions) << "The mime type found for the file is not valid";
        //: file name
        setResponse(tr("The file type for %1 is not valid.").arg(_localPath), _accountUrl);
        setFileActions({});
        return;
    }
    const auto capabilities = _accountState->account()->capabilities().fileActionsByMimeType(_mimeType);
    if (capabilities.isEmpty()) {
        qCWarning(lcFileActions) << "contextMenuByMimeType is empty, nothing was returned by capabilities";
        //: file mimetype, e.g text/plain files
        setResponse(tr("No file actions were returned by the server for %1 files.").arg(_mimeType.filterString()),
                    _accountUrl);
        setFileActions({});
        return;
    }
    QList<FileAction> actions;
    for (const auto &capability : capabilities) {
        actions.append(actionFromCapability(capability));
    }
    setFileActions(actions);
}

void FileActionsModel::setFileActions(const QList<FileAction> &actions)
{
    beginResetModel();
    _fileActions = actions;
    endResetModel();
    emit fileActionModelChanged();
    qCDebug(lcFileActions) << "File" << _localPath << "has" << _fileActions.size() << "actions available.";
}

void FileActionsModel::createRequest(int row)
{
    if (!_accountState) {
        qCWarning(lcFileActions) << "No account state for" << _localPath;
        return;
    }
    if (row < 0 || row >= _fileActions.size()) {
        qCWarning(lcFileActions) << "No file action in row" << row << "for" << _localPath;
        return;
    }
    const FileAction &action = _fileActions.at(row);
    auto *job = new JsonApiJob(_accountState->account(), action.url, this);
    connect(job, &JsonApiJob::jsonReceived, this, &FileActionsModel::processRequest);
    QUrlQuery query;
    for (const auto &item : action.params) {
        query.addQueryItem(item.key, QString::fromUtf8(item.value));
    }
    job->addQueryParams(query);
    job->setVerb(job->stringToVerb(action.method));
    job->setProperty(rowProperty, row);
    job->setProperty(actionNameProperty, action.name);
    job->start();
}

QString FileActionsModel::successUrl() const
{
    if (const Folder *folder = FolderMan::instance()->folderForPath(_localPath)) {
        return _accountUrl + folder->remotePath();
    }
    if (!_remoteItemPath.isEmpty()) {
        return _accountUrl + _remoteItemPath;
    }
    return {};
}

void FileActionsModel::processRequest(const QJsonDocument &json, int statusCode)
{
    const QString actionName = sender() ? sender()->property(actionNameProperty).toString() : QString();
    if (statusCode != 200) {
        qCWarning(lcFileActions) << "File action did not succeed for" << _localPath;
        //: file action error message
        setResponse(tr("%1 did not succeed, please try again later. If you need help, contact your server "
                       "administrator.")
                        .arg(actionName),
                    _accountUrl);
        return;
    }
    const QJsonObject data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    QJsonObject root = json.object().value(QStringLiteral("root")).toObject();
    if (root.isEmpty()) {
        root = data.value(QStringLiteral("root")).toObject();
    }
    const QString tooltip = data.value(QStringLiteral("tooltip")).toString();
    //: file action success message
    const QString successLabel = tooltip.isEmpty() ? tr("%1 done.").arg(actionName) : tooltip;
    const QString linkUrl = successUrl();
    if (linkUrl.isEmpty()) {
        qCWarning(lcFileActions) << "Failed to find folder for path and no remote item path available:" << _localPath;
        return;
    }
    const QJsonArray rows = root.value(QStringLiteral("rows")).toArray();
    for (const auto &row : rows) {
        const QJsonArray children = row.toObject().value(QStringLiteral("children")).toArray();
        for (const auto &childValue : children) {
            const QJsonObject child = childValue.toObject();
            const QString element = child.value(QStringLiteral("element")).toString();
            const QString text = child.value(QStringLiteral("text")).toString();
            const QString url = child.value(QStringLiteral("url")).toString();
            if (element.isEmpty() || text.isEmpty() || url.isEmpty()) {
                continue;
            }
            if (element != QLatin1String("URL")) {
                qCInfo(lcFileActions) << "Unsupported file action response element" << element << "for" << _localPath;
                continue;
            }
            // A path such as "/apps/..." is the server's; taken as user input it would be a local file.
            const bool relative = QUrl(url).isRelative();
            setResponse(text, relative ? _accountUrl + url : QUrl::fromUserInput(url).toString());
            return;
        }
    }
    setResponse(successLabel, linkUrl);
}

} // namespace TDC
