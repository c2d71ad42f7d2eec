#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace TDC {

class FolderMan;

// Writes one file-manager navigation-pane entry per synced folder into the user's part of the
// registry while the option "showInExplorerNavigationPane" is on, and removes the entries of
// this program that no folder uses any more. Each folder's entry is named by the CLSID in its
// definition. Updates are coalesced: a burst of requests causes one rewrite 500 ms after its
// first request.
class NavigationPaneHelper : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds updateDelay {500};

    explicit NavigationPaneHelper(FolderMan *folderMan);

    bool showInExplorerNavigationPane() const { return _showInExplorerNavigationPane; }
    // Gives every folder a new CLSID (on) or none (off) and schedules an update; nothing when
    // the option already has this value.
    void setShowInExplorerNavigationPane(bool show);
    void scheduleUpdateCloudStorageRegistry();

public slots:
    void updateCloudStorageRegistry();

private:
    void assignClsids();

    FolderMan *_folderMan;
    bool _showInExplorerNavigationPane;
    QTimer _updateCloudStorageRegistryTimer;
};

} // namespace TDC
