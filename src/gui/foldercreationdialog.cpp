/*
 * Asks for the name of a new folder, checks it against the disk and creates it inside a given
 * destination directory. The constructor builds the widgets, then fills in a free name, and from
 * then on each text change updates the error bar, the Ok button and the window height. Pressing Ok
 * runs the check again before creating the directory, and success is announced through
 * folderCreated.
 */
#include "foldercreationdialog.h"

#include "buttonstyle.h"
#include "dialogstyles.h"
#include "theme.h"
#include "velsnackbar.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace TDC {

// Holds plain pointers and deletes nothing: the widgets and layouts belong to the dialog through
// Qt parenting.
struct FolderCreationDialog::Ui
{
    QVBoxLayout *vboxLayout = nullptr;
    QLineEdit *newFolderNameEdit = nullptr;
    velSnackBar *errorSnackbar = nullptr;
    QHBoxLayout *hboxLayout = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    void setupUi(QDialog *dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("TDC__FolderCreationDialog"));
        vboxLayout = new QVBoxLayout(dialog);
        vboxLayout->setObjectName(QStringLiteral("vboxLayout"));
        newFolderNameEdit = new QLineEdit(dialog);
        newFolderNameEdit->setObjectName(QStringLiteral("newFolderNameEdit"));
        newFolderNameEdit->setContextMenuPolicy(Qt::NoContextMenu);
        newFolderNameEdit->setPlaceholderText(tr("Enter folder name"));
        vboxLayout->addWidget(newFolderNameEdit);
        errorSnackbar = new velSnackBar(dialog);
        errorSnackbar->setObjectName(QStringLiteral("errorSnackbar"));
        errorSnackbar->setWordWrap(false);
        errorSnackbar->setError(tr("Folder already exists"));
        vboxLayout->addWidget(errorSnackbar);
        hboxLayout = new QHBoxLayout();
        hboxLayout->setObjectName(QStringLiteral("hboxLayout"));
        hboxLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        buttonBox = new QDialogButtonBox(dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        buttonBox->setOrientation(Qt::Horizontal);
        buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        buttonBox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
        hboxLayout->addWidget(buttonBox);
        vboxLayout->addLayout(hboxLayout);
        dialog->setWindowTitle(tr("Create new folder"));
        // QDialog::accept is virtual, so Ok ends up in the override below that creates the folder.
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    }

    // Ui is not a QObject, so the translation context is spelled out here.
    static QString tr(const char *text) { return QCoreApplication::translate("TDC::FolderCreationDialog", text); }
};

FolderCreationDialog::FolderCreationDialog(const QString &destination, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui>())
    , destination(destination)
{
    ui->setupUi(this);
    setWindowTitle(tr("%1 Create new folder").arg(Theme::instance()->appNameGUI()));
    customizeStyle();
    ui->errorSnackbar->hide();
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowFlags(windowFlags() | Qt::Dialog | Qt::WindowMinMaxButtonsHint);
    connect(ui->newFolderNameEdit, &QLineEdit::textChanged, this, &FolderCreationDialog::slotNewFolderNameEditTextEdited);

    const QString suggested = tr("New folder");
    QString proposal = suggested;
    // Numbering starts at 2: if "New folder" and "New folder (2)" exist, the proposal becomes "New
    // folder (3)".
    for (quint32 i = 2; i < 4294967295u && QDir(destination + QLatin1Char('/') + proposal).exists(); ++i)
        proposal = suggested + QStringLiteral(" (%1)").arg(i);
    // The connection above must already exist: textChanged also fires for text set by code, so
    // this runs the name check and refits the height now that the error bar is hidden.
    ui->newFolderNameEdit->setText(proposal);
    ui->newFolderNameEdit->setFocus();
    ui->newFolderNameEdit->selectAll();
}

// Defaulted here because destroying ui needs the complete Ui type.
FolderCreationDialog::~FolderCreationDialog() = default;

void FolderCreationDialog::customizeStyle()
{
    ui->buttonBox->setLayoutDirection(Qt::RightToLeft);
    setAutoFillBackground(true);
    QPalette palette(QColor(0x00000A), QColor(DialogStyles::backgroundColor()));
    setPalette(palette);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    if (auto *layout = qobject_cast<QHBoxLayout *>(ui->buttonBox->layout()))
        layout->setSpacing(16);
    ui->newFolderNameEdit->setStyleSheet(DialogStyles::lineEditStyleSheet());
    fitSize();
}

// The height is fixed, so this has to run again whenever the error bar appears or disappears.
void FolderCreationDialog::fitSize()
{
    adjustSize();
    setFixedWidth(626);
    setFixedHeight(sizeHint().height());
}

void FolderCreationDialog::slotNewFolderNameEditTextEdited()
{
    const QString text = ui->newFolderNameEdit->text();
    // An empty field is left out because destination plus "/" would name the destination itself,
    // which would count as taken.
    const bool taken = !text.isEmpty() && QDir(destination + QLatin1Char('/') + text).exists();
    ui->errorSnackbar->setVisible(taken);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(!taken);
    fitSize();
}

// Matches "." and ".." only as whole names, so "a..b" passes.
bool FolderCreationDialog::isRefusedName(const QString &name)
{
    return name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..");
}

void FolderCreationDialog::accept()
{
    const QString text = ui->newFolderNameEdit->text();
    const QString full = destination + QLatin1Char('/') + text;
    // Repeated here because the directory may have appeared since the last keystroke; the dialog
    // then stays open for another name.
    if (QDir(full).exists()) {
        ui->errorSnackbar->show();
        fitSize();
        return;
    }
    // A name is one directory level inside destination: "../x" or "a/b" would reach elsewhere.
    if (!isRefusedName(text) && QDir(destination).mkdir(text)) {
        emit folderCreated(full);
    } else {
        QMessageBox::critical(this, tr("Error"), tr("Could not create a folder! Check your write permissions."),
            QMessageBox::Ok);
    }
    // Reached after the error box too, so an Accepted result does not prove that a folder was
    // made; only folderCreated does.
    QDialog::accept();
}

} // namespace TDC
