#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace TDC {

// Carries out the user's decision on one conflicted file on the local disk: keep the local
// version, the server version, or both side by side. It only moves, renames or deletes local
// files; the next sync run of the folder tells the server.
class ConflictSolver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString localVersionFilename READ localVersionFilename WRITE setLocalVersionFilename NOTIFY localVersionFilenameChanged)
    Q_PROPERTY(QString remoteVersionFilename READ remoteVersionFilename WRITE setRemoteVersionFilename NOTIFY remoteVersionFilenameChanged)
    Q_PROPERTY(bool isBulkSolution READ isBulkSolution WRITE setIsBulkSolution NOTIFY isBulkSolutionChanged)
    Q_PROPERTY(bool yesToAllRequested READ yesToAllRequested WRITE setYesToAllRequested NOTIFY yesToAllRequestedChanged)

public:
    enum Solution {
        KeepLocalVersion = 0,
        KeepRemoteVersion = 1,
        KeepBothVersions = 2,
    };
    Q_ENUM(Solution)

    // The parent widget also parents every prompt; without one the prompts are top-level.
    explicit ConflictSolver(QWidget *parent = nullptr);

    QString localVersionFilename() const { return _localVersionFilename; }
    QString remoteVersionFilename() const { return _remoteVersionFilename; }
    bool isBulkSolution() const { return _isBulkSolution; }
    bool yesToAllRequested() const { return _yesToAllRequested; }

    // True when the local files are in the chosen state.
    bool solve(Solution solution);

    // The local version takes the place of the server version.
    bool overwriteRemoteVersion();
    // The local version is deleted (after the user confirms).
    bool discardLocalVersion();
    // The local version moves to the first free numbered name beside the base file.
    bool renameLocalVersion();
    // Asks before a deletion; true at once after a Yes to All.
    bool confirmDiscard();

public slots:
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    void setIsBulkSolution(bool isBulkSolution);
    void setYesToAllRequested(bool yesToAllRequested);

signals:
    void localVersionFilenameChanged();
    void remoteVersionFilenameChanged();
    void isBulkSolutionChanged();
    void yesToAllRequestedChanged();

private:
    bool moveLocalVersionTo(const QString &destination);

    QString _localVersionFilename;
    QString _remoteVersionFilename;
    bool _isBulkSolution = false;
    bool _yesToAllRequested = false;
    QPointer<QWidget> _parentWidget;
};

} // namespace TDC
