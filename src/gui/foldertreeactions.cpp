/*
 * Carries out what a user does on the account page's folder list: opening, pausing, removing and
 * adding folders, editing ignore patterns and switching virtual files. A click or menu request is
 * resolved to a model row, whose kind picks the menu or the action; most actions then start again
 * from the list's current row, go from its alias to the Folder through FolderMan, and act on that.
 * Dialogs open without blocking, so callbacks that act on an existing folder look it up or test it
 * again. Changes to modes, pins and journal lists come before the folder is scheduled, so that the
 * next run finds them in place.
 */
#include "foldertreeactions.h"

#include "accountencryptionactions.h"
#include "accountsettings.h"
#include "accountstate.h"
#include "capabilities.h"
#include "common/utility.h"
#include "configfile.h"
#include "dialogstyles.h"
#include "filesystem.h"
#include "folder.h"
#include "foldercreationdialog.h"
#include "folderman.h"
#include "folderstatusdelegate.h"
#include "folderstatusmodel.h"
#include "folderstatusview.h"
#include "folderwizard.h"
#include "guiutility.h"
#include "ignorelisttablewidget.h"
#include "theme.h"
#include "wizard/tandrelwizard.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolTip>
#include <QUuid>
#include <QVBoxLayout>

namespace TDC {

FolderTreeActions::FolderTreeActions(AccountSettings &page, AccountState *accountState, FolderStatusModel *model,
                                     FolderStatusView *list, QWidget *selectiveSyncStatus,
                                     AccountEncryptionActions &encryption)
    : _page(page)
    , _accountState(accountState)
    , _model(model)
    , _list(list)
    , _selectiveSyncStatus(selectiveSyncStatus)
    , _encryption(encryption)
{
}

// Opens each collapsed top-level row, not just the current one. The sub-folders that then appear
// carry the selective-sync check boxes, which is why the menu offers this as choosing what to
// sync.
void FolderTreeActions::expandFolders()
{
    for (int row = 0; row < _model->rowCount(); ++row) {
        const QModelIndex index = _model->index(row, 0);
        if (!_list->isExpanded(index))
            _list->setExpanded(index, true);
    }
}

// Empty when the list has no current row, so callers test the alias before they look up a folder
// by it.
QString FolderTreeActions::currentFolderAlias() const
{
    const QModelIndex index = _list->selectionModel()->currentIndex();
    return index.isValid() ? index.data(FolderStatusModel::AliasRole).toString() : QString();
}

// Resolves the folder anew at each call instead of keeping a pointer, because a folder can be
// removed between two actions. Callers must expect null.
Folder *FolderTreeActions::currentFolder() const
{
    const QString alias = currentFolderAlias();
    return alias.isEmpty() ? nullptr : FolderMan::instance()->folder(alias);
}

// The position is in viewport coordinates, as indexAt() takes them. folderListClicked() also comes
// here when the options button of a row is hit. Label rows and the add-folder row get no menu.
void FolderTreeActions::showContextMenu(const QPoint &pos)
{
    const QModelIndex index = _list->indexAt(pos);
    if (!index.isValid())
        return;
    const auto kind = _model->rowKind(index);
    if (kind == FolderStatusModel::SubFolderRow) {
        openSubfolderMenu(index, pos);
        return;
    }
    if (kind == FolderStatusModel::SyncFolderRow)
        openFolderMenu(index, pos);
}

void FolderTreeActions::openFolderMenu(const QModelIndex &index, const QPoint &pos)
{
    auto *list = _list;
    // The actions below find their folder through the list's current row, so the row the menu was
    // asked for has to become current first. Without this they would act on whichever row was
    // current before.
    list->setCurrentIndex(index);
    const QString alias = index.data(FolderStatusModel::AliasRole).toString();
    const bool paused = index.data(FolderStatusModel::SyncPausedRole).toBool();
    const bool connected = index.data(FolderStatusModel::AccountConnectedRole).toBool();
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder)
        return;

