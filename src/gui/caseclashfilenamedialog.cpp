/*
 * Lets the user rename a file that could not be synced because its name differs only in letter
 * case from an existing one. The constructor fills the two file groups, connects the solver and
 * then asks it whether renaming is allowed; the name field stays locked until the answer arrives.
 * Typing validates the name and sets the OK button, and accept hands the new path to the solver.
 * The dialog closes with success only when the solver reports done, while a failure leaves it open
 * for another try.
 */
#include "caseclashfilenamedialog.h"

#include "buttonstyle.h"
#include "dialogstyles.h"
#include "filesystembase.h"
#include "fileversiongroup.h"
#include "folder.h"
#include "guiutility.h"
#include "illegalcharacters.h"
#include "theme.h"
#include "ui_caseclashfilenamedialog.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QPushButton>
#include <QSysInfo>
#include <QUrl>

namespace TDC {

// Debug output is off by default at this level, which matters because the folder search logs every
// entry it looks at.
Q_LOGGING_CATEGORY(lcCaseClashDialog, "cirrane.sync.caseclash.dialog", QtInfoMsg)

namespace {
    // Gives the file's folder relative to the sync folder, with a trailing slash. Example:
    // "/sync/docs/A.txt" in "/sync/" gives "docs/", and a file directly in "/sync/" gives an empty
    // string. The folder path must end with a slash, or the result would begin with one. A file
    // outside the sync folder keeps its absolute folder.
    QString relativeFolderOf(const QString &clashingPath, const QString &folderPath)
    {
        const QString folder = QFileInfo(clashingPath).path() + QLatin1Char('/');
        return folder.startsWith(folderPath) ? folder.mid(folderPath.size()) : folder;
    }

    QString spacesError(const QString &name)
    {
        const bool leading = name.startsWith(QLatin1Char(' '));
        const bool trailing = name.endsWith(QLatin1Char(' '));
        // Both ends are tested first, as either single test would also match and hide half of the
        // message.
        if (leading && trailing) {
            return CaseClashFilenameDialog::tr("Filename contains leading and trailing spaces.");
        }
        if (leading) {
            return CaseClashFilenameDialog::tr("Filename contains leading spaces.");
        }
        if (trailing) {
            return CaseClashFilenameDialog::tr("Filename contains trailing spaces.");
        }
        return {};
    }
} // namespace

// The initialisers build on one another: the current name needs _relativeFolder, and the solver
// needs _account because the parameter has been moved from. These members must be declared in that
// order, since the declaration order decides. The folder is used at once and must not be null.
CaseClashFilenameDialog::CaseClashFilenameDialog(AccountPtr account, Folder *folder, const QString &clashingPath,
                                                 const QString &caseClashCopyPath, QWidget *parent)
    : QDialog(parent)
    , _account(std::move(account))
    , _folder(folder)
    , _clashingPath(clashingPath)
    , _caseClashCopyPath(caseClashCopyPath)
    , _relativeFolder(relativeFolderOf(clashingPath, folder->path()))
    , _currentRelativeName(_relativeFolder + QFileInfo(clashingPath).fileName())
    // The remote path with its slash, so that a folder below the server's root keeps the
    // separator before the file's relative path.
    , _solver(clashingPath, caseClashCopyPath, folder->remotePathTrailingSlash(), folder->path(), _account,
              folder->journalDb())
    , _ui(std::make_unique<Ui::CaseClashFilenameDialog>())
{
    _ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Must run before the OK button is looked up, because it replaces the buttons.
    resetButtons();
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    _ui->descriptionLabel->setText(
        tr("The file \"%1\" could not be synced because of a case clash conflict with an existing file on this system.")
            .arg(_currentRelativeName));
    _ui->explanationLabel->setText(tr("%1 does not support equal file names with only letter casing differences.")
                                       .arg(QSysInfo::prettyProductName()));

    // Empty when no entry differs only in case.
    const QString existingFile = caseClashConflictFile(clashingPath);
    updateFileWidgetGroup(existingFile, tr("Open existing file"), _ui->localVersionFilename, _ui->localVersionLink,
                          _ui->localVersionMtime, _ui->localVersionSize, _ui->localVersionButton);
    updateFileWidgetGroup(caseClashCopyPath, tr("Open clashing file"), _ui->remoteVersionFilename,
                          _ui->remoteVersionLink, _ui->remoteVersionMtime, _ui->remoteVersionSize,
                          _ui->remoteVersionButton);
    const QString serverName = QFileInfo(clashingPath).fileName();
    // The group above was filled from the conflict copy and shows that file's name; it is
    // overwritten with the name the file has on the server.
    _ui->remoteVersionFilename->setText(serverName);
    // Set before textChanged is connected, so filling the field does not start a validation.
    _ui->filenameLineEdit->setText(serverName);

    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &CaseClashFilenameDialog::accept);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Captures the local path by value, as it must outlive the constructor.
    connect(_ui->localVersionButton, &QToolButton::clicked, this, [existingFile] { Utility::openLocalFileOrItsFolder(existingFile); });
    connect(_ui->remoteVersionButton, &QToolButton::clicked, this, [this] { Utility::openLocalFileOrItsFolder(_caseClashCopyPath); });

