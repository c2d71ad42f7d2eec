#pragma once

#include <QLoggingCategory>
#include <QString>

class QLabel;

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcWizard)

// Styles label as a wizard error label (word wrap, keeps its room while hidden) and hides it.
void initErrorLabel(QLabel *errorLabel);

// False when path and the folder two levels above the program's data folder lie one inside the
// other (or are the same), and for an empty path: a sync folder must not hold the program's data.
bool localSyncPathAllowed(const QString &path);
// The message for a path that localSyncPathAllowed refuses.
QString forbiddenLocalSyncPathText(const QString &path);

} // namespace TDC