    // popup() returns at once, so the menu has to outlive this method; it lives on the heap and
    // deletes itself on closing.
    auto *menu = new QMenu(list);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu, &QMenu::aboutToHide, this, [list] {
        // Moves the delegate's remembered mouse position to a point outside the rows and repaints,
        // so that no row is still drawn as hovered once the menu has gone.
        if (auto *delegate = qobject_cast<FolderStatusDelegate *>(list->itemDelegate()))
            delegate->setLastMousePos(QPoint(-1, -1));
        list->viewport()->update();
    });

    menu->addAction(tr("Open folder"), this, &FolderTreeActions::openCurrentFolder);
    menu->addAction(tr("Edit Ignored Files"), this, &FolderTreeActions::editCurrentIgnoredFiles);
    // Needs the local directory on disk, since the new folder is created inside it; the account
    // may be offline.
    menu->addAction(tr("Create new folder"), this, &FolderTreeActions::openMakeFolderDialog)
        ->setEnabled(QFileInfo::exists(folder->path()));
    // Offered only while the row is collapsed, because all it does is expand rows. Listing
    // sub-folders needs the server, hence the disabled entry without a connection.
    if (!list->isExpanded(index) && folder->supportsSelectiveSync())
        menu->addAction(tr("Choose what to sync"), this, &FolderTreeActions::expandFolders)->setEnabled(connected);
    // A paused folder gets no sync entry at all, while an offline one gets a disabled entry. The
    // wording is settled when the menu is built and does not follow a sync that starts or ends
    // while it is open.
    if (!paused) {
        menu->addAction(folder->isBusy() ? tr("Restart sync") : tr("Force sync now"), this,
                        &FolderTreeActions::forceSyncCurrentFolder)
            ->setEnabled(connected);
    }
    // One entry serves both directions, as enableCurrentFolder() flips the present state. Passing
    // false makes it ask before it stops a running sync.
    menu->addAction(paused ? tr("Resume sync") : tr("Pause sync"), this, [this] { enableCurrentFolder(false); });
    menu->addAction(tr("Remove folder sync connection"), this, &FolderTreeActions::removeCurrentFolder);

    const auto *theme = Theme::instance();
    if (folder->virtualFilesEnabled()) {
        auto *availability = menu->addMenu(tr("Availability"));
        availability->addAction(Utility::vfsPinActionText(), this, [this] {
            // Looked up when the entry is chosen, not when the menu was built, as the folder may
            // be gone by then.
            if (auto *f = currentFolder()) {
                f->setRootPinState(PinState::AlwaysLocal);
                f->scheduleThisFolderSoon();
            }
        })->setEnabled(!theme->enforceVirtualFilesSyncFolder());
        availability->addAction(Utility::vfsFreeUpSpaceActionText(), this,
                                [this] { setCurrentFolderAvailability(PinState::OnlineOnly); });
        AccountSettings::styleMenu(availability);
        menu->addAction(tr("Disable virtual file support …"), this, &FolderTreeActions::disableVfsCurrentFolder)
            ->setEnabled(!theme->enforceVirtualFilesSyncFolder());
    }
    // Enabling is offered only if the theme allows and shows the option, the folder does not use
    // virtual files yet, and the best mode works at the folder's path. A mode other than
    // WindowsCfApi also needs the experimental options switched on in the configuration.
    const auto mode = bestAvailableVfsMode();
    if (!theme->disableVirtualFilesSyncFolder() && theme->showVirtualFilesOption() && !folder->virtualFilesEnabled()
        && mode != Vfs::Off && Vfs::checkAvailability(folder->path(), mode)
        && (mode == Vfs::WindowsCfApi || ConfigFile().showExperimentalOptions())) {
        const QString experimental = mode == Vfs::WindowsCfApi ? QString() : tr("(experimental)");
        // The entry stays visible but disabled for a folder that is the root of a drive partition,
        // such as D:\.
        menu->addAction(tr("Enable virtual file support %1 …").arg(experimental), this,
                        &FolderTreeActions::enableVfsCurrentFolder)
            ->setEnabled(!Utility::isPathWindowsDrivePartitionRoot(folder->path()));
    }

    AccountSettings::styleMenu(menu);
    menu->popup(list->mapToGlobal(pos));
}

