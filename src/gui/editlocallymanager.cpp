#include "editlocallymanager.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcEditLocallyManager, "cirrane.gui.editlocallymanager", QtInfoMsg)

EditLocallyManager *EditLocallyManager::instance()
{
    static EditLocallyManager manager;
    return &manager;
}

EditLocallyManager::EditLocallyManager(QObject *parent)
    : QObject(parent)
{
}

void EditLocallyManager::handleRequest(const QUrl &url)
{
    qCWarning(lcEditLocallyManager) << "Editing locally is not available yet; not opening"
                                    << url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
}

} // namespace TDC
