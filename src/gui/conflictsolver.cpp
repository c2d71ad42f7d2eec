/*
 * Settles a conflict with file operations that solve selects from the user's choice. Keeping the
 * local version and keeping both end in the same move and differ in the destination; keeping the
 * server version deletes the local one once confirmDiscard agrees. Each of the three first checks
 * that the local version exists and returns false before changing anything if it does not. A Yes
 * to All is remembered in the object, so using one solver for several conflicts carries the answer
 * over to the next.
 */
#include "conflictsolver.h"

#include "buttonstyle.h"
#include "dialogstyles.h"
#include "filesystem.h"
#include "utility.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>

namespace TDC {

Q_LOGGING_CATEGORY(lcConflict, "cirrane.gui.conflictsolver", QtInfoMsg)

ConflictSolver::ConflictSolver(QWidget *parent)
    : QObject(parent)
    , _parentWidget(parent)
{
}

void ConflictSolver::setLocalVersionFilename(const QString &localVersionFilename)
{
    // An unchanged value emits nothing, so listeners do not reload the file details needlessly;
    // the other setters follow the same rule.
    if (_localVersionFilename == localVersionFilename) {
        return;
    }
    _localVersionFilename = localVersionFilename;
    emit localVersionFilenameChanged();
}

void ConflictSolver::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    if (_remoteVersionFilename == remoteVersionFilename) {
        return;
    }
    _remoteVersionFilename = remoteVersionFilename;
    emit remoteVersionFilenameChanged();
}

void ConflictSolver::setIsBulkSolution(bool isBulkSolution)
{
    if (_isBulkSolution == isBulkSolution) {
        return;
    }
    _isBulkSolution = isBulkSolution;
    emit isBulkSolutionChanged();
}

void ConflictSolver::setYesToAllRequested(bool yesToAllRequested)
{
    if (_yesToAllRequested == yesToAllRequested) {
        return;
    }
    _yesToAllRequested = yesToAllRequested;
    emit yesToAllRequestedChanged();
}

bool ConflictSolver::solve(Solution solution)
{
    switch (solution) {
    case KeepLocalVersion:
        return overwriteRemoteVersion();
    case KeepRemoteVersion:
        return discardLocalVersion();
    case KeepBothVersions:
        return renameLocalVersion();
    }
    // Reached when the argument is a number outside the enumeration, for instance after a cast
    // from an integer.
    return false;
}

bool ConflictSolver::overwriteRemoteVersion()
{
    // The server version needs a path, being the destination of the move, but its existence is not
    // checked.
    if (_localVersionFilename.isEmpty() || _remoteVersionFilename.isEmpty()
        || !FileSystem::fileExists(_localVersionFilename)) {
        return false;
    }
    return moveLocalVersionTo(_remoteVersionFilename);
}

bool ConflictSolver::discardLocalVersion()
{
    if (_localVersionFilename.isEmpty() || !FileSystem::fileExists(_localVersionFilename)) {
        return false;
    }
    // Asked before the folder's permissions are touched, so a No leaves everything as it was.
    if (!confirmDiscard()) {
        return false;
    }
    const QString parentFolder = QFileInfo(_localVersionFilename).absolutePath();
    // Removing an entry needs write access to the folder that contains it. The object must keep
    // its name: an unnamed temporary would be destroyed at the end of this statement, before the
    // removal below.
    const FileSystem::FilePermissionsRestore writable(parentFolder, FileSystem::FolderPermissions::ReadWrite);
    if (FileSystem::isDir(_localVersionFilename)) {
        return FileSystem::removeRecursively(_localVersionFilename);
    }
    return FileSystem::remove(_localVersionFilename);
}

bool ConflictSolver::renameLocalVersion()
{
    if (_localVersionFilename.isEmpty() || !QFileInfo::exists(_localVersionFilename)) {
        return false;
    }
    const QString basePath =
        QString::fromUtf8(Utility::conflictFileBaseNameFromPattern(_localVersionFilename.toUtf8()));
    // Without a base name there is nothing to number, so the local version stays where it is.
    if (basePath.isEmpty()) {
        return false;
    }
    // The counter goes before the last dot of the file name, never into a folder name.
    const int nameStart = basePath.lastIndexOf(QLatin1Char('/')) + 1;
    // "/a.b/notes.txt" has its name at 5 and its last dot at 10, giving "/a.b/notes_1.txt". In
    // "/a.b/notes" the last dot, at 2, belongs to the folder, so the counter is appended:
    // "/a.b/notes_1". A name starting with its only dot, such as ".rc", becomes "_1.rc".
    const int dot = basePath.lastIndexOf(QLatin1Char('.'));
    const QString pattern = dot >= nameStart ? QString(basePath).insert(dot, QStringLiteral("_%1"))
                                             : basePath + QStringLiteral("_%1");
    QString target;
    // Counts up until a name is free: with _1 and _2 taken, the result ends in _3.
    for (int counter = 1;; ++counter) {
        target = pattern.arg(counter);
        if (!FileSystem::fileExists(target)) {
            break;
        }
    }
    return moveLocalVersionTo(target);
}

// Reports a failure to the user itself, so callers just pass the result on and need no message of
// their own.
bool ConflictSolver::moveLocalVersionTo(const QString &destination)
{
    QString error;
    if (FileSystem::uncheckedRenameReplace(_localVersionFilename, destination, &error)) {
        return true;
    }
    qCWarning(lcConflict) << "Rename error:" << error;
    QMessageBox::warning(_parentWidget, tr("Error"), tr("Moving file failed:\n\n%1").arg(error));
    return false;
}

bool ConflictSolver::confirmDiscard()
{
    if (_yesToAllRequested) {
        return true;
    }
    const bool isDir = FileSystem::isDir(_localVersionFilename);
    // The question contains <i> markup, so the name is escaped; otherwise a file called "a<b>.txt"
    // would change the formatting instead of being shown.
    const QString name = Utility::escape(QFileInfo(_localVersionFilename).fileName());
    const QString question = isDir
        ? tr("Do you want to delete the directory <i>%1</i> and all its contents permanently?").arg(name)
        : tr("Do you want to delete the file <i>%1</i> permanently?").arg(name);

    // _parentWidget is a QPointer and turns null if the widget is destroyed first; the box is then
    // top-level.
    QMessageBox box(QMessageBox::NoIcon, tr("Confirm deletion"), question, QMessageBox::Yes | QMessageBox::No,
                    _parentWidget);
    // Yes to All is offered just for bulk work, where further conflicts can follow.
    if (_isBulkSolution) {
        box.addButton(QMessageBox::YesToAll);
    }
    box.button(QMessageBox::Yes)->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    box.setStyleSheet(QStringLiteral("QMessageBox { background-color: %1; } QLabel { %2 }")
                          .arg(DialogStyles::backgroundColor(), DialogStyles::labelFontStyleSheet()));
    // With standard buttons exec() returns the button's enum value, which makes the cast valid.
    // Closing the box with Escape counts as No.
    const auto answer = static_cast<QMessageBox::StandardButton>(box.exec());
    if (answer == QMessageBox::YesToAll) {
        // Goes through the setter so that listeners are notified; the flag then answers the next
        // confirmDiscard without a prompt.
        setYesToAllRequested(true);
        return true;
    }
    return answer == QMessageBox::Yes;
}

} // namespace TDC
