/*
 * Renames a rejected file through a chain of asynchronous steps. The constructor locks the name
 * field and the OK button until allowRenaming() opens them, at once for a local-only file and
 * after checkPermissions() for the others. accept() then probes the new name and, if it is free,
 * the old one, whose presence decides between moveOnServer() and renameLocally(). Those two close
 * the dialog on success; a failed step leaves it open with a text in the error label. The steps
 * share _originalName and _newName, both relative to the sync folder.
 */
#include "invalidfilenamedialog.h"

#include "account.h"
#include "buttonstyle.h"
#include "capabilities.h"
#include "davnamespaces.h"
#include "dialogstyles.h"
#include "filesystembase.h"
#include "folder.h"
#include "httplogger.h"
#include "illegalcharacters.h"
#include "networkjobs.h"
#include "propagateremotemove.h"
#include "remotepermissions.h"
#include "theme.h"
#include "ui_invalidfilenamedialog.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPushButton>

#include <functional>

namespace TDC {

Q_LOGGING_CATEGORY(lcInvalidFilenameDialog, "cirrane.gui.invalidfilenamedialog", QtInfoMsg)

namespace {
    // Unknown is kept apart from Absent so that a lost connection is not taken for a free name,
    // nor for a missing original, which would start a local rename.
    enum class Presence { Present, Absent, Unknown };

    // Gives 0 for a null reply and also when no HTTP response arrived, since the attribute is then
    // unset. Callers compare with 404 or 412, which 0 never matches.
    int httpStatusOf(QNetworkReply *reply)
    {
        return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    }

    // Asks the server whether path exists: only a 404 says it does not; any other failure
    // leaves it unknown.
    void probe(const AccountPtr &account, const QString &path, QObject *context,
               const std::function<void(Presence)> &done)
    {
        auto *job = new PropfindJob(account, path, context);
        job->setProperties({"resourcetype"});
        // The callback is captured by copy because probe() returns long before the answer comes,
        // when the caller's function object is gone. With context as the receiver, Qt drops the
        // connection if the dialog is destroyed first.
        QObject::connect(job, &PropfindJob::result, context, [done] { done(Presence::Present); });
        QObject::connect(job, &PropfindJob::finishedWithError, context, [done](QNetworkReply *reply) {
            done(httpStatusOf(reply) == 404 ? Presence::Absent : Presence::Unknown);
        });
        job->start();
    }

    // An empty list gives an empty string, which the constructor filters out, so no heading
    // appears without entries.
    QString forbiddenLine(const QString &text, const QStringList &items)
    {
        return items.isEmpty() ? QString() : text.arg(items.join(QLatin1Char(' ')));
    }
} // namespace

// The account has been moved into _account before the body runs, so the body must use the member.
// The folder is kept as a raw pointer and read again whenever a path is built: it must not be null
// and must outlive the steps that use it.
InvalidFilenameDialog::InvalidFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath,
                                             FileOrigin fileOrigin, NameRejectedBy rejectedBy, QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::InvalidFilenameDialog>())
    , _account(std::move(account))
    , _folder(folder)
    , _filePath(filePath)
    , _fileOrigin(fileOrigin)
{
    const QFileInfo fileInfo(filePath);
    // The slash is added first so that a file directly in the folder matches a folder path that
    // ends in one. With the folder "/s/", the file "/s/a/b.txt" gives "/s/a/" and then "a/", while
    // "/s/b.txt" gives an empty string.
    _relativeDirectory = QString(fileInfo.path() + QLatin1Char('/')).remove(folder->path());
    if (!_relativeDirectory.isEmpty() && !_relativeDirectory.endsWith(QLatin1Char('/'))) {
        _relativeDirectory += QLatin1Char('/');
    }
    // Despite its name this includes the directory, such as "a/b.txt", so it can be appended
    // directly to the folder's remote or local path.
    _originalName = _relativeDirectory + fileInfo.fileName();

    _ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setOkEnabled(false);
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Rename file"));
    // These labels show file names and server or system errors. Plain text stops QLabel from
    // detecting HTML in them and rendering it.
    _ui->descriptionLabel->setTextFormat(Qt::PlainText);
    _ui->errorLabel->setTextFormat(Qt::PlainText);

    switch (rejectedBy) {
    case NameRejectedBy::System:
        _ui->descriptionLabel->setText(tr("The file \"%1\" could not be synced because the name contains characters "
                                          "which are not allowed on this system.")
                                           .arg(_originalName));
        _ui->explanationLabel->setText(tr("The following characters are not allowed on the system: \\ / : ? * \"  < > "
                                          "| leading/trailing spaces"));
        break;
    case NameRejectedBy::Server: {
        _ui->descriptionLabel->setText(tr("The file \"%1\" could not be synced because the name contains characters "
                                          "which are not allowed on the server.")
                                           .arg(_originalName));
        const Capabilities capabilities = _account->capabilities();
        QStringList lines{
            forbiddenLine(tr("The following characters are not allowed: %1"),
                          capabilities.forbiddenFilenameCharacters()),
            forbiddenLine(tr("The following basenames are not allowed: %1"), capabilities.forbiddenFilenameBasenames()),
            forbiddenLine(tr("The following filenames are not allowed: %1"), capabilities.forbiddenFilenames()),
            forbiddenLine(tr("The following file extensions are not allowed: %1"),
                          capabilities.forbiddenFilenameExtensions()),
        };
        // Drops the lines of empty lists; a server that forbids only certain basenames leaves a
        // single line.
        lines.removeAll(QString());
        _ui->explanationLabel->setText(lines.join(QLatin1Char('\n')));
        break;
    }
    }

    // Set before textChanged is connected below, so filling in the current name does not run
    // validateName(), which could clear the permission message and enable OK too early.
    _ui->filenameLineEdit->setText(fileInfo.fileName());
    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &InvalidFilenameDialog::accept);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    _ui->errorLabel->setText(tr("Checking rename permissions …"));
    setOkEnabled(false);
    _ui->filenameLineEdit->setEnabled(false);
    connect(_ui->filenameLineEdit, &QLineEdit::textChanged, this, &InvalidFilenameDialog::validateName);

    // A local-only file has no server permissions to ask for, so editing opens immediately and the
    // checking message is replaced before the dialog is shown.
    if (fileOrigin == FileOrigin::LocalOnly) {
        allowRenaming();
    } else {
        checkPermissions();
    }

    applyStyle();
    connect(Theme::instance(), &Theme::darkModeChanged, this, &InvalidFilenameDialog::applyStyle);
}