// Builds the menu on the stack and blocks in exec() until it closes, unlike openFolderMenu(). The
// record pointer is therefore used only while the menu is being built; the actions capture names.
void FolderTreeActions::openSubfolderMenu(const QModelIndex &idx, const QPoint &point)
{
    Q_UNUSED(point)
    QMenu menu;
    const auto *record = _model->recordForIndex(idx);
    if (!record)
        return;
    const QString localPath = idx.data(FolderStatusModel::LocalPathRole).toString();
    const bool exists = QFileInfo::exists(localPath);
    // The menu blocks while the model may relist and drop the record: every action looks the
    // folder and the record up again by what names them.
    const QString alias = record->_folder ? record->_folder->alias() : QString();
    const QString path = record->_path;
    // Finds the record again from the folder's alias and the relative path, for example
    // "Photos/2020/". Null once the folder is gone, so callers must test the result.
    const auto lookUp = [this, alias, path]() -> FolderStatusModel::SubFolderInfo * {
        Folder *folder = FolderMan::instance()->folder(alias);
        if (!folder)
            return nullptr;
        return _model->recordForIndex(_model->indexForPath(folder, path));
    };

    menu.addAction(tr("Open folder"), this, &FolderTreeActions::openCurrentLocalSubFolder)->setEnabled(exists);
    const QModelIndex parent = idx.parent();
    // Encrypting is offered only for a plain, non-external folder directly below a sync folder:
    // its parent row exists and has no parent itself. "Photos/" can qualify, "Photos/2020/"
    // cannot. An encrypted ancestor rules it out as well.
    if (_accountState->account()->capabilities().clientSideEncryptionAvailable() && !record->_encrypted
        && !_model->hasEncryptedAncestor(idx) && !record->_external && parent.isValid() && !parent.parent().isValid()) {
        menu.addAction(tr("Encrypt"), this, [this, lookUp] {
            if (auto *current = lookUp())
                _encryption.markSubfolderEncrypted(current);
        });
    }
    menu.addAction(tr("Edit Ignored Files"), this, &FolderTreeActions::editCurrentLocalIgnoredFiles);
    menu.addAction(tr("Create new folder"), this, &FolderTreeActions::openMakeFolderDialog)->setEnabled(exists);

    if (record->_folder && record->_folder->virtualFilesEnabled()) {
        auto *availability = menu.addMenu(tr("Availability"));
        // Record paths end in "/", the name for the journal lookup and the pin does not:
        // "Photos/2020/" becomes "Photos/2020".
        const QString mangled = path.chopped(1);
        SyncJournalFileRecord fileRecord;
        if (!record->_folder->journalDb()->getFileRecordByE2eMangledName(mangled, &fileRecord))
            qCWarning(QLoggingCategory("cirrane.gui.folder.model"))
                << "Could not get file record by E2E Mangled Name from local DB" << mangled;
        // If the journal has a record under this name, the pin goes to that record's own path;
        // otherwise the name itself serves as the path.
        const QString pinPath = fileRecord.isValid() ? fileRecord.path() : mangled;
        // Captures the alias rather than the Folder pointer, so a folder removed while the menu is
        // open makes the action do nothing.
        const auto setAvailability = [this, alias, pinPath](PinState state) {
            if (Folder *folder = FolderMan::instance()->folder(alias))
                setSubFolderAvailability(folder, pinPath, state);
        };
        availability->addAction(Utility::vfsPinActionText(), this,
                                [setAvailability] { setAvailability(PinState::AlwaysLocal); });
        availability->addAction(Utility::vfsFreeUpSpaceActionText(), this,
                                [setAvailability] { setAvailability(PinState::OnlineOnly); });
        AccountSettings::styleMenu(availability);
    }
    AccountSettings::styleMenu(&menu);
    menu.exec(QCursor::pos());
}

