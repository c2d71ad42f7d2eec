#pragma once

#include <QObject>

class QWidget;

namespace TDC {

// The account set-up wizard. Not built yet: running it says so and completes at once as
// cancelled.
class TandrelSetupWizard : public QObject
{
    Q_OBJECT
public:
    // Calls receiver's slot (signature "slotName(int)") with the wizard's dialog result.
    static void runWizard(QObject *receiver, const char *slot, QWidget *parent = nullptr);
};

} // namespace TDC
