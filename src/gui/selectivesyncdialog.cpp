#include "selectivesyncdialog.h"

#include "account.h"
#include "buttonstyle.h"
#include "configfile.h"
#include "davnamespaces.h"
#include "dialogstyles.h"
#include "folderman.h"
#include "networkjobs.h"
#include "theme.h"
#include "utility.h"
#include "wizardcommon.h"

#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QLabel>
#include <QNetworkReply>
#include <QPushButton>
#include <QScopeGuard>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace TDC {

namespace {
    QString decodedDavPath(const AccountPtr &account)
    {
        return account->davUrl().path(QUrl::FullyDecoded);
    }

    QString bodyFont(const char *weight, const QString &color)
    {
        return DialogStyles::fontStyleSheet(DialogStyles::fontPixelSize(), QString::fromLatin1(weight), color);
    }

    void setSizeColumn(QTreeWidgetItem *item, qint64 size)
    {
        if (size >= 0) {
            item->setText(1, Utility::octetsToString(size));
            item->setData(1, Qt::UserRole, size);
        }
    }
} // namespace

SelectiveSyncWidget::SelectiveSyncWidget(AccountPtr account, QWidget *parent)
    : QWidget(parent)
    , _account(std::move(account))
    , _folderTree(new QTreeWidget(this))
{
    _loadingLabel = new QLabel(tr("Loading …"), _folderTree);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 2, 1, 1);
    auto *header = new QLabel(tr("Deselect remote folders you do not wish to synchronize."), this);
    header->setWordWrap(true);
    header->setStyleSheet(bodyFont("400", DialogStyles::textColor())
        + QStringLiteral("background-color: %1;").arg(DialogStyles::backgroundColor()));
    layout->addWidget(header);
    layout->addWidget(_folderTree);

    connect(_folderTree, &QTreeWidget::itemExpanded, this, &SelectiveSyncWidget::slotItemExpanded);
    connect(_folderTree, &QTreeWidget::itemChanged, this, &SelectiveSyncWidget::slotItemChanged);
    _folderTree->setSortingEnabled(true);
    _folderTree->sortByColumn(0, Qt::AscendingOrder);
    _folderTree->setColumnCount(2);
    _folderTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _folderTree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    _folderTree->header()->setStretchLastSection(true);
    _folderTree->headerItem()->setText(0, tr("Name"));
    _folderTree->headerItem()->setText(1, tr("Size"));
    _folderTree->header()->setStyleSheet(
        QStringLiteral("QHeaderView::section { background-color: %1; %2 }")
            .arg(DialogStyles::backgroundColor(), bodyFont("400", DialogStyles::textColor())));
    _folderTree->setStyleSheet(bodyFont("400", DialogStyles::textColor()));

    ConfigFile::setupDefaultExcludeFilePaths(_excludes);
    _excludes.reloadExcludeFiles();
}

void SelectiveSyncWidget::setRemoteFolder(
    const QString &remotePath, const QString &rootLabel, const QStringList &oldBlackList)
{
    _remoteFolder = remotePath.startsWith(QLatin1Char('/')) ? remotePath.mid(1) : remotePath;
    _rootLabel = rootLabel;
    _oldBlackList = oldBlackList;
    reloadTree();
}

QSize SelectiveSyncWidget::sizeHint() const
{
    return QWidget::sizeHint().expandedTo(QSize(600, 600));
}

void SelectiveSyncWidget::reloadTree()
{
    _encryptedPaths.clear();
    auto *job = new LsColJob(_account, _remoteFolder);
    const QByteArray td = QByteArray(davNamespaceTd) + ':';
    const QByteArray cr = QByteArray(davNamespaceCr) + ':';
    job->setProperties({ "resourcetype", td + "size", cr + "is-encrypted" });
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateRootFolderFilesSize);
    connect(job, &LsColJob::finishedWithError, this, &SelectiveSyncWidget::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &SelectiveSyncWidget::slotGatherEncryptedPaths);
    job->start();
    _folderTree->clear();
    _loadingLabel->setText(tr("Loading …"));
    _loadingLabel->show();
    _loadingLabel->move(10, _folderTree->header()->height() + 10);
}