// The row's kind is settled first, then the spot within the row. The options button is tested
// before the message area, and that before the plain toggle, so one click has one effect.
void FolderTreeActions::folderListClicked(const QModelIndex &indx)
{
    if (indx.data(FolderStatusModel::AddFolderRole).toBool()) {
        // A disabled add-folder row still answers a click by showing its tooltip text at the
        // cursor, which a user would otherwise have to hover for.
        if (_model->flags(indx).testFlag(Qt::ItemIsEnabled))
            addFolder();
        else
            QToolTip::showText(QCursor::pos(), indx.data(Qt::ToolTipRole).toString(), &_page);
        return;
    }
    if (_model->rowKind(indx) != FolderStatusModel::SyncFolderRow)
        return;
    // The clicked signal carries only the index, so the spot comes from the cursor. It is mapped
    // to the viewport, where visualRect() gives its rectangles too.
    const QPoint pos = _list->viewport()->mapFromGlobal(QCursor::pos());
    const QRect rect = _list->visualRect(indx);
    // The layout direction is passed along because the button's place in the row depends on it.
    if (FolderStatusDelegate::moreOptionsButtonRect(rect, _page.layoutDirection()).contains(pos)) {
        showContextMenu(pos);
    } else if (FolderStatusDelegate::messagesAreaRect(rect).contains(pos)) {
        // Rows expand and collapse by click only while the account is connected, since their
        // children are listed from the server.
        emit _page.showIssuesList(_accountState);
    } else if (_accountState && _accountState->state() == AccountState::Connected) {
        _list->setExpanded(indx, !_list->isExpanded(indx));
    }
}

void FolderTreeActions::openCurrentFolder()
{
    const QString alias = currentFolderAlias();
    if (!alias.isEmpty())
        emit _page.openFolderAlias(alias);
}

void FolderTreeActions::openCurrentLocalSubFolder()
{
    const QModelIndex index = _list->selectionModel()->currentIndex();
    // The current row may have changed kind or vanished since the menu was built, so it is checked
    // again here.
    if (!index.isValid() || _model->rowKind(index) != FolderStatusModel::SubFolderRow)
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(index.data(FolderStatusModel::LocalPathRole).toString()));
}

void FolderTreeActions::editCurrentIgnoredFiles()
{
    if (Folder *folder = currentFolder())
        openIgnoredFilesDialog(folder->path());
}

void FolderTreeActions::editCurrentLocalIgnoredFiles()
{
    const QModelIndex index = _list->selectionModel()->currentIndex();
    if (!index.isValid() || _model->rowKind(index) != FolderStatusModel::SubFolderRow)
        return;
    openIgnoredFilesDialog(index.data(FolderStatusModel::LocalPathRole).toString());
}

// Edits the .sync-exclude.lst of one directory. The file name is appended as it is, so the path
// passed in has to end in "/".
void FolderTreeActions::openIgnoredFilesDialog(const QString &absFolderPath)
{
    const QString ignoreFile = absFolderPath + QStringLiteral(".sync-exclude.lst");
    // Has no parent and is not waited for: open() returns at once and the dialog deletes itself
    // when closed.
    auto *dialog = new QDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    auto *table = new IgnoreListTableWidget(dialog);
    table->setFont(QFont(QStringLiteral("Segoe UI")));
    table->loadPatternFile(ignoreFile, false);
    layout->addWidget(table);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->layout()->setSpacing(16);
    buttons->setContentsMargins(0, 0, 11, 10);
    AccountSettings::setPrimary(buttons->button(QDialogButtonBox::Ok));
    for (auto *button : buttons->buttons())
        button->setMinimumSize(80, 40);
    layout->addWidget(buttons);
    dialog->setPalette(AccountSettings::pagePalette());
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Either button closes the dialog, but only the one with the accept role writes the patterns
    // first. Cancel thus leaves the file as it was.
    connect(buttons, &QDialogButtonBox::clicked, dialog, [=](QAbstractButton *button) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
            table->slotWriteIgnoreFile(ignoreFile);
        dialog->close();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QWidget::close);
    dialog->open();
}

