#pragma once

#include "activitylistmodel.h"

namespace TDC {

// The server's activities of one local file, for the file-details window: one request through
// the activity filter for the file's id, no actions.
class FileActivityListModel : public TDC::ActivityListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
public:
    explicit FileActivityListModel(QObject *parent = nullptr);

    QString localPath() const { return _localPath; }

public slots:
    void setLocalPath(const QString &localPath);
    void load();

signals:
    void localPathChanged();

protected slots:
    void startFetchJob() override;

private:
    int _fileId = -1;
    QString _localPath;
};

} // namespace TDC
