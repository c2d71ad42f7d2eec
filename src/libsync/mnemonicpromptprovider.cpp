/*
 * Keeps one plain pointer to the provider installed last and hands it out; it is null until one is
 * set.
 */
#include "mnemonicpromptprovider.h"

namespace TDC {

namespace {
    MnemonicPromptProvider *installedProvider = nullptr;
}

MnemonicPromptProvider::~MnemonicPromptProvider() = default;

MnemonicPromptProvider *MnemonicPromptProvider::instance()
{
    return installedProvider;
}

void MnemonicPromptProvider::setInstance(MnemonicPromptProvider *provider)
{
    installedProvider = provider;
}

} // namespace TDC
