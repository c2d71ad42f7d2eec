#pragma once

#include "mnemonicpromptprovider.h"

namespace TDC {

// The GUI program's passphrase prompt for end-to-end encryption: a modal input dialog without
// parent whose typed words stay visible. The application installs it at start.
class MnemonicPromptDialog : public MnemonicPromptProvider
{
public:
    std::optional<QString> askForMnemonic(const QString &title, const QString &label, const QString &text) override;
};

} // namespace TDC
