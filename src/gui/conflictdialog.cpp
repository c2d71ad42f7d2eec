/*
 * Connects two check boxes and two file descriptions to a ConflictSolver. The path setters pass
 * straight through to the solver, whose change signals lead back to showVersions, so a path set
 * directly on solver() refreshes the dialog as well. Toggling a box runs updateAcceptButton, which
 * keeps the OK button in step with the choice. On accept the boxes are read again, turned into one
 * solution and given to the solver, and the dialog closes if that succeeds.
 */
#include "conflictdialog.h"

#include "buttonstyle.h"
#include "conflictsolver.h"
#include "dialogstyles.h"
#include "elidedlabel.h"
#include "fileversiongroup.h"
#include "guiutility.h"
#include "theme.h"
#include "ui_conflictdialog.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QPushButton>

namespace TDC {

namespace {
    // Sets a dynamic property, since QPushButton declares none of this name. ConflictSolver marks
    // the Yes button of its confirmation box in the same way.
    void setPrimary(QPushButton *button)
    {
        button->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    }

    // The dialog's style sheet gives every label its weight; the label's own sheet wins over it.
    void setBold(QLabel *label, bool bold)
    {
        label->setStyleSheet(bold ? QStringLiteral("font-weight: 700;") : QStringLiteral("font-weight: 400;"));
    }
} // namespace

// The solver and the name label are children of the dialog, which deletes them, so their raw
// pointers need no cleanup. Being the solver's parent widget also puts the solver's prompts over
// this dialog.
ConflictDialog::ConflictDialog(QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::ConflictDialog>())
    , _solver(new ConflictSolver(this))
    , _localVersionName(new ElidedLabel(this))
{
    // Has to run first: it creates the widgets that the rest of the constructor configures and
    // connects.
    _ui->setupUi(this);
    _localVersionName->setObjectName(QStringLiteral("localVersionName"));
    // File names can contain characters such as "<" that automatic format detection might take for
    // markup; plain text shows them as they are.
    _localVersionName->setTextFormat(Qt::PlainText);
    _localVersionName->setElideMode(Qt::ElideMiddle);
    _localVersionName->setMaximumLineCount(2);
    // A long name is shortened to the column, not the dialog widened to the name.
    _localVersionName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Index 0 places the name above the other details of the local version.
    _ui->localVersionDetails->insertWidget(0, _localVersionName);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // The heading is one and a half times the normal size, in the font and again in its style
    // sheet: 10 points become 15, and a base of 13 pixels gives 19.5, rounded to 20.
    auto font = _ui->conflictMessage->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    _ui->conflictMessage->setFont(font);
    // The dialog's style sheet sizes every label; the heading's own sheet keeps it larger.
    _ui->conflictMessage->setStyleSheet(
        QStringLiteral("font-size: %1px;").arg(qRound(DialogStyles::fontPixelSize() * 1.5)));
    _ui->conflictMessage->setTextFormat(Qt::PlainText);

    auto *ok = _ui->buttonBox->button(QDialogButtonBox::Ok);
    // Nothing can be accepted until a toggled signal reaches updateAcceptButton, which enables the
    // button.
    ok->setEnabled(false);
    ok->setText(tr("Keep selected version"));
    setPrimary(ok);

    connect(_ui->localVersionRadio, &QCheckBox::toggled, this, &ConflictDialog::updateAcceptButton);
    connect(_ui->remoteVersionRadio, &QCheckBox::toggled, this, &ConflictDialog::updateAcceptButton);
    // The lambdas ask the solver for the path at the time of the click, so they follow later
    // changes of the path.
    connect(_ui->localVersionButton, &QToolButton::clicked, this,
            [this] { Utility::openLocalFileOrItsFolder(_solver->localVersionFilename()); });
    connect(_ui->remoteVersionButton, &QToolButton::clicked, this,
            [this] { Utility::openLocalFileOrItsFolder(_solver->remoteVersionFilename()); });

    // Connected before a caller can set a path, so the first path set already fills its side.
    connect(_solver, &ConflictSolver::localVersionFilenameChanged, this, &ConflictDialog::showVersions);
    connect(_solver, &ConflictSolver::remoteVersionFilenameChanged, this, &ConflictDialog::showVersions);

    applyDialogStyle();
    // The style sheet is set as finished text, so a change of dark mode has to fetch and set it
    // anew.
    connect(Theme::instance(), &Theme::darkModeChanged, this, &ConflictDialog::applyDialogStyle);
}

// Defined here because the header only forward-declares Ui::ConflictDialog, and unique_ptr needs
// the complete type to delete it.
ConflictDialog::~ConflictDialog() = default;

void ConflictDialog::setBaseFilename(const QString &baseFilename)
{
    // An empty name on a fresh dialog equals the initial value, so the heading then keeps its text
    // from the form.
    if (_baseFilename == baseFilename) {
        return;
    }
    _baseFilename = baseFilename;
    _ui->conflictMessage->setText(tr("Conflicting versions of %1.").arg(_baseFilename));
}

void ConflictDialog::setLocalVersionFilename(const QString &localVersionFilename)
{
    _solver->setLocalVersionFilename(localVersionFilename);
}

void ConflictDialog::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    _solver->setRemoteVersionFilename(remoteVersionFilename);
}