    _ui->errorLabel->setText({});
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    _ui->filenameLineEdit->setEnabled(false);
    connect(_ui->filenameLineEdit, &QLineEdit::textChanged, this, &CaseClashFilenameDialog::validateNewFilename);

    connect(&_solver, &CaseClashConflictSolver::errorStringChanged, this,
            [this] { _ui->errorLabel->setText(_solver.errorString()); });
    connect(&_solver, &CaseClashConflictSolver::allowedToRenameChanged, this,
            &CaseClashFilenameDialog::updateRenamePermission);
    // The next edit runs validateNewFilename, which can enable OK again.
    connect(&_solver, &CaseClashConflictSolver::failed, this,
            [this] { _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false); });
    // Calls the base class's accept to close the dialog; this class's own accept would start the
    // rename again. _newRelativeName was stored there before the solver started.
    connect(&_solver, &CaseClashConflictSolver::done, this, [this] {
        emit successfulRename(_folder->remotePathTrailingSlash() + _newRelativeName);
        QDialog::accept();
    });
    // Comes after the solver's signals are connected, so that even an immediate answer is
    // received.
    _solver.checkIfAllowedToRename();

    applyDialogStyle();
    connect(Theme::instance(), &Theme::darkModeChanged, this, &CaseClashFilenameDialog::applyDialogStyle);
    adjustSize();
}

// Defined here, where the generated form class is complete, as the unique_ptr needs that to delete
// it.
CaseClashFilenameDialog::~CaseClashFilenameDialog() = default;

