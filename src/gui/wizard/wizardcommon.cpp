#include "wizardcommon.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QStandardPaths>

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

namespace {
    QStringList pathComponents(const QString &path)
    {
        return QDir::toNativeSeparators(path).split(QDir::separator(), Qt::SkipEmptyParts);
    }
} // namespace

bool localSyncPathAllowed(const QString &path)
{
    const QString protectedFolder
        = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/../.."))
              .absolutePath();
    const QStringList guarded = pathComponents(protectedFolder);
    const QStringList wanted = pathComponents(path);
    const auto common = std::min(guarded.size(), wanted.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (guarded.at(i) != wanted.at(i)) {
            return true;
        }
    }
    return false;
}

QString forbiddenLocalSyncPathText(const QString &path)
{
    return QCoreApplication::translate(
        "QObject", "The directory %1 cannot be part of your sync directory. Please choose another folder.")
        .arg(QDir::toNativeSeparators(path));
}

} // namespace TDC