void ConflictDialog::accept()
{
    const bool keepLocal = _ui->localVersionRadio->isChecked();
    const bool keepRemote = _ui->remoteVersionRadio->isChecked();
    // Guards calls that do not come through the disabled OK button; the dialog simply stays open.
    if (!keepLocal && !keepRemote) {
        return;
    }
    // With neither box checked already ruled out, the last case can only mean the server version
    // alone.
    const auto solution = keepLocal && keepRemote ? ConflictSolver::KeepBothVersions
        : keepLocal                               ? ConflictSolver::KeepLocalVersion
                                                  : ConflictSolver::KeepRemoteVersion;
    // A refused confirmation or a failed move gives false; the dialog then stays open with the
    // boxes unchanged, so the user can choose again.
    if (_solver->solve(solution)) {
        QDialog::accept();
    }
}

void ConflictDialog::updateAcceptButton()
{
    const bool keepLocal = _ui->localVersionRadio->isChecked();
    const bool keepRemote = _ui->remoteVersionRadio->isChecked();
    auto *ok = _ui->buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(keepLocal || keepRemote);
    if (keepLocal && keepRemote) {
        ok->setText(tr("Keep both versions"));
    } else if (keepLocal) {
        ok->setText(tr("Keep local version"));
    } else if (keepRemote) {
        ok->setText(tr("Keep server version"));
    } else {
        ok->setText(tr("Keep selected version"));
    }
    setPrimary(ok);
}

// Runs after a change of either path, so while the dialog is being set up one of the two can still
// be empty; fillVersionGroup skips that side.
void ConflictDialog::showVersions()
{
    const QString copyName = QFileInfo(_solver->localVersionFilename()).fileName();
    _localVersionName->setText(copyName);
    _localVersionName->setToolTip(copyName);
    fillVersionGroup(_solver->localVersionFilename(), tr("Open local version"),
                     {_ui->localVersionMtime, _ui->localVersionSize, _ui->localVersionLink, _ui->localVersionButton});
    fillVersionGroup(_solver->remoteVersionFilename(), tr("Open server version"),
                     {_ui->remoteVersionMtime, _ui->remoteVersionSize, _ui->remoteVersionLink, _ui->remoteVersionButton});

    const auto localMtime = QFileInfo(_solver->localVersionFilename()).lastModified();
    const auto remoteMtime = QFileInfo(_solver->remoteVersionFilename()).lastModified();
    // The newer version is set in bold. Both comparisons are strict, so equal times leave both
    // normal; a local copy from 10:05 beside a server version from 10:00 makes the local time
    // bold.
    setBold(_ui->localVersionMtime, localMtime > remoteMtime);
    setBold(_ui->remoteVersionMtime, remoteMtime > localMtime);
}

void ConflictDialog::fillVersionGroup(const QString &filePath, const QString &linkText, const FileVersionGroup &group)
{
    if (filePath.isEmpty()) {
        return; // the other path is not set yet
    }
    group.fill(filePath, linkText, QMimeDatabase().mimeTypeForFile(filePath), locale());
}

void ConflictDialog::applyDialogStyle()
{
    setStyleSheet(DialogStyles::dialogStyleSheet());
}

} // namespace TDC
