#include "wizardcommon.h"

#include <QLabel>

namespace TDC {

void initErrorLabel(QLabel *errorLabel)
{
    errorLabel->setStyleSheet(QStringLiteral("border: 1px solid #eed3d7; border-radius: 5px; padding: 3px; "
                                             "background-color: #f2dede; color: #b94a48;"));
    errorLabel->setWordWrap(true);
    QSizePolicy policy = errorLabel->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    errorLabel->setSizePolicy(policy);
    errorLabel->setVisible(false);
}

} // namespace TDC
