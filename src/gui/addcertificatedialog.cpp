/*
 * Lays out a modal form with a path field, a password field and a line for error text, and hands
 * the entered values back as plain strings. The constructor runs setupUi() first, which creates
 * the widgets that the other methods work on. OK and Cancel merely end the dialog through accept()
 * or reject(); nothing here opens the file or tries the password. The fields keep their content
 * after the dialog has closed, so its owner can read them then, show an error and open it again,
 * or call resetFields() to start empty.
 */
#include "addcertificatedialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace TDC {

namespace {
    // The label has no parent yet. Adding it to a layout that is installed on the dialog makes it
    // the dialog's child, which the dialog then deletes.
    QLabel *wrappingLabel(const QString &objectName, const QString &text)
    {
        auto *label = new QLabel(text);
        label->setObjectName(objectName);
        label->setWordWrap(true);
        return label;
    }

    // Red error text, greyed when disabled.
    QPalette errorPalette(QPalette palette)
    {
        // Active and Inactive both get the red, so the text does not change colour when the window
        // loses the focus. Roles not set here keep the colours of the palette passed in.
        for (const auto group : { QPalette::Active, QPalette::Inactive }) {
            palette.setColor(group, QPalette::WindowText, QColor(255, 0, 0));
            palette.setColor(group, QPalette::Text, QColor(231, 23, 12));
        }
        palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(119, 120, 120));
        palette.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
        return palette;
    }
} // namespace

AddCertificateDialog::AddCertificateDialog(QWidget *parent)
    : QDialog(parent)
{
    // Has to come first: _labelErrorCertif is null until setupUi() has run.
    setupUi();
    _labelErrorCertif->setText(QString());
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

void AddCertificateDialog::setupUi()
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("TDC__AddCertificateDialog"));
    }
    setWindowModality(Qt::ApplicationModal);
    resize(478, 225);
    setWindowTitle(tr("SSL client certificate authentication"));

    // Created with the dialog as parent, the layout is installed on it at once, so the widgets and
    // inner layouts added below end up owned by the dialog.
    auto *verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->addWidget(wrappingLabel(QStringLiteral("labelErrorMessage"),
                                            tr("This server probably requires a SSL client certificate.")));

    auto *formLayout = new QFormLayout;
    formLayout->setObjectName(QStringLiteral("formLayout"));
    auto *labelCertificateFile = new QLabel(tr("Certificate & Key (pkcs12):"));
    labelCertificateFile->setObjectName(QStringLiteral("labelCertificateFile"));
    auto *horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    _lineEditCertificatePath = new QLineEdit;
    _lineEditCertificatePath->setObjectName(QStringLiteral("lineEditCertificatePath"));
    _pushButtonBrowseCertificate = new QPushButton(tr("Browse …"));
    _pushButtonBrowseCertificate->setObjectName(QStringLiteral("pushButtonBrowseCertificate"));
    horizontalLayout->addWidget(_lineEditCertificatePath);
    horizontalLayout->addWidget(_pushButtonBrowseCertificate);
    formLayout->addRow(labelCertificateFile, horizontalLayout);

    auto *labelPWDCertificate = new QLabel(tr("Certificate password:"));
    labelPWDCertificate->setObjectName(QStringLiteral("labelPWDCertificate"));
    _lineEditPWDCertificate = new QLineEdit;
    _lineEditPWDCertificate->setObjectName(QStringLiteral("lineEditPWDCertificate"));
    _lineEditPWDCertificate->setEchoMode(QLineEdit::Password);
    formLayout->addRow(labelPWDCertificate, _lineEditPWDCertificate);
    labelCertificateFile->setBuddy(_lineEditCertificatePath);
    labelPWDCertificate->setBuddy(_lineEditPWDCertificate);
    verticalLayout->addLayout(formLayout);

    verticalLayout->addWidget(wrappingLabel(
        QStringLiteral("label"),
        tr("A copy of the certificate and its key will be stored in the system keychain.")));
    _labelErrorCertif = wrappingLabel(QStringLiteral("labelErrorCertif"), QString());
    _labelErrorCertif->setPalette(errorPalette(_labelErrorCertif->palette()));
    verticalLayout->addWidget(_labelErrorCertif);
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    verticalLayout->addWidget(buttonBox);

    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected by hand. The slot's name also fits Qt's automatic naming scheme, so a later call
    // of connectSlotsByName() would connect it a second time and open the file dialog twice per
    // click.
    connect(_pushButtonBrowseCertificate, &QPushButton::clicked, this,
            &AddCertificateDialog::on_pushButtonBrowseCertificate_clicked);
}

QString AddCertificateDialog::certificatePath() const
{
    return _lineEditCertificatePath->text();
}

QString AddCertificateDialog::certificatePassword() const
{
    return _lineEditPWDCertificate->text();
}

void AddCertificateDialog::showErrorMessage(const QString &message)
{
    _labelErrorCertif->setText(message);
}

void AddCertificateDialog::resetFields()
{
    _labelErrorCertif->clear();
    _lineEditCertificatePath->clear();
    _lineEditPWDCertificate->clear();
}

void AddCertificateDialog::on_pushButtonBrowseCertificate_clicked()
{
    // A cancelled file dialog yields an empty URL, and the path entered before then stays in the
    // field.
    const QUrl url = QFileDialog::getOpenFileUrl(this, tr("Select a certificate"), QUrl(),
                                                 tr("Certificate files (*.p12 *.pfx)"));
    if (!url.isEmpty()) {
        _lineEditCertificatePath->setText(url.toLocalFile());
    }
}

} // namespace TDC
