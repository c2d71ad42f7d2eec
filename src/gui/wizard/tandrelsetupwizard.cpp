#include "tandrelsetupwizard.h"

#include <QDialog>
#include <QLoggingCategory>
#include <QMetaMethod>

namespace TDC {

Q_LOGGING_CATEGORY(lcWizard, "cirrane.gui.wizard", QtInfoMsg)

void TandrelSetupWizard::runWizard(QObject *receiver, const char *slot, QWidget *parent)
{
    Q_UNUSED(parent)
    qCWarning(lcWizard) << "The account set-up wizard is not built yet; it completes as cancelled";
    // slot comes from SLOT(): a type code, then the signature
    const auto name = QMetaObject::normalizedSignature(slot + 1);
    const auto method = receiver->metaObject()->method(receiver->metaObject()->indexOfSlot(name.constData()));
    if (!method.isValid() || !method.invoke(receiver, Qt::QueuedConnection, Q_ARG(int, QDialog::Rejected))) {
        qCWarning(lcWizard) << "Cannot report the wizard's result to" << name;
    }
}

} // namespace TDC
