#include "navigationpanehelper.h"

#include "folderman.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcNavPane, "cirrane.gui.folder.navigationpane", QtInfoMsg)

NavigationPaneHelper::NavigationPaneHelper(FolderMan *folderMan)
    : _folderMan(folderMan)
{
}

void NavigationPaneHelper::scheduleUpdateCloudStorageRegistry()
{
    qCDebug(lcNavPane) << "Navigation-pane entries are not written on this system;" << _folderMan->map().size()
                       << "folders keep none";
}

} // namespace TDC
