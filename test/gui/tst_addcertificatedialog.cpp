#include "addcertificatedialog.h"
#include "guitestsupport.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace TDC;

namespace {
QLineEdit *pathEdit(const AddCertificateDialog &dialog)
{
    return dialog.findChild<QLineEdit *>(QStringLiteral("lineEditCertificatePath"));
}

QLineEdit *passwordEdit(const AddCertificateDialog &dialog)
{
    return dialog.findChild<QLineEdit *>(QStringLiteral("lineEditPWDCertificate"));
}

QLabel *errorLabel(const AddCertificateDialog &dialog)
{
    return dialog.findChild<QLabel *>(QStringLiteral("labelErrorCertif"));
}
} // namespace

class TestAddCertificateDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Test::isolateGuiUserFolders(); }

    void testForm()
    {
        AddCertificateDialog dialog;
        QCOMPARE(dialog.objectName(), QStringLiteral("TDC__AddCertificateDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("SSL client certificate authentication"));
        QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("labelErrorMessage"))->text(),
                 QStringLiteral("This server probably requires a SSL client certificate."));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("labelCertificateFile"))->text(),
                 QStringLiteral("Certificate & Key (pkcs12):"));
        QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("pushButtonBrowseCertificate"))->text(),
                 QStringLiteral("Browse \u2026"));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("labelPWDCertificate"))->text(),
                 QStringLiteral("Certificate password:"));
        QCOMPARE(passwordEdit(dialog)->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label"))->text(),
                 QStringLiteral("A copy of the certificate and its key will be stored in the system keychain."));
        QVERIFY(pathEdit(dialog)->text().isEmpty());
        QVERIFY(errorLabel(dialog)->text().isEmpty());

        const QPalette palette = errorLabel(dialog)->palette();
        QCOMPARE(palette.color(QPalette::Active, QPalette::WindowText), QColor(255, 0, 0));
        QCOMPARE(palette.color(QPalette::Inactive, QPalette::Text), QColor(231, 23, 12));
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::WindowText), QColor(119, 120, 120));
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::Text), QColor(127, 127, 127));

        auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        buttons->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        buttons->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // The file dialog offers bundles only; its choice replaces the path, cancelling keeps what
    // was typed.
    void testBrowse_data()
    {
        QTest::addColumn<bool>("choose");
        QTest::newRow("file chosen") << true;
        QTest::newRow("cancelled") << false;
    }

    void testBrowse()
    {
        QFETCH(bool, choose);
        QTemporaryDir dir;
        const QString bundle = dir.filePath(QStringLiteral("client.p12"));
        QFile file(bundle);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        AddCertificateDialog dialog;
        pathEdit(dialog)->setText(QStringLiteral("/typed/by/hand.pfx"));
        QString caption;
        QStringList filters;
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(qobject_cast<QFileDialog *>(QApplication::activeModalWidget()));
            auto *fileDialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            caption = fileDialog->windowTitle();
            filters = fileDialog->nameFilters();
            if (choose) {
                fileDialog->selectFile(bundle);
                QMetaObject::invokeMethod(fileDialog, "accept");
            } else {
                fileDialog->reject();
            }
        });
        dialog.findChild<QPushButton *>(QStringLiteral("pushButtonBrowseCertificate"))->click();
        QCOMPARE(caption, QStringLiteral("Select a certificate"));
        QCOMPARE(filters, QStringList { QStringLiteral("Certificate files (*.p12 *.pfx)") });
        QCOMPARE(dialog.certificatePath(), choose ? bundle : QStringLiteral("/typed/by/hand.pfx"));
    }

    // The owner shows why a bundle failed with the entries kept for a correction, and empties
    // everything once a bundle loaded.
    void testErrorAndReset()
    {
        AddCertificateDialog dialog;
        QTest::keyClicks(pathEdit(dialog), QStringLiteral("/home/me/client.p12"));
        QTest::keyClicks(passwordEdit(dialog), QStringLiteral("wrong"));
        dialog.showErrorMessage(QStringLiteral("Could not load certificate. Maybe wrong password?"));
        QCOMPARE(errorLabel(dialog)->text(), QStringLiteral("Could not load certificate. Maybe wrong password?"));
        QCOMPARE(dialog.certificatePath(), QStringLiteral("/home/me/client.p12"));
        QCOMPARE(dialog.certificatePassword(), QStringLiteral("wrong"));

        dialog.resetFields();
        QVERIFY(errorLabel(dialog)->text().isEmpty());
        QVERIFY(dialog.certificatePath().isEmpty());
        QVERIFY(dialog.certificatePassword().isEmpty());
    }
};

QTEST_MAIN(TestAddCertificateDialog)
#include "tst_addcertificatedialog.moc"