QString SelectiveSyncWidget::listedBase() const
{
    QString base = Utility::trailingSlashPath(decodedDavPath(_account)) + _remoteFolder;
    if (!_remoteFolder.isEmpty()) {
        base += QLatin1Char('/');
    }
    return base;
}

void SelectiveSyncWidget::showLoadingText(const QString &text)
{
    _loadingLabel->setText(text);
    _loadingLabel->resize(_loadingLabel->sizeHint());
}

void SelectiveSyncWidget::slotUpdateDirectories(QStringList list)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    const bool wasInserting = _inserting;
    _inserting = true;
    const auto restore = qScopeGuard([this, wasInserting] { _inserting = wasInserting; });

    const QString base = listedBase();
    const bool ignoreHidden = FolderMan::instance() && FolderMan::instance()->ignoreHiddenFiles();
    // The listed folder's own entry, wherever the server put it, is the root item.
    list.erase(std::remove_if(list.begin(), list.end(),
                   [&](const QString &path) {
                       return (job && job->isListedFolder(path)) || _excludes.isExcluded(path, base, ignoreHidden);
                   }),
        list.end());

    if (_oldBlackList == QStringList { QStringLiteral("/") }) {
        _oldBlackList.clear();
        for (QString path : std::as_const(list)) {
            path.remove(base);
            if (!path.isEmpty()) {
                _oldBlackList.append(path);
            }
        }
    }

    auto *root = _folderTree->topLevelItem(0);
    if (root) {
        _loadingLabel->hide();
    } else if (list.isEmpty()) {
        showLoadingText(tr("No subfolders currently on the server."));
        return;
    } else {
        _loadingLabel->hide();
        root = new SelectiveSyncTreeViewItem(_folderTree);
        root->setText(0, _rootLabel);
        root->setIcon(0, Theme::instance()->applicationIcon());
        root->setData(0, Qt::UserRole, QString());
        root->setCheckState(0, Qt::Checked);
        if (job) {
            setSizeColumn(root, job->_folderInfos.value(base, {}).size);
        }
    }

    Utility::sortFilenames(list);
    for (const QString &path : std::as_const(list)) {
        const qint64 size = job ? job->_folderInfos.value(path).size : 0;
        QString relative = path;
        relative.remove(base);
        const bool belowEncrypted = std::any_of(_encryptedPaths.cbegin(), _encryptedPaths.cend(),
            [&](const QString &e) { return e.size() < relative.size() && relative.startsWith(e); });
        if (belowEncrypted) {
            continue;
        }
        QStringList parts = relative.split(QLatin1Char('/'));
        if (!parts.isEmpty() && parts.last().isEmpty()) {
            parts.removeLast();
        }
        if (parts.isEmpty()) {
            continue;
        }
        if (!relative.endsWith(QLatin1Char('/'))) {
            relative += QLatin1Char('/');
        }
        insertPath(root, parts, relative, size);
    }

    for (int i = 0; i < root->childCount(); ++i) {
        if (root->child(i)->checkState(0) != Qt::Checked) {
            root->setCheckState(0, Qt::PartiallyChecked);
            break;
        }
    }
    root->setExpanded(true);
}

