#pragma once

#include <QObject>

namespace TDC {

class FolderMan;

// Writes the file manager's navigation-pane entries of the sync folders. There are no such
// entries on this system yet: the entries are reported off and nothing is written.
class NavigationPaneHelper : public QObject
{
    Q_OBJECT
public:
    explicit NavigationPaneHelper(FolderMan *folderMan);

    bool showInExplorerNavigationPane() const { return false; }
    // Asks for the entries to be rewritten; there are none to write.
    void scheduleUpdateCloudStorageRegistry();

private:
    FolderMan *_folderMan;
};

} // namespace TDC