// Works for both kinds of folder row: a sub-folder takes its directory from the model's local
// path, a sync folder from the Folder object.
void FolderTreeActions::openMakeFolderDialog()
{
    const QModelIndex index = _list->selectionModel()->currentIndex();
    if (!index.isValid()) {
        qCWarning(lcAccountSettings) << "Selection model current folder index is not valid.";
        return;
    }
    QString destination;
    switch (_model->rowKind(index)) {
    case FolderStatusModel::SubFolderRow:
        destination = index.data(FolderStatusModel::LocalPathRole).toString();
        break;
    case FolderStatusModel::SyncFolderRow:
        if (const auto *record = _model->recordForIndex(index); record && record->_folder)
            destination = record->_folder->path();
        break;
    // Label rows and the add-folder row stand for no directory.
    default:
        return;
    }
    // The creation dialog gets the path without its final slash: "/home/me/Sync/" becomes
    // "/home/me/Sync". A bare "/" ends up empty and is turned away just below, like a row that
    // gave no path.
    if (destination.endsWith(QLatin1Char('/')))
        destination.chop(1);
    if (destination.isEmpty())
        return;
    auto *dialog = new FolderCreationDialog(destination, &_page);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// Flips the folder between paused and running, despite the name. With terminate false, a running
// sync brings up a question first, and a Yes calls this method again with true. That second pass
// skips the question, stops the sync and then sets the pause. A paused or idle folder is switched
// in the first pass.
void FolderTreeActions::enableCurrentFolder(bool terminate)
{
    const QString alias = currentFolderAlias();
    if (alias.isEmpty())
        return;
    qCInfo(lcAccountSettings) << "Application: enable folder with alias " << alias;
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder)
        return;
    const bool paused = folder->syncPaused();
    if (!paused && !terminate && folder->isBusy()) {
        auto *box = new QMessageBox(QMessageBox::Question, tr("Sync Running"),
                                    tr("The syncing operation is running.<br/>Do you want to terminate it?"),
                                    QMessageBox::Yes | QMessageBox::No, &_page);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setDefaultButton(QMessageBox::Yes);
        AccountSettings::setPrimary(box->button(QMessageBox::Yes));
        if (auto *row = box->findChild<QHBoxLayout *>())
            row->setSpacing(8);
        box->setStyleSheet(QStringLiteral("QMessageBox QLabel { %1; }").arg(DialogStyles::labelFontStyleSheet()));
        connect(box, &QMessageBox::accepted, this, [this] { enableCurrentFolder(true); });
        box->open();
        return;
    }
    // Asks for busy again, as the sync may have ended by itself while the question was open.
    if (folder->isBusy() && terminate)
        folder->slotTerminateSync();
    folder->setSyncPaused(!paused);
    // Refreshes the row, so that it shows the new state at once.
    _model->slotUpdateFolderState(folder);
}

void FolderTreeActions::forceSyncCurrentFolder()
{
    if (Folder *folder = currentFolder())
        FolderMan::instance()->forceSyncForFolder(folder);
}

void FolderTreeActions::scheduleCurrentFolder()
{
    if (Folder *folder = currentFolder())
        FolderMan::instance()->scheduleFolder(folder);
}

// Clears the remembered errors and marks the journal for a full look at the server before
// scheduling, so that the scheduled run already retries failed items and does not rely on what the
// journal knows of the server.
void FolderTreeActions::scheduleCurrentFolderForceRemoteDiscovery()
{
    if (Folder *folder = currentFolder()) {
        folder->slotWipeErrorBlacklist();
        folder->journalDb()->forceRemoteDiscoveryNextSync();
        FolderMan::instance()->scheduleFolder(folder);
    }
}

