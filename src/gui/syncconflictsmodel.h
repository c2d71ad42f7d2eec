#pragma once

#include "conflictsolver.h"
#include "tray/activity.h"

#include <QAbstractListModel>
#include <QLocale>
#include <QLoggingCategory>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcConflictsModel)

// Both versions of one conflicted file, and which of them the user keeps.
struct SyncConflictRow
{
    QString existingFileName;
    QString existingSize;
    QString conflictSize;
    QString existingDate;
    QString conflictDate;
    QUrl existingPreviewUrl;
    QUrl conflictPreviewUrl;
    bool existingSelected = false; // keep the server version (the base file)
    bool conflictSelected = false; // keep the local version (the conflict file)
    QString existingPath;
    QString conflictPath;
    QString conflictFileName; // so the user sees which copy is compared with the base file
};

// The rows of the resolve-conflicts dialog: one per conflict activity, with both files'
// names, sizes, dates and icons, the user's ticks, and the solving of the ticked ones.
class SyncConflictsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TDC::ActivityList conflictActivities READ conflictActivities WRITE setConflictActivities
                   NOTIFY conflictActivitiesChanged)
    Q_PROPERTY(bool allExistingsSelected READ allExistingsSelected NOTIFY allExistingsSelectedChanged)
    Q_PROPERTY(bool allConflictingSelected READ allConflictingSelected NOTIFY allConflictingSelectedChanged)

public:
    enum SyncConflictRoles {
        ExistingFileName = Qt::UserRole,
        ExistingSize,
        ConflictSize,
        ExistingDate,
        ConflictDate,
        ExistingSelected,
        ConflictSelected,
        ExistingPreviewUrl,
        ConflictPreviewUrl,
        ConflictFileName,
    };
    Q_ENUM(SyncConflictRoles)

    // Runs a prepared solver; tests put in one that records instead of touching files.
    using SolveFunction = std::function<void(ConflictSolver &solver, ConflictSolver::Solution solution)>;
    static void setSolveFunction(const SolveFunction &solve);

    explicit SyncConflictsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QHash<int, QByteArray> roleNames() const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    ActivityList conflictActivities() const { return _conflictActivities; }
    bool allExistingsSelected() const { return _allExistingsSelected; }
    bool allConflictingSelected() const { return _allConflictingSelected; }

    // The row as built; for a row outside the list an empty one.
    SyncConflictRow row(int index) const { return _conflictData.value(index); }

public slots:
    void setConflictActivities(const TDC::ActivityList &activities);
    void selectAllExisting(bool selected);
    void selectAllConflicting(bool selected);
    void applySolution();

signals:
    void conflictActivitiesChanged();
    void allExistingsSelectedChanged();
    void allConflictingSelectedChanged();

private:
    void updateConflictsData();
    SyncConflictRow rowFor(const Activity &activity) const;
    QString sizeText(const QString &path) const;
    void setSelected(int row, int role, bool selected);
    void selectAll(int role, bool selected);
    static ConflictSolver::Solution solutionForRow(const SyncConflictRow &row);

    ActivityList _conflictActivities;
    QList<SyncConflictRow> _conflictData;
    QLocale _locale;
    bool _allExistingsSelected = false;
    bool _allConflictingSelected = false;
};

} // namespace TDC
