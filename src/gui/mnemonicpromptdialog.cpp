#include "mnemonicpromptdialog.h"

#include <QInputDialog>
#include <QMessageBox>

namespace TDC {

namespace {
std::optional<QString> askForText(QWidget *parent, const QString &title, const QString &label,
                                  QLineEdit::EchoMode echoMode, const QString &text, Qt::WindowFlags flags = {})
{
    QInputDialog dialog(parent, flags);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextEchoMode(echoMode);
    dialog.setTextValue(text);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.textValue();
}
} // namespace

std::optional<QString> MnemonicPromptDialog::askForMnemonic(const QString &title, const QString &label,
                                                            const QString &text)
{
    return askForText(nullptr, title, label, QLineEdit::Normal, text);
}

std::optional<QString> MnemonicPromptDialog::askForTokenPin(QWidget *parent, const QString &title, const QString &label)
{
    return askForText(parent, title, label, QLineEdit::Password, QString(), Qt::Dialog | Qt::WindowStaysOnTopHint);
}

void MnemonicPromptDialog::showTokenPinError(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::warning(parent, title, text, QMessageBox::Ok);
}

} // namespace TDC