void SelectiveSyncWidget::insertPath(QTreeWidgetItem *parent, QStringList parts, const QString &path, qint64 size)
{
    if (parts.isEmpty()) {
        const QString data = path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
        parent->setToolTip(0, data);
        parent->setData(0, Qt::UserRole, data);
        return;
    }
    QTreeWidgetItem *item = nullptr;
    for (int i = 0; i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == parts.first()) {
            item = parent->child(i);
            break;
        }
    }
    if (!item) {
        item = new SelectiveSyncTreeViewItem(parent);
        const auto parentState = parent->checkState(0);
        if (parentState == Qt::Checked || parentState == Qt::PartiallyChecked) {
            item->setCheckState(0, Qt::Checked);
            for (const QString &entry : std::as_const(_oldBlackList)) {
                if (entry == path || entry == QLatin1String("/")) {
                    item->setCheckState(0, Qt::Unchecked);
                    break;
                }
                if (entry.startsWith(path)) {
                    item->setCheckState(0, Qt::PartiallyChecked);
                }
            }
        } else {
            item->setCheckState(0, Qt::Unchecked);
        }
        static const QFileIconProvider iconProvider;
        item->setIcon(0, iconProvider.icon(QFileIconProvider::Folder));
        item->setText(0, parts.first());
        setSizeColumn(item, size);
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    parts.removeFirst();
    insertPath(item, parts, path, size);
}

void SelectiveSyncWidget::slotItemExpanded(QTreeWidgetItem *item)
{
    const QString dir = item->data(0, Qt::UserRole).toString();
    if (dir.isEmpty()) {
        return;
    }
    const QString path = _remoteFolder.isEmpty() ? dir : _remoteFolder + QLatin1Char('/') + dir;
    auto *job = new LsColJob(_account, path);
    job->setProperties({ "resourcetype", QByteArray(davNamespaceTd) + ":size" });
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    job->start();
}

void SelectiveSyncWidget::slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties)
{
    if (properties.value(QStringLiteral("is-encrypted")) == QLatin1String("1")) {
        _encryptedPaths.append(path.mid(decodedDavPath(_account).size()) + QLatin1Char('/'));
    }
}

void SelectiveSyncWidget::slotUpdateRootFolderFilesSize(const QStringList &subfolders)
{
    const auto *job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        qCWarning(lcWizard) << "slotUpdateRootFolderFilesSize must have a valid sender";
        return;
    }
    _rootFilesSize = 0;
    for (auto it = job->_folderInfos.cbegin(); it != job->_folderInfos.cend(); ++it) {
        if (!subfolders.contains(it.key()) && it->size > 0) {
            _rootFilesSize += it->size;
        }
    }
}

void SelectiveSyncWidget::slotLscolFinishedWithError(QNetworkReply *reply)
{
    if (reply && reply->error() == QNetworkReply::ContentNotFoundError) {
        showLoadingText(tr("No subfolders currently on the server."));
    } else {
        showLoadingText(tr("An error occurred while loading the list of sub folders."));
    }
}

void SelectiveSyncWidget::slotItemChanged(QTreeWidgetItem *item, int column)
{
    if (column != 0 || _inserting) {
        return;
    }
    if (item->checkState(0) == Qt::Checked) {
        if (auto *parent = item->parent(); parent && parent->checkState(0) != Qt::Checked) {
            bool allChecked = true;
            for (int i = 0; i < parent->childCount(); ++i) {
                allChecked = allChecked && parent->child(i)->checkState(0) == Qt::Checked;
            }
            if (allChecked) {
                parent->setCheckState(0, Qt::Checked);
            } else if (parent->checkState(0) == Qt::Unchecked) {
                parent->setCheckState(0, Qt::PartiallyChecked);
            }
        }
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Checked) {
                item->child(i)->setCheckState(0, Qt::Checked);
            }
        }
    }

    if (item->checkState(0) == Qt::Unchecked) {
        auto *parent = item->parent();
        if (parent && parent->checkState(0) == Qt::Checked) {
            parent->setCheckState(0, Qt::PartiallyChecked);
        }
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Unchecked) {
                item->child(i)->setCheckState(0, Qt::Unchecked);
            }
        }
        // The whole folder stays in the sync: leaving out every sub-folder is as far as it goes.
        if (!parent) {
            item->setCheckState(0, Qt::PartiallyChecked);
        }
    }

    if (item->checkState(0) == Qt::PartiallyChecked) {
        if (auto *parent = item->parent(); parent && parent->checkState(0) != Qt::PartiallyChecked) {
            parent->setCheckState(0, Qt::PartiallyChecked);
        }
    }
}

