#pragma once

#include "mnemonicpromptprovider.h"

namespace TDC {

// The GUI program's prompts for end-to-end encryption: the passphrase in a modal input dialog
// without parent whose typed words stay visible, a hardware token's PIN hidden as it is typed,
// and the warning after a refused PIN. The application installs it at start.
class MnemonicPromptDialog : public MnemonicPromptProvider
{
public:
    std::optional<QString> askForMnemonic(const QString &title, const QString &label, const QString &text) override;
    std::optional<QString> askForTokenPin(QWidget *parent, const QString &title, const QString &label) override;
    void showTokenPinError(QWidget *parent, const QString &title, const QString &text) override;
};

} // namespace TDC
