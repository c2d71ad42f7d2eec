#pragma once

#include "accountfwd.h"

#include <QAbstractListModel>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QNetworkReply;

namespace TDC {

// The tags the server keeps for one file, the user's own followed by the system tags. It
// fetches them itself whenever its file or account changes; at most maxTags tags are rows
// (all when maxTags is 0 or less), the rest are joined in overflowTagsString.
class FileTagModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_MOC_INCLUDE("account.h")
    Q_PROPERTY(QString serverRelativePath READ serverRelativePath WRITE setServerRelativePath NOTIFY serverRelativePathChanged)
    Q_PROPERTY(TDC::AccountPtr account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(int maxTags READ maxTags WRITE setMaxTags NOTIFY maxTagsChanged)
    Q_PROPERTY(int totalTags READ totalTags NOTIFY totalTagsChanged)
    Q_PROPERTY(QString overflowTagsString READ overflowTagsString NOTIFY overflowTagsStringChanged)

public:
    // serverRelativePath: the file's path below the account's WebDAV root.
    FileTagModel(const QString &serverRelativePath, const AccountPtr &account, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    QString serverRelativePath() const { return _serverRelativePath; }
    AccountPtr account() const { return _account; }
    int maxTags() const { return _maxTags; }
    int totalTags() const { return int(_tags.size()); }
    QString overflowTagsString() const { return _overflowTagsString; }

public slots:
    void setServerRelativePath(const QString &serverRelativePath);
    void setAccount(const TDC::AccountPtr &account);
    void setMaxTags(int maxTags);
    void updateOverflowTagsString();
    void resetForNewFile();
    void fetchFileTags();
    void processFileTagRequestFinished(const QVariantMap &result);
    void processFileTagRequestFinishedWithError();

signals:
    void serverRelativePathChanged();
    void accountChanged();
    void maxTagsChanged();
    void totalTagsChanged();
    void overflowTagsStringChanged();

private:
    void clearTags();

    QString _serverRelativePath;
    AccountPtr _account;
    QStringList _tags;
    int _maxTags = 0;
    QString _overflowTagsString;
};

} // namespace TDC
