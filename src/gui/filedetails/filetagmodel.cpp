/*
 * Loads a file's tags over WebDAV and keeps them in one string list that backs the rows, the total
 * and the overflow text. A new path or account goes through resetForNewFile, which empties the
 * list and then starts a PROPFIND. The reply arrives asynchronously in
 * processFileTagRequestFinished, which refills the list inside a model reset. The row limit never
 * removes tags from the list; it only decides which are rows and which are joined into the
 * overflow text.
 */
#include "filetagmodel.h"

#include "account.h"
#include "davnamespaces.h"
#include "networkjobs.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcFileTagModel, "cirrane.gui.filetagmodel", QtInfoMsg)

FileTagModel::FileTagModel(const QString &serverRelativePath, const AccountPtr &account, QObject *parent)
    : QAbstractListModel(parent)
    , _serverRelativePath(serverRelativePath)
    , _account(account)
{
    fetchFileTags();
}

int FileTagModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid()) {
        return 0;
    }
    // With 5 tags and a limit of 3 there are 3 rows; with a limit of 0 or less there are 5.
    return _maxTags <= 0 ? totalTags() : qMin(totalTags(), _maxTags);
}

QVariant FileTagModel::data(const QModelIndex &index, int role) const
{
    // checkIndex tests the row against rowCount, so a tag beyond the limit is refused here
    // although _tags holds it.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)
        || role != Qt::DisplayRole) {
        return {};
    }
    return _tags.at(index.row());
}

void FileTagModel::setServerRelativePath(const QString &serverRelativePath)
{
    if (_serverRelativePath == serverRelativePath) {
        return;
    }
    _serverRelativePath = serverRelativePath;
    emit serverRelativePathChanged();
    resetForNewFile();
}

void FileTagModel::setAccount(const AccountPtr &account)
{
    if (_account == account) {
        return;
    }
    _account = account;
    emit accountChanged();
    resetForNewFile();
}

void FileTagModel::setMaxTags(int maxTags)
{
    if (_maxTags == maxTags) {
        return;
    }
    if (maxTags < totalTags()) {
        beginResetModel();
        _maxTags = maxTags;
        endResetModel();
    } else {
        _maxTags = maxTags;
    }
    emit maxTagsChanged();
    updateOverflowTagsString();
}

void FileTagModel::updateOverflowTagsString()
{
    // With the tags a, b, c, d and a limit of 2 the text is "c, d". Without a limit, or with a
    // limit the tags do not exceed, it is empty.
    _overflowTagsString = _maxTags > 0 && _maxTags < totalTags() ? _tags.mid(_maxTags).join(QStringLiteral(", "))
                                                                  : QString();
    qCDebug(lcFileTagModel) << "Overflow tags:" << _overflowTagsString;
    emit overflowTagsStringChanged();
}

void FileTagModel::clearTags()
{
    beginResetModel();
    _tags.clear();
    endResetModel();
    emit totalTagsChanged();
}

void FileTagModel::resetForNewFile()
{
    clearTags();
    fetchFileTags();
}

void FileTagModel::fetchFileTags()
{
    if (!_account || _serverRelativePath.isEmpty()) {
        qCWarning(lcFileTagModel) << "Cannot fetch filetags as account is null, or server relative path is empty";
        return;
    }
    qCDebug(lcFileTagModel) << "Starting fetch of filetags for file at:" << _serverRelativePath;
    auto *job = new PropfindJob(_account, _serverRelativePath, this);
    job->setProperties({QByteArray(davNamespaceCr) + ":tags", QByteArray(davNamespaceCr) + ":system-tags"});
    connect(job, &PropfindJob::result, this, &FileTagModel::processFileTagRequestFinished);
    connect(job, &PropfindJob::finishedWithError, this, &FileTagModel::processFileTagRequestFinishedWithError);
    job->start();
}

void FileTagModel::processFileTagRequestFinished(const QVariantMap &result)
{
    // The list stays as it is; after resetForNewFile that means empty.
    if (result.isEmpty()) {
        qCDebug(lcFileTagModel) << "File tag fetch request finished successfully, but received empty results..."
                                << _serverRelativePath;
        return;
    }
    qCDebug(lcFileTagModel) << "File tag fetch request finished successfully, processing results..."
                            << _serverRelativePath;
    beginResetModel();
    // The reply's keys carry no namespace prefix, unlike the requested names. The user's own tags
    // come as plain strings, while each system tag is a map with its name under "tag".
    _tags = result.value(QStringLiteral("tags")).toStringList();
    const QVariantList systemTags = result.value(QStringLiteral("system-tags")).toList();
    for (const QVariant &systemTag : systemTags) {
        _tags.append(systemTag.toMap().value(QStringLiteral("tag")).toString());
    }
    emit totalTagsChanged();
    updateOverflowTagsString();
    endResetModel();
}

void FileTagModel::processFileTagRequestFinishedWithError()
{
    qCWarning(lcFileTagModel) << "File tag fetch request job ended with error.";
}

} // namespace TDC