void FolderTreeActions::removeCurrentFolder()
{
    Folder *folder = currentFolder();
    const QModelIndex index = _list->selectionModel()->currentIndex();
    if (!index.isValid() || !folder)
        return;
    // The callback keeps this alias instead of the folder pointer, which might dangle by the time
    // the box is answered.
    const QString alias = folder->alias();
    qCInfo(lcAccountSettings) << "Remove Folder alias " << alias;

    auto *box = new QMessageBox(QMessageBox::Question, tr("Confirm Folder Sync Connection Removal"),
                                tr("<p>Do you really want to stop syncing the folder <i>%1</i>?</p>"
                                   "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
                                    .arg(folder->shortGuiLocalPath()),
                                QMessageBox::NoButton, &_page);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setStyleSheet(QStringLiteral("QMessageBox QLabel { %1; } QDialog { background-color: %2; }")
                           .arg(DialogStyles::labelFontStyleSheet(), DialogStyles::backgroundColor()));
    auto *removeButton = box->addButton(tr("Remove Folder Sync Connection"), QMessageBox::YesRole);
    AccountSettings::setPrimary(removeButton);
    box->addButton(tr("Cancel"), QMessageBox::NoRole);
    // finished arrives for whichever way the box closes, so the clicked button decides. Anything
    // but the remove button, Escape included, leaves the folder alone.
    connect(box, &QMessageBox::finished, this, [this, box, removeButton, alias] {
        if (box->clickedButton() != removeButton)
            return;
        // The folder may have gone, and rows may have moved, while the box was open.
        Folder *folder = FolderMan::instance()->folder(alias);
        if (!folder)
            return;
        FolderMan::instance()->removeFolder(folder);
        for (int row = 0; row < _model->rowCount(); ++row) {
            if (_model->index(row, 0).data(FolderStatusModel::AliasRole).toString() == alias) {
                _model->removeRow(row);
                break;
            }
        }
        emit _page.folderChanged();
    });
    box->open();
}

// Virtual files and availability

void FolderTreeActions::switchVfsWhenIdle(Folder *f, const std::function<void(Folder *)> &switchSteps)
{
    FolderMan::instance()->navigationPaneHelper().scheduleUpdateCloudStorageRegistry();
    // The callback has to cut its own connection, but that handle exists only after the callback
    // has been passed to connect(). The shared pointer lets it be filled in afterwards. For an
    // idle folder it stays empty and there is nothing to cut.
    auto connection = std::make_shared<QMetaObject::Connection>();
    // A folder removed while its sync was being stopped is not switched.
    const QPointer<Folder> guarded(f);
    const auto run = [connection, guarded, switchSteps] {
        // Makes the switch a one-time step. Left connected, it would run again after every later
        // sync of the folder.
        if (*connection)
            QObject::disconnect(*connection);
        if (guarded)
            switchSteps(guarded);
    };
    // The mode must not change under a running sync. A busy folder is stopped and switched when it
    // reports the end; an idle one is switched right here.
    if (f->isBusy()) {
        *connection = connect(f, &Folder::syncFinished, this, run);
        // Both the connection and the pending mark come before the stop request. Should the sync
        // end within that call, the switch steps still run, and their clearing of the mark is not
        // overwritten afterwards.
        f->setVfsSwitchPending(true);
        f->slotTerminateSync();
        // Lays the rows out again while the switch is pending; the switch steps do so once more
        // when they are done.
        _list->doItemsLayout();
    } else {
        run();
    }
}

void FolderTreeActions::enableVfsCurrentFolder()
{
    // The answer arrives through a callback, by which time the folder may have been deleted; the
    // guarded pointer is then null and nothing is switched.
    const QPointer<Folder> f = currentFolder();
    if (!f)
        return;
    TandrelWizard::confirmVirtualFilesChoice(&_page, [this, f](bool enable) {
        if (enable && f)
            switchVfsWhenIdle(f, [this](Folder *folder) { enableVfs(folder); });
    });
}

// Turns selective sync's exclusions into online-only pins. The old black list is read before it is
// cleared, and the pins are set after the switch, when the folder's virtual file support is on.
// Runs only through switchVfsWhenIdle(), so no sync is under way.
void FolderTreeActions::enableVfs(Folder *f)
{
    qCInfo(lcAccountSettings) << "Enabling vfs support for folder" << f->path();
    auto *journal = f->journalDb();
    bool ok = false;
    const QStringList oldBlackList = journal->getSelectiveSyncList(SyncJournalDb::BlackList, &ok);
    journal->setSelectiveSyncList(SyncJournalDb::BlackList, {});
    f->setVirtualFilesEnabled(true);
    f->setVfsSwitchPending(false);
    f->setRootPinState(PinState::Unspecified);
    for (const auto &entry : oldBlackList) {
        // A formerly excluded path has to be looked up on the server again, or its contents would
        // not turn up in the next sync.
        journal->schedulePathForRemoteDiscovery(entry);
        // Entries are relative to the folder and end in "/"; pins are set without it.
        const QString path = entry.endsWith(QLatin1Char('/')) ? entry.chopped(1) : entry;
        // "Photos/2020/" is pinned as "Photos/2020", and only if it exists locally. A pin that
        // fails is logged and the other entries still get their turn.
        if (FileSystem::fileExists(f->filePath(path)) && !f->vfs()->setPinState(path, PinState::OnlineOnly))
            qCWarning(lcAccountSettings) << "Could not set pin state of" << entry << "to online only";
    }
    // Local files are all looked at again in the next run, as what the journal holds was gathered
    // in the other mode.
    f->slotNextSyncFullLocalDiscovery();
    FolderMan::instance()->scheduleFolder(f);
    _list->doItemsLayout();
    // The selective-sync notice has no use now that the black list is empty and virtual files take
    // over.
    _selectiveSyncStatus->setVisible(false);
}

void FolderTreeActions::disableVfsCurrentFolder()
{
    const QPointer<Folder> f = currentFolder();
    if (!f)
        return;
    auto *box = new QMessageBox(QMessageBox::Question, tr("Disable virtual file support?"),
                                tr("This action will disable virtual file support. As a consequence contents of "
                                   "folders that are currently marked as \"available online only\" will be "
                                   "downloaded.\n\nThe only advantage of disabling virtual file support is that the "
                                   "selective sync feature will become available again.\n\nThis action will abort "
                                   "any currently running synchronization."),
                                QMessageBox::NoButton);
    box->setStyleSheet(QStringLiteral("QMessageBox QLabel { %1 background-color: %2; }")
                           .arg(DialogStyles::labelFontStyleSheet(), DialogStyles::backgroundColor()));
    auto *disable = box->addButton(tr("Disable support"), QMessageBox::AcceptRole);
    AccountSettings::setPrimary(disable);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // The box is the callback's context, so the connection goes with it. The box does not delete
    // itself on closing, hence the deleteLater() on each outcome, before the answer is looked at.
    connect(box, &QMessageBox::finished, box, [this, box, disable, f] {
        box->deleteLater();
        if (box->clickedButton() != disable || !f)
            return;
        switchVfsWhenIdle(f, [this](Folder *folder) { disableVfs(folder); });
    });
    box->open();
}

// The reverse of enableVfs(): the root is pinned as always local so that online-only contents are
// downloaded, and the black list starts empty, with nothing excluded until the user chooses. The
// order matters only in that scheduling comes last.
void FolderTreeActions::disableVfs(Folder *f)
{
    qCInfo(lcAccountSettings) << "Disabling vfs support for folder" << f->path();
    f->setVirtualFilesEnabled(false);
    f->setVfsSwitchPending(false);
    f->setRootPinState(PinState::AlwaysLocal);
    f->journalDb()->setSelectiveSyncList(SyncJournalDb::BlackList, {});
    f->slotNextSyncFullLocalDiscovery();
    FolderMan::instance()->scheduleFolder(f);
    _list->doItemsLayout();
}

// Pins the root of the whole folder, and then schedules it soon so that the choice takes effect
// without waiting for another reason to sync.
void FolderTreeActions::setCurrentFolderAvailability(PinState state)
{
    if (state != PinState::OnlineOnly && state != PinState::AlwaysLocal)
        qCritical("ASSERT: \"%s\" in file %s, line %d", "state == PinState::OnlineOnly || state == PinState::AlwaysLocal",
                  __FILE__, __LINE__);
    if (Folder *folder = currentFolder()) {
        folder->setRootPinState(state);
        folder->scheduleThisFolderSoon();
    }
}

// The path is relative to the folder and has no final slash. A pin that could not be set is
// logged, and the sync is still scheduled, with this path marked for a fresh local look
// beforehand.
void FolderTreeActions::setSubFolderAvailability(Folder *folder, const QString &path, PinState state)
{
    if (!folder->vfs()->setPinState(path, state))
        qCWarning(lcAccountSettings) << "Could not set pin state of" << path << "to" << state;
    folder->schedulePathForLocalDiscovery(path);
    folder->scheduleThisFolderSoon();
}

// Adding a folder sync

void FolderTreeActions::addFolder()
{
    // Syncing rests while the wizard is open. A cancel turns it on again, and
    // folderWizardAccepted() does so just before it adds the folder.
    FolderMan::instance()->setSyncEnabled(false);
    auto *wizard = new FolderWizard(_accountState->account(), &_page);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    connect(wizard, &QDialog::accepted, this, [this, wizard] { folderWizardAccepted(*wizard); });
    connect(wizard, &QDialog::rejected, this, &FolderTreeActions::folderWizardRejected);
    wizard->open();
}

void FolderTreeActions::folderWizardRejected()
{
    qCInfo(lcAccountSettings) << "Folder wizard cancelled";
    FolderMan::instance()->setSyncEnabled(true);
}

// Turns the wizard's fields and properties into a folder definition, makes sure the local
// directory exists, then registers the folder and fills its journal. The wizard is only read,
// during its accepted signal.
void FolderTreeActions::folderWizardAccepted(const FolderWizard &wizard)
{
    qCInfo(lcAccountSettings) << "Folder wizard completed";
    auto *folderMan = FolderMan::instance();

    FolderDefinition definition;
    definition.localPath = FolderDefinition::normalisedLocalPath(wizard.field(QStringLiteral("sourceFolder")).toString());
    definition.targetPath = FolderDefinition::normalisedTargetPath(wizard.property("targetPath").toString());
    if (wizard.property("useVirtualFiles").toBool())
        definition.virtualFilesMode = bestAvailableVfsMode();

    if (!QDir(definition.localPath).exists()) {
        qCInfo(lcAccountSettings) << "Creating folder" << definition.localPath;
        // mkpath() also creates missing parent directories. If it fails, the user is told and no
        // folder is added.
        if (!QDir().mkpath(definition.localPath)) {
            QMessageBox::warning(&_page, tr("Folder creation failed"),
                                 tr("<p>Could not create local folder <i>%1</i>.</p>")
                                     .arg(Utility::escape(QDir::toNativeSeparators(definition.localPath))));
            return;
        }
    }
    // Done only now that the directory is known to exist.
    Utility::setupFavLink(definition.localPath);
    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
    if (folderMan->navigationPaneHelper().showInExplorerNavigationPane())
        definition.navigationPaneClsid = QUuid::createUuid();
    const QStringList blackList = wizard.property("selectiveSyncBlackList").toStringList();

    folderMan->setSyncEnabled(true);
    // Null means that no folder was set up; there is then no journal to write to and nothing to
    // announce.
    Folder *f = folderMan->addFolder(_accountState, definition);
    if (!f)
        return;
    // Asking for virtual files is not enough, since the best mode on this system can still be Off.
    // Only with a real mode does the root become online only.
    if (definition.virtualFilesMode != Vfs::Off && wizard.property("useVirtualFiles").toBool())
        f->setRootPinState(PinState::OnlineOnly);
    // The lists have to be in the journal before anything is scheduled; otherwise the first sync
    // could download folders that were deselected in the wizard.
    f->journalDb()->setSelectiveSyncList(SyncJournalDb::BlackList, blackList);
    // "/" is the path of the sync folder itself, so this one entry covers the whole tree.
    f->journalDb()->setSelectiveSyncList(SyncJournalDb::WhiteList, { QStringLiteral("/") });
    folderMan->scheduleAllFolders();
    emit _page.folderChanged();
}

} // namespace TDC