// Defined here, where Ui::InvalidFilenameDialog is a complete type, as the unique_ptr needs that
// to delete it.
InvalidFilenameDialog::~InvalidFilenameDialog() = default;

QString InvalidFilenameDialog::serverPath(const QString &relativeName) const
{
    return QDir::cleanPath(_folder->remotePathTrailingSlash() + relativeName);
}

void InvalidFilenameDialog::useInvalidName()
{
    emit acceptedInvalidName(_filePath);
}

void InvalidFilenameDialog::checkPermissions()
{
    auto *job = new PropfindJob(_account, serverPath(_originalName), this);
    // The mount root property is requested along with the permissions because
    // evaluatePermissions() hands the whole result map to the permission parser.
    job->setProperties({QByteArray(davNamespaceTd) + ":permissions", QByteArray(davNamespaceCr) + ":is-mount-root"});
    connect(job, &PropfindJob::result, this, [this](const QVariantMap &values) { evaluatePermissions(values, nullptr); });
    connect(job, &PropfindJob::finishedWithError, this,
            [this](QNetworkReply *reply) { evaluatePermissions({}, reply); });
    job->start();
}

// Called with either the properties or the failed reply. Editing stays locked if the rename or
// move permission is missing, or if the request failed with anything but 404. A successful answer
// without a permissions entry does not block the rename.
void InvalidFilenameDialog::evaluatePermissions(const QVariantMap &values, QNetworkReply *failedReply)
{
    if (values.contains(QStringLiteral("permissions"))) {
        const auto permissions = RemotePermissions::fromServerString(
            values.value(QStringLiteral("permissions")).toString(), RemotePermissions::UseMountRootProperty, values);
        if (!permissions.hasPermission(RemotePermissions::PermRename)
            || !permissions.hasPermission(RemotePermissions::PermMove)) {
            _ui->errorLabel->setText(tr("You don't have the permission to rename this file. Please ask the author of "
                                        "the file to rename it."));
            return;
        }
    } else if (failedReply) {
        const int status = httpStatusOf(failedReply);
        // A 404 means the server does not have the file, so no permission applies and the rename
        // can go on locally. Without an HTTP response the status shown is 0.
        if (status != 404) {
            _ui->errorLabel->setText(tr("Failed to fetch permissions with error %1").arg(status));
            return;
        }
    }
    allowRenaming();
}

void InvalidFilenameDialog::allowRenaming()
{
    setOkEnabled(true);
    _ui->filenameLineEdit->setEnabled(true);
    _ui->filenameLineEdit->selectAll();
    // Cleared before reportSpaces(), which writes only when it finds spaces and would otherwise
    // leave the checking message standing.
    _ui->errorLabel->setText({});
    reportSpaces(QFileInfo(_filePath).fileName());
}

// Returns whether a message was set. It leaves the label alone for a name without outer spaces, so
// callers clear it first.
bool InvalidFilenameDialog::reportSpaces(const QString &name)
{
    const bool leading = name.startsWith(QLatin1Char(' '));
    const bool trailing = name.endsWith(QLatin1Char(' '));
    if (leading && trailing) {
        _ui->errorLabel->setText(tr("Filename contains leading and trailing spaces."));
    } else if (leading) {
        _ui->errorLabel->setText(tr("Filename contains leading spaces."));
    } else if (trailing) {
        _ui->errorLabel->setText(tr("Filename contains trailing spaces."));
    }
    return leading || trailing;
}