// Returns the first entry beside the path whose name equals it except for case, or an empty
// string. Example: for "/sync/A.txt" an entry "a.txt" gives "/sync/a.txt", while "A.txt" itself is
// passed over.
QString CaseClashFilenameDialog::caseClashConflictFile(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const bool pathIsDir = FileSystem::isDir(info.absoluteFilePath());
    // A case clash is between names of one folder: its subfolders are not looked at.
    QDirIterator entries(info.absolutePath(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (entries.hasNext()) {
        // Moves the iterator on; fileInfo and fileName below describe the entry reached by this
        // call.
        const QString entry = entries.next();
        qCDebug(lcCaseClashDialog) << "Looking at" << entry;
        // A folder cannot be the counterpart of a file. When the path is itself a folder, files
        // and folders are both compared.
        if (entries.fileInfo().isDir() && !pathIsDir) {
            continue;
        }
        const QString entryName = entries.fileName();
        if (entryName.compare(name, Qt::CaseInsensitive) == 0 && entryName != name) {
            return entry;
        }
    }
    return {};
}

void CaseClashFilenameDialog::updateFileWidgetGroup(const QString &filePath, const QString &linkText,
                                                    QLabel *filenameLabel, QLabel *linkLabel, QLabel *mtimeLabel,
                                                    QLabel *sizeLabel, QToolButton *button)
{
    // An empty path is accepted and leaves the name label empty.
    const QFileInfo info(filePath);
    // Both groups show the type of the clashing file, known by its name alone.
    const QMimeType mimeType = QMimeDatabase().mimeTypeForFile(_clashingPath, QMimeDatabase::MatchExtension);
    filenameLabel->setText(info.fileName());
    FileVersionGroup{mtimeLabel, sizeLabel, linkLabel, button}.fill(filePath, linkText, mimeType, locale());
    qCDebug(lcCaseClashDialog) << filePath << info.exists() << info.fileName() << mtimeLabel->text()
                               << sizeLabel->text() << QUrl::fromLocalFile(filePath) << linkLabel->text()
                               << mimeType.name();
}

// Replaces the buttons, so pointers to the old ones are invalid afterwards and the new OK button
// is enabled, whatever the old one was. Callers that want it disabled must do so after this call.
// The form must include an OK button, as it is used without a test.
void CaseClashFilenameDialog::resetButtons(bool withNo)
{
    // Setting the standard buttons makes them anew: the accepting one gets its text and look again.
    auto buttons = _ui->buttonBox->standardButtons() & ~QDialogButtonBox::No;
    if (withNo) {
        buttons |= QDialogButtonBox::No;
    }
    _ui->buttonBox->setStandardButtons(buttons);
    auto *ok = _ui->buttonBox->button(QDialogButtonBox::Ok);
    ok->setText(tr("Rename file"));
    // buttonStyleNameFor reads this property; without it the button would get the Secondary look.
    ok->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
}

void CaseClashFilenameDialog::updateRenamePermission()
{
    // When refused, the unchanged name is all OK can pass, and the server's check refuses it.
    resetButtons(!_solver.allowedToRename());
    if (_solver.allowedToRename()) {
        _ui->filenameLineEdit->setEnabled(true);
        // Typing then replaces the whole name.
        _ui->filenameLineEdit->selectAll();
    }
}

void CaseClashFilenameDialog::validateNewFilename(const QString &filename)
{
    const bool unchanged = filename == _currentRelativeName;
    const QList<QChar> illegal = illegalCharactersIn(filename);
    const bool hasIllegal = !illegal.isEmpty() || filename.endsWith(QLatin1Char('.'));
    const bool valid = !unchanged && !hasIllegal;

    _ui->errorLabel->setText({});
    // Also takes away a No button left from a refused permission. The OK state has to be set after
    // this, as it is at the end.
    resetButtons();

    // Leading or trailing spaces only produce a message and do not disable OK, because accept
    // trims them. This message also goes before the one about illegal characters.
    QString error = spacesError(filename);
    if (error.isEmpty() && hasIllegal) {
        error = tr("Filename contains illegal characters: %1").arg(joinIllegalCharacters(illegal));
    }
    _ui->errorLabel->setText(error);
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(valid);
}

// Starts the rename and leaves the dialog open. Example: " b.txt " in "docs/" becomes
// "docs/b.txt".
void CaseClashFilenameDialog::accept()
{
    _newRelativeName = _relativeFolder + _ui->filenameLineEdit->text().trimmed();
    _solver.solveConflict(_newRelativeName);
}

// Runs at construction and at each dark-mode change, so the style sheets are fetched anew for the
// current theme.
void CaseClashFilenameDialog::applyDialogStyle()
{
    setStyleSheet(DialogStyles::dialogStyleSheet());
    _ui->filenameLineEdit->setStyleSheet(DialogStyles::lineEditStyleSheet());
}

} // namespace TDC
