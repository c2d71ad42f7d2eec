#pragma once

#include "tandrelsynclib.h"

#include <QString>

#include <optional>

class QWidget;

namespace TDC {

// Asks the user for the end-to-end-encryption passphrase and for a hardware token's PIN. The sync library has no
// widgets: the program that can show a dialog installs its provider at start; without
// one nobody can be asked.
class TANDREL_SYNC_EXPORT MnemonicPromptProvider
{
public:
    virtual ~MnemonicPromptProvider();

    // Shows the prompt modally with text preset in its field (typed words stay visible);
    // no value when the user cancelled.
    virtual std::optional<QString> askForMnemonic(const QString &title, const QString &label, const QString &text) = 0;

    // Shows the PIN prompt modally over parent (may be null): password echo, an empty
    // field, kept on top of other windows; no value when the user cancelled.
    virtual std::optional<QString> askForTokenPin(QWidget *parent, const QString &title, const QString &label) = 0;
    // Shows a modal warning over parent with a single Ok button.
    virtual void showTokenPinError(QWidget *parent, const QString &title, const QString &text) = 0;

    // The installed provider, or null. The caller keeps ownership; null uninstalls.
    static MnemonicPromptProvider *instance();
    static void setInstance(MnemonicPromptProvider *provider);
};

} // namespace TDC