QStringList SelectiveSyncWidget::currentBlackList(QTreeWidgetItem *item) const
{
    if (!item) {
        item = _folderTree->topLevelItem(0);
    }
    if (!item) {
        return {};
    }
    switch (item->checkState(0)) {
    case Qt::Unchecked:
        return { item->data(0, Qt::UserRole).toString() + QLatin1Char('/') };
    case Qt::Checked:
        return {};
    case Qt::PartiallyChecked:
        break;
    }
    QStringList result;
    if (item->childCount() == 0) {
        // Never listed: the old entries below it stay as they were. The folder's path is
        // matched with its "/", so "Photos" does not pass on the entries of "Photos2".
        const QString path = item->data(0, Qt::UserRole).toString();
        const QString prefix = path.isEmpty() ? path : path + QLatin1Char('/');
        for (const QString &entry : _oldBlackList) {
            if (entry.startsWith(prefix)) {
                result.append(entry);
            }
        }
        return result;
    }
    for (int i = 0; i < item->childCount(); ++i) {
        result += currentBlackList(item->child(i));
    }
    return result;
}

qint64 SelectiveSyncWidget::selectedSize(QTreeWidgetItem *item) const
{
    if (!item) {
        item = _folderTree->topLevelItem(0);
    }
    if (!item) {
        return -1;
    }
    switch (item->checkState(0)) {
    case Qt::Unchecked:
        return 0;
    case Qt::Checked:
        return item->data(1, Qt::UserRole).toLongLong();
    case Qt::PartiallyChecked:
        break;
    }
    if (item->childCount() == 0) {
        return -1;
    }
    qint64 result = 0;
    for (int i = 0; i < item->childCount(); ++i) {
        const qint64 childSize = selectedSize(item->child(i));
        if (childSize < 0) {
            return childSize;
        }
        result += childSize;
    }
    return result + _rootFilesSize;
}

bool SelectiveSyncTreeViewItem::operator<(const QTreeWidgetItem &other) const
{
    if (treeWidget() && treeWidget()->sortColumn() == 1) {
        return data(1, Qt::UserRole).toLongLong() < other.data(1, Qt::UserRole).toLongLong();
    }
    return QTreeWidgetItem::operator<(other);
}

SelectiveSyncDialog::SelectiveSyncDialog(AccountPtr account, const QString &remoteFolder,
    const QStringList &oldBlackList, QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , _selectiveSync(new SelectiveSyncWidget(std::move(account), this))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Choose What to Sync"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(_selectiveSync);
    auto *buttonBox = new QDialogButtonBox(Qt::Horizontal, this);
    _okButton = buttonBox->addButton(QDialogButtonBox::Ok);
    auto *cancelButton = buttonBox->addButton(QDialogButtonBox::Cancel);
    connect(_okButton, &QPushButton::clicked, this, &SelectiveSyncDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &SelectiveSyncDialog::reject);
    layout->addWidget(buttonBox);

    const QString background = DialogStyles::backgroundColor();
    setStyleSheet(QStringLiteral("QWidget QTreeView{ background-color: %1; }").arg(background));
    QPalette palette = this->palette();
    for (const auto role : { QPalette::Base, QPalette::Window, QPalette::Mid }) {
        palette.setBrush(QPalette::All, role, QColor(background));
    }
    setPalette(palette);
    _okButton->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    _okButton->setStyleSheet(_okButton->styleSheet()
        + QStringLiteral("QPushButton { %1; } ").arg(bodyFont("500", QStringLiteral("#FFFFFF"))));
    cancelButton->setStyleSheet(cancelButton->styleSheet()
        + QStringLiteral("QPushButton { %1; } ").arg(bodyFont("400", DialogStyles::textColor())));

    _selectiveSync->setRemoteFolder(remoteFolder, remoteFolder, oldBlackList);
}

} // namespace TDC
