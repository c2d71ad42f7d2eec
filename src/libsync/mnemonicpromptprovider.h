#pragma once

#include "tandrelsynclib.h"

#include <QString>

#include <optional>

namespace TDC {

// Asks the user for the end-to-end-encryption passphrase. The sync library has no
// widgets: the program that can show a dialog installs its provider at start; without
// one nobody can be asked.
class TANDREL_SYNC_EXPORT MnemonicPromptProvider
{
public:
    virtual ~MnemonicPromptProvider();

    // Shows the prompt modally with text preset in its field (typed words stay visible);
    // no value when the user cancelled.
    virtual std::optional<QString> askForMnemonic(const QString &title, const QString &label, const QString &text) = 0;

    // The installed provider, or null. The caller keeps ownership; null uninstalls.
    static MnemonicPromptProvider *instance();
    static void setInstance(MnemonicPromptProvider *provider);
};

} // namespace TDC
