#include "mnemonicpromptdialog.h"

#include <QInputDialog>

namespace TDC {

std::optional<QString> MnemonicPromptDialog::askForMnemonic(const QString &title, const QString &label,
                                                            const QString &text)
{
    QInputDialog dialog;
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextEchoMode(QLineEdit::Normal);
    dialog.setTextValue(text);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.textValue();
}

} // namespace TDC
