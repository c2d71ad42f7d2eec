#pragma once

#include <QWizard>

#include <functional>

namespace TDC {

// The account set-up wizard's window. Only its question about virtual files is here so far; the
// pages come with the account set-up.
class TandrelWizard : public QWizard
{
    Q_OBJECT
public:
    // Asks whether to use virtual files in the best available mode. The Cloud Files mode needs
    // no question: callback gets true at once. The suffix mode is experimental: a window-modal
    // box on receiver asks, and callback gets true only for "Enable experimental placeholder
    // mode", false for any other way the box closes. Other modes call nothing.
    static void confirmVirtualFilesChoice(QWidget *receiver, const std::function<void(bool)> &callback);
};

} // namespace TDC
