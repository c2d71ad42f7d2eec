#pragma once

#include "mnemonicpromptprovider.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

namespace TDC::Test {

// Answers the passphrase and token PIN prompts from scripts (no value cancels) and
// records what was shown; installed while it lives.
class ScriptedPrompt : public MnemonicPromptProvider
{
public:
    QList<std::optional<QString>> answers; // passphrase prompt
    QStringList presets;
    QStringList labels;
    QString title;

    QList<std::optional<QString>> pins; // token PIN prompt; runs out as cancelled
    QStringList pinTitles;
    QStringList pinLabels;
    QStringList errorTitles;
    QStringList errorTexts;
    std::function<void()> onPinAsked; // runs while the PIN prompt is open

    ScriptedPrompt() { setInstance(this); }
    ~ScriptedPrompt() override { setInstance(nullptr); }

    std::optional<QString> askForMnemonic(const QString &promptTitle, const QString &label, const QString &text) override
    {
        title = promptTitle;
        labels.append(label);
        presets.append(text);
        return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    }

    std::optional<QString> askForTokenPin(QWidget *, const QString &promptTitle, const QString &label) override
    {
        pinTitles.append(promptTitle);
        pinLabels.append(label);
        if (onPinAsked) {
            onPinAsked();
        }
        return pins.isEmpty() ? std::nullopt : pins.takeFirst();
    }

    void showTokenPinError(QWidget *, const QString &errorTitle, const QString &text) override
    {
        errorTitles.append(errorTitle);
        errorTexts.append(text);
    }
};

} // namespace TDC::Test