void InvalidFilenameDialog::validateName(const QString &text)
{
    const QList<QChar> illegal = illegalCharactersIn(text);
    // Illegal characters or a final dot, as in "notes.", keep OK disabled. Outer spaces are not
    // tested here, since accept() trims them.
    const bool valid = text != _originalName && illegal.isEmpty() && !text.endsWith(QLatin1Char('.'));
    _ui->errorLabel->setText({});
    // The message about spaces takes precedence over the one about illegal characters.
    if (!reportSpaces(text) && !valid) {
        _ui->errorLabel->setText(tr("Filename contains illegal characters: %1").arg(joinIllegalCharacters(illegal)));
    }
    setOkEnabled(valid);
}

void InvalidFilenameDialog::setOkEnabled(bool enabled)
{
    auto *ok = _ui->buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(enabled);
    ok->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
}

void InvalidFilenameDialog::showError(const QString &text)
{
    _ui->errorLabel->setText(text);
}

// Overrides the dialog's usual closing: pressing OK only starts the checks, and QDialog::accept()
// is called later, once a rename has worked.
void InvalidFilenameDialog::accept()
{
    // The directory is put back in front, so the file stays where it is: "a/" and " b.txt " give
    // "a/b.txt".
    _newName = _relativeDirectory + _ui->filenameLineEdit->text().trimmed();
    probe(_account, serverPath(_newName), this, [this](Presence presence) {
        switch (presence) {
        case Presence::Present:
            onNewNameChecked(true);
            break;
        case Presence::Absent:
            onNewNameChecked(false);
            break;
        case Presence::Unknown:
            // OK is left enabled, so the same name can be tried again once the connection is back.
            showError(tr("Could not rename file. Please make sure you are connected to the server."));
            break;
        }
    });
}

void InvalidFilenameDialog::onNewNameChecked(bool exists)
{
    if (exists) {
        showError(tr("Cannot rename file because a file with the same name does already exist on the server. Please "
                     "pick another name."));
        // Stays disabled until an edit makes validateName() accept the text again.
        setOkEnabled(false);
        return;
    }
    // The old name is looked up now, not taken from _fileOrigin, so a file that is absent from the
    // server is renamed on disk even if it was thought to be known there.
    probe(_account, serverPath(_originalName), this, [this](Presence presence) {
        switch (presence) {
        case Presence::Present:
            moveOnServer();
            break;
        case Presence::Absent:
            renameLocally();
            break;
        case Presence::Unknown:
            showError(tr("Could not rename file. Please make sure you are connected to the server."));
            break;
        }
    });
}

void InvalidFilenameDialog::moveOnServer()
{
    // The destination is a path, not a full URL: the path of the WebDAV base, then the server
    // path, with doubled slashes merged by cleanPath().
    const QString destination = QDir::cleanPath(_account->davUrl().path() + serverPath(_newName));
    // Never replace a file that took the name since the check above.
    auto *job = new MoveJob(_account, Utility::concatUrlPath(_account->davUrl(), serverPath(_originalName)),
                            destination, {{"Overwrite", "F"}}, this);
    connect(job, &MoveJob::finishedSignal, this, [this, job] {
        QNetworkReply *reply = job->reply();
        if (reply->error() == QNetworkReply::NoError) {
            // Calls the base class explicitly; accept() on its own would run the override and
            // start the checks again.
            QDialog::accept();
        } else if (httpStatusOf(reply) == 412) {
            showError(tr("Cannot rename file because a file with the same name does already exist on the server. "
                         "Please pick another name."));
            setOkEnabled(false);
        } else {
            qCWarning(lcInvalidFilenameDialog)
                << "Could not move" << _originalName << HttpLogger::redactSecrets(reply->errorString());
            showError(tr("Could not rename file. Please make sure you are connected to the server."));
        }
    });
    job->start();
}

// Reached when the server does not have the original. A failure keeps the dialog open and shows
// the reason reported by the file system.
void InvalidFilenameDialog::renameLocally()
{
    QString error;
    if (FileSystem::rename(QDir::cleanPath(_folder->path() + _originalName), QDir::cleanPath(_folder->path() + _newName),
                           &error)) {
        QDialog::accept();
        return;
    }
    showError(tr("Could not rename local file. %1").arg(error));
}

// Runs once at construction and again when the theme switches between light and dark, because the
// colours are fixed into the style sheet strings.
void InvalidFilenameDialog::applyStyle()
{
    setStyleSheet(QStringLiteral("QDialog {background-color: %1; } QLabel{ %2 }")
                      .arg(DialogStyles::backgroundColor(), DialogStyles::labelFontStyleSheet()));
    _ui->filenameLineEdit->setStyleSheet(DialogStyles::lineEditStyleSheet());
}

} // namespace TDC
