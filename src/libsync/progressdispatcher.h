#pragma once

#include "tandrelsynclib.h"

#include "progressinfo.h"
#include "syncfileitem.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace TDC {

class Folder;

// The process-wide relay through which the GUI's folders re-broadcast progress,
// completed items, errors and conflict lists to the GUI's models. The folder
// argument of every signal is the folder's alias.
class TANDREL_SYNC_EXPORT ProgressDispatcher : public QObject
{
    Q_OBJECT
    friend class Folder;

public:
    // Created on first use; never destroyed.
    static ProgressDispatcher *instance();
    ~ProgressDispatcher() override;

signals:
    void progressInfo(const QString &folder, const TDC::ProgressInfo &progress);
    void itemCompleted(const QString &folder, const TDC::SyncFileItemPtr &item, TDC::ErrorCategory category);
    void syncError(const QString &folder, const QString &message, TDC::ErrorCategory category);
    void addErrorToGui(const QString &folder, TDC::SyncFileItem::Status status, const QString &errorMessage,
        const QString &subject, TDC::ErrorCategory category);
    void folderConflicts(const QString &folder, const QStringList &conflictPaths);

protected:
    // Progress of an unnamed folder is dropped.
    void setProgressInfo(const QString &folder, const ProgressInfo &progress);

private:
    explicit ProgressDispatcher(QObject *parent = nullptr);
};

} // namespace TDC
