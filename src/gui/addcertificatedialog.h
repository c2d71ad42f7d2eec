#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace TDC {

// Asks for a TLS client certificate: a PKCS#12 bundle (certificate and key in one file) and
// the password that opens it. Loading the bundle is the owner's business; the dialog collects
// the two values and shows the owner's error text.
class AddCertificateDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AddCertificateDialog(QWidget *parent = nullptr);

    QString certificatePath() const;
    QString certificatePassword() const;
    void showErrorMessage(const QString &message);
    // Clears the error text, the path and the password.
    void resetFields();

private slots:
    void on_pushButtonBrowseCertificate_clicked();

private:
    void setupUi();

    QLabel *_labelErrorCertif = nullptr;
    QLineEdit *_lineEditCertificatePath = nullptr;
    QLineEdit *_lineEditPWDCertificate = nullptr;
    QPushButton *_pushButtonBrowseCertificate = nullptr;
};

} // namespace TDC
