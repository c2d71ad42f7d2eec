/*
 * Builds the wizard that gathers what a new folder sync needs: a local folder, a remote folder and
 * either a list of remote folders to leave out or the choice of virtual files. The local path
 * travels between pages as the wizard field sourceFolder, the rest as dynamic properties of the
 * wizard: targetPath, selectiveSyncBlackList and useVirtualFiles. The remote page fills its tree
 * from network jobs whose replies arrive later through the event loop, so a listing, its insertion
 * into the tree and the selection of a path are separate steps. Whether Next is enabled follows
 * from each page's isComplete, which also updates the page's message bar or the wizard's
 * properties, so it is more than a query.
 */
#include "folderwizard.h"

#include "account.h"
#include "accountstate.h"
#include "buttonstyle.h"
#include "creds/abstractcredentials.h"
#include "davnamespaces.h"
#include "dialogstyles.h"
#include "folder.h"
#include "folderman.h"
#include "networkjobs.h"
#include "selectivesyncdialog.h"
#include "tandrelwizard.h"
#include "theme.h"
#include "utility.h"
#include "velsnackbar.h"
#include "vfs.h"
#include "wizardcommon.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace TDC {

namespace {
    QString titleStyle()
    {
        return DialogStyles::fontStyleSheet(24, QStringLiteral("600"), DialogStyles::textColor());
    }

    QString subTitleStyle()
    {
        return DialogStyles::fontStyleSheet(16, QStringLiteral("600"), DialogStyles::accentColor());
    }

    QString bodyStyle()
    {
        return DialogStyles::fontStyleSheet(16, QStringLiteral("400"), DialogStyles::textColor());
    }

    // Setting a style sheet makes Qt send the widget a StyleChange event, and the pages answer
    // that event by styling themselves again. The comparison ends this round: the second time the
    // text is equal and nothing is set.
    void setIfChanged(QWidget *widget, const QString &styleSheet)
    {
        if (widget->styleSheet() != styleSheet) {
            widget->setStyleSheet(styleSheet);
        }
    }

    // The selector names the page's object name, so the background applies to the page itself and
    // is not handed down to its child widgets. The object name must therefore be set first, which
    // buildPageForm does.
    void applyPageStyle(QWidget *page)
    {
        setIfChanged(page,
            QStringLiteral("QWidget#%1 { background-color: %2; }")
                .arg(page->objectName(), DialogStyles::backgroundColor()));
    }

    bool isStyleEvent(const QEvent *event)
    {
        return event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange
            || event->type() == QEvent::ThemeChange;
    }

    // The new label's parent comes from the layout, so the layout must already belong to a
    // widget's layout tree. Plain text format shows characters such as angle brackets as they are.
    QLabel *addLabel(QVBoxLayout *layout, const char *name, bool wordWrap = false)
    {
        auto *label = new QLabel(layout->parentWidget());
        label->setObjectName(QString::fromLatin1(name));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(wordWrap);
        layout->addWidget(label);
        return label;
    }

    // The frame the three pages share: a grid whose row 1 holds the page's column of widgets,
    // which starts with the title and sub-title, and whose row 4 holds a spacer.
    QVBoxLayout *buildPageForm(QWidget *page, const char *objectName, QLabel **title, QLabel **subTitle)
    {
        page->setObjectName(QString::fromLatin1(objectName));
        auto *grid = new QGridLayout(page);
        grid->setObjectName(QStringLiteral("gridLayout_2"));
        auto *column = new QVBoxLayout;
        column->setObjectName(QStringLiteral("verticalLayout"));
        column->setContentsMargins(20, 0, 20, 0);
        // Nesting the column in the page's grid gives it a parent widget, which addLabel asks for
        // when the constructors add more labels.
        grid->addLayout(column, 1, 0);
        grid->addItem(new QSpacerItem(349, 360, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 0);
        auto *titleLabel = new QLabel(page);
        titleLabel->setObjectName(QStringLiteral("title"));
        titleLabel->setTextFormat(Qt::PlainText);
        column->addWidget(titleLabel);
        auto *subTitleLabel = new QLabel(page);
        subTitleLabel->setObjectName(QStringLiteral("subTitle"));
        subTitleLabel->setTextFormat(Qt::PlainText);
        subTitleLabel->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
        column->addWidget(subTitleLabel);
        *title = titleLabel;
        *subTitle = subTitleLabel;
        return column;
    }

    void makePrimary(QPushButton *button)
    {
        button->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    }

    // Percent-encoding is resolved, so %20 in the URL becomes a space. The slots below cut this
    // path off listed paths to get paths relative to the account's root.
    QString decodedDavPath(const AccountPtr &account)
    {
        return account->davUrl().path(QUrl::FullyDecoded);
    }

    // Looks at direct children only and compares the whole text with case. Returns null when no
    // child matches, which callers use as the sign that a folder is not in the tree yet.
    QTreeWidgetItem *findFirstChild(QTreeWidgetItem *parent, const QString &text)
    {
        for (int i = 0; i < parent->childCount(); ++i) {
            if (parent->child(i)->text(0) == text) {
                return parent->child(i);
            }
        }
        return nullptr;
    }
} // namespace

// FormatWarningsWizardPage

QString FormatWarningsWizardPage::formatWarnings(const QStringList &warnings) const
{
    // The shape depends on the count: no warnings give an empty string, one gives its bare text,
    // and two or more give a bulleted list with one entry per warning.
    if (warnings.isEmpty()) {
        return {};
    }
    if (warnings.size() == 1) {
        // Warnings can quote folder names, so their text is escaped before it is placed where it
        // may be shown as rich text.
        return Utility::escape(warnings.first());
    }
    QString result = QStringLiteral(" <ul>");
    for (const QString &warning : warnings) {
        result += QStringLiteral("<li>%1</li>").arg(Utility::escape(warning));
    }
    return result + QStringLiteral("</ul>");
}

// FolderWizardLocalPath

FolderWizardLocalPath::FolderWizardLocalPath(const AccountPtr &account)
    : _account(account)
{
    auto *column = buildPageForm(this, "FolderWizardSourcePage", &_title, &_subTitle);
    column->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Fixed));
    _description = addLabel(column, "description", true);
    column->addItem(new QSpacerItem(20, 15, QSizePolicy::Minimum, QSizePolicy::Fixed));
    _localFolderLineEdit = new QLineEdit(this);
    _localFolderLineEdit->setObjectName(QStringLiteral("localFolderLineEdit"));
    _localFolderLineEdit->setContextMenuPolicy(Qt::NoContextMenu);
    column->addWidget(_localFolderLineEdit);
    auto *chooseButtonLayout = new QHBoxLayout;
    chooseButtonLayout->setObjectName(QStringLiteral("chooseButtonLayout"));
    _localFolderChooseBtn = new QPushButton(this);
    _localFolderChooseBtn->setObjectName(QStringLiteral("localFolderChooseBtn"));
    chooseButtonLayout->addWidget(_localFolderChooseBtn);
    chooseButtonLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(chooseButtonLayout);
    _snackBar = new velSnackBar(this);
    _snackBar->setObjectName(QStringLiteral("velSnackBar"));
    column->addWidget(_snackBar);

    // The asterisk marks the field as mandatory and is not part of its name; the last page reads
    // it as sourceFolder. For a mandatory field QWizard checks isComplete again whenever the text
    // changes, so typing a path updates the Next button and the message bar.
    registerField(QStringLiteral("sourceFolder*"), _localFolderLineEdit);
    connect(_localFolderChooseBtn, &QPushButton::clicked, this, &FolderWizardLocalPath::slotChooseLocalFolder);
    _localFolderChooseBtn->setToolTip(tr("Click to select a local folder to sync."));
    _localFolderLineEdit->setToolTip(tr("Enter the path to the local folder."));
    _snackBar->setWordWrap(true);
    _snackBar->hide();
    makePrimary(_localFolderChooseBtn);
    // A subclass of QWidget paints the background given in its style sheet only with this
    // attribute set.
    setAttribute(Qt::WA_StyledBackground);
    changeStyle();
}

void FolderWizardLocalPath::initializePage()
{
    _snackBar->hide();
    if (_firstChoicePending) {
        // The folder dialog blocks until it is closed. The zero timer opens it from the event
        // loop, after the wizard has finished switching to this page.
        QTimer::singleShot(0, this, &FolderWizardLocalPath::slotChooseLocalFolder);
    }
}

// The base implementation, which resets the page's fields to their initial values, is not called,
// so the chosen path stays in the line edit.
void FolderWizardLocalPath::cleanupPage()
{
    _snackBar->hide();
}

void FolderWizardLocalPath::showError(const QString &message) const
{
    _snackBar->setError(message);
    _snackBar->show();
}

// Decides whether Next is enabled and, as a side effect, brings the message bar in line with the
// path. It runs on each change of the text, so it has to leave the bar right for both outcomes:
// hidden and cleared for a good path, shown with the reason for a bad one.
bool FolderWizardLocalPath::isComplete() const
{
    QUrl serverUrl = _account->url();
    if (const auto *credentials = _account->credentials()) {
        serverUrl.setUserName(credentials->user());
    }
    const QString path = _localFolderLineEdit->text();
    // This check comes first and gets the text just as it stands in the line edit. A path refused
    // here never reaches the folder manager's check.
    if (!localSyncPathAllowed(path)) {
        showError(forbiddenLocalSyncPathText(path));
        return false;
    }
    // The line edit holds native separators, while the check gets forward slashes: on Windows
    // C:\Data\Sync is passed as C:/Data/Sync. The second part of the result is the error text, and
    // an empty one means the path can be used.
    const QString error
        = FolderMan::instance()->checkPathValidityForNewFolder(QDir::fromNativeSeparators(path), serverUrl).second;
    if (error.isEmpty()) {
        _snackBar->hide();
        _snackBar->clear();
        return true;
    }
    _snackBar->setWarning(formatWarnings({ error }));
    _snackBar->show();
    return false;
}

// Runs both for the dialog that opens by itself and for the Choose button. Until a folder has been
// picked once, cancelling ends the whole wizard, through the signal the FolderWizard constructor
// connects to reject. After that, cancelling keeps the path chosen before.
void FolderWizardLocalPath::slotChooseLocalFolder()
{
    const bool firstChoice = _firstChoicePending;
    const QString dir = QFileDialog::getExistingDirectory(this, tr("Select the source folder"),
        QStandardPaths::writableLocation(QStandardPaths::HomeLocation), QFileDialog::ShowDirsOnly);
    if (dir.isEmpty()) {
        if (firstChoice) {
            emit initialFolderSelectionCanceled();
            return;
        }
    } else {
        // Setting the text already runs isComplete through the mandatory field. The flag is
        // cleared after a real choice only, so a later visit to the page does not open the dialog
        // by itself.
        _localFolderLineEdit->setText(QDir::toNativeSeparators(dir));
        _firstChoicePending = false;
        if (!localSyncPathAllowed(_localFolderLineEdit->text())) {
            showError(forbiddenLocalSyncPathText(_localFolderLineEdit->text()));
        }
    }
    // Also sent when a later dialog was cancelled, so that the wizard looks at the page's state
    // again in either case.
    emit completeChanged();
}

void FolderWizardLocalPath::changeEvent(QEvent *event)
{
    if (isStyleEvent(event)) {
        changeStyle();
    }
    FormatWarningsWizardPage::changeEvent(event);
}

// Sets texts as well as styles, because the constructor relies on it for the first fill. It runs
// again on each palette, style or theme change, so it must stay repeatable and must not create
// widgets or connections.
void FolderWizardLocalPath::changeStyle()
{
    applyPageStyle(this);
    _title->setStyleSheet(titleStyle());
    _title->setText(tr("Add Folder Sync"));
    _subTitle->setStyleSheet(subTitleStyle());
    _subTitle->setText(tr("Step 1 of 3: Select local folder"));
    _description->setStyleSheet(bodyStyle());
    _description->setText(tr("Select a folder on your hard drive that should be permanently connected to your %1. All "
                             "files and subfolders are automatically uploaded and synchronized")
                              .arg(Theme::instance()->appNameGUI()));
    _localFolderLineEdit->setStyleSheet(DialogStyles::lineEditStyleSheet());
    _localFolderChooseBtn->setText(tr("Choose"));
}

// FolderWizardRemotePath

FolderWizardRemotePath::FolderWizardRemotePath(const AccountPtr &account)
    : _account(account)
{
    auto *column = buildPageForm(this, "FolderWizardTargetPage", &_title, &_subTitle);
    column->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Fixed));
    _description1 = addLabel(column, "description1", true);
    _description2 = addLabel(column, "description2", true);
    column->addItem(new QSpacerItem(20, 12, QSizePolicy::Minimum, QSizePolicy::Fixed));
    _folderEntry = new QLineEdit(this);
    _folderEntry->setObjectName(QStringLiteral("folderEntry"));
    // With a size of zero the line edit takes no room on the page, yet it holds the current remote
    // path: slotCurrentItemChanged writes it, and slotLsColFolderEntry and slotTypedPathFound read
    // it back.
    _folderEntry->setFixedSize(0, 0);
    _folderEntry->setContextMenuPolicy(Qt::NoContextMenu);
    column->addWidget(_folderEntry);
    _folderTreeWidget = new QTreeWidget(this);
    _folderTreeWidget->setObjectName(QStringLiteral("folderTreeWidget"));
    _folderTreeWidget->setColumnCount(1);
    _folderTreeWidget->headerItem()->setText(0, tr("Folders"));
    _folderTreeWidget->setHeaderHidden(true);
    _folderTreeWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(_folderTreeWidget);
    _snackBar = new velSnackBar(this);
    _snackBar->setObjectName(QStringLiteral("velSnackBar"));
    _snackBar->setWordWrap(true);
    column->addWidget(_snackBar);
    column->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));
    auto *buttonLayout = new QHBoxLayout;
    buttonLayout->setObjectName(QStringLiteral("buttonLayout"));
    buttonLayout->setSpacing(16);
    _refreshButton = new QPushButton(this);
    _refreshButton->setObjectName(QStringLiteral("refreshButton"));
    _refreshButton->setMinimumSize(86, 40);
    _addFolderButton = new QPushButton(this);
    _addFolderButton->setObjectName(QStringLiteral("addFolderButton"));
    _addFolderButton->setMinimumSize(167, 40);
    buttonLayout->addWidget(_refreshButton);
    buttonLayout->addWidget(_addFolderButton);
    column->addLayout(buttonLayout);

    _snackBar->hide();
    // With sorting on, the view places items by their name as they are inserted, so folders that
    // arrive with later listings also end up in order.
    _folderTreeWidget->setSortingEnabled(true);
    _folderTreeWidget->sortByColumn(0, Qt::AscendingOrder);
    connect(_addFolderButton, &QPushButton::clicked, this, &FolderWizardRemotePath::slotAddRemoteFolder);
    connect(_refreshButton, &QPushButton::clicked, this, &FolderWizardRemotePath::slotRefreshFolders);
    connect(_folderTreeWidget, &QTreeWidget::itemExpanded, this, &FolderWizardRemotePath::slotItemExpanded);
    connect(_folderTreeWidget, &QTreeWidget::currentItemChanged, this, &FolderWizardRemotePath::slotCurrentItemChanged);
    // textEdited is sent for edits by the user and not for setText. Were textChanged used here,
    // the text set by slotCurrentItemChanged would come back as an edit and start another search
    // of the tree.
    connect(_folderEntry, &QLineEdit::textEdited, this, &FolderWizardRemotePath::slotFolderEntryEdited);
    makePrimary(_refreshButton);
    makePrimary(_addFolderButton);
    buttonLayout->setAlignment(Qt::AlignLeft);
    // Each edit that matches no item restarts the timer, so a request goes out half a second after
    // the last one. Edits at 0, 200 and 400 ms lead to a single listing at 900 ms.
    _typedPathTimer.setSingleShot(true);
    _typedPathTimer.setInterval(500);
    connect(&_typedPathTimer, &QTimer::timeout, this, &FolderWizardRemotePath::slotLsColFolderEntry);
    // The column grows with its contents and is not stretched to the view, so deep or long folder
    // names can be reached by scrolling sideways instead of being cut off.
    _folderTreeWidget->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _folderTreeWidget->header()->setStretchLastSection(false);
    setAttribute(Qt::WA_StyledBackground);
    changeStyle();
}

void FolderWizardRemotePath::showWarn(const QString &message) const
{
    showInBar(&velSnackBar::setWarning, message);
}

void FolderWizardRemotePath::showSuccess(const QString &message) const
{
    showInBar(&velSnackBar::setSuccess, message);
}

void FolderWizardRemotePath::showError(const QString &message) const
{
    showInBar(&velSnackBar::setError, message);
}

// The one path for all three kinds of message; the member pointer picks the look. An empty message
// hides the bar and leaves its look alone, which is how the page clears old messages.
void FolderWizardRemotePath::showInBar(void (velSnackBar::*setLook)(const QString &), const QString &message) const
{
    if (message.isEmpty()) {
        _snackBar->hide();
        return;
    }
    (_snackBar->*setLook)(message);
    _snackBar->show();
}

void FolderWizardRemotePath::initializePage()
{
    showWarn();
    slotRefreshFolders();
}

void FolderWizardRemotePath::cleanupPage()
{
    showWarn();
}

// Lists one remote folder and wires the reply to this page: subfolders go into the tree, encrypted
// folders into _encryptedPaths, errors into the bar. The started job is returned so that a caller
// can still change its connections, since no reply is handled before control is back in the event
// loop.
LsColJob *FolderWizardRemotePath::runLsColJob(const QString &path)
{
    auto *job = new LsColJob(_account, path);
    // The encryption flag has to be asked for by name along with the resource type;
    // slotGatherEncryptedPaths reads it from the reply.
    job->setProperties({ "resourcetype", QByteArray(davNamespaceCr) + ":is-encrypted" });
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderWizardRemotePath::slotGatherEncryptedPaths);
    job->start();
    return job;
}

// Starts the tree afresh. The request is sent before the tree is cleared, but its reply is handled
// later from the event loop, so the new items are not wiped by the lines below it.
void FolderWizardRemotePath::slotRefreshFolders()
{
    _encryptedPaths.clear();
    runLsColJob(QStringLiteral("/"));
    _folderTreeWidget->clear();
    _folderEntry->clear();
}

// Folders are loaded level by level: opening an item lists the path stored in it. Opening it again
// lists it again, and recursiveInsert then adds what is new.
void FolderWizardRemotePath::slotItemExpanded(QTreeWidgetItem *item)
{
    runLsColJob(item->data(0, Qt::UserRole).toString());
}

// Merges a listing into the tree, whichever level it is for. The root item is created by the first
// reply to arrive, so replies may come in any order after a refresh.
void FolderWizardRemotePath::slotUpdateDirectories(const QStringList &list)
{
    const QString webdavFolder = decodedDavPath(_account);
    auto *root = _folderTreeWidget->topLevelItem(0);
    if (!root) {
        root = new QTreeWidgetItem(_folderTreeWidget);
        root->setText(0, Theme::instance()->appNameGUI());
        root->setIcon(0, Theme::instance()->applicationIcon());
        root->setToolTip(0, tr("Choose this to sync the entire account"));
        // The root stores a slash, while the items below it store paths without a leading one,
        // such as Photos/2024. Code that reads the stored path has to handle both forms.
        root->setData(0, Qt::UserRole, QStringLiteral("/"));
    }
    QStringList sortedList = list;
    Utility::sortFilenames(sortedList);
    for (QString path : std::as_const(sortedList)) {
        // Makes the path relative to the account's root: with /dav/files/u1/ as the decoded path,
        // /dav/files/u1/Photos/2024/ becomes Photos/2024/.
        path.remove(webdavFolder);
        // An encrypted folder is shown, but what lies below it is not. With Vault in the list,
        // Vault/ equals the prefix and stays, while Vault/a/ is left out.
        const bool belowEncrypted
            = std::any_of(_encryptedPaths.cbegin(), _encryptedPaths.cend(), [&path](const QString &encrypted) {
                  const QString prefix = encrypted + QLatin1Char('/');
                  return path.startsWith(prefix) && path != prefix;
              });
        if (belowEncrypted) {
            continue;
        }
        QStringList parts = path.split(QLatin1Char('/'));
        // A trailing slash leaves an empty last part: Photos/2024/ splits into Photos, 2024 and an
        // empty string. For the account's root the path is empty, no part is left, and
        // recursiveInsert returns at once.
        if (!parts.isEmpty() && parts.last().isEmpty()) {
            parts.removeLast();
        }
        recursiveInsert(root, parts);
    }
    // Opening a closed root sends itemExpanded, so slotItemExpanded lists the root once more. When
    // that reply comes the root is already open, no signal is sent and the round ends.
    root->setExpanded(true);
}

// Walks down one level per call, taking the first name off its own copy of the list. Items already
// there are reused, so repeated listings make no duplicates, and missing parents on the way are
// created.
void FolderWizardRemotePath::recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail)
{
    if (pathTrail.isEmpty()) {
        return;
    }
    const QString parentPath = parent->data(0, Qt::UserRole).toString();
    const QString name = pathTrail.first();
    // Joining depends on the parent: below the root, Photos is stored as Photos, and below that
    // 2024 is stored as Photos/2024.
    const QString folderPath = parentPath == QLatin1String("/") ? name : parentPath + QLatin1Char('/') + name;
    QTreeWidgetItem *item = findFirstChild(parent, name);
    if (!item) {
        static const QFileIconProvider iconProvider;
        item = new QTreeWidgetItem(parent);
        item->setIcon(0, iconProvider.icon(QFileIconProvider::Folder));
        item->setText(0, name);
        item->setData(0, Qt::UserRole, folderPath);
        // Tool tips can be taken for rich text, unlike the item's own text, so the path is escaped
        // here and not in setText.
        item->setToolTip(0, Utility::escape(folderPath));
        // Whether the folder has subfolders is not known until it is listed. The expand arrow is
        // shown regardless, as opening the item is what starts that listing.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    pathTrail.removeFirst();
    recursiveInsert(item, pathTrail);
}

void FolderWizardRemotePath::slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties)
{
    if (properties.value(QStringLiteral("is-encrypted")) == QLatin1String("1")) {
        // The same relative form as the paths stored in the tree items, so that
        // slotCurrentItemChanged can look a folder up by plain comparison. This relies on the path
        // beginning with the account's decoded path.
        _encryptedPaths.append(path.mid(decodedDavPath(_account).size()));
    }
}

void FolderWizardRemotePath::slotHandleLsColNetworkError(QNetworkReply *reply)
{
    // A 404 means the folder does not exist, which is ordinary while a path is being typed, so the
    // bar is hidden instead of showing an error.
    if (reply && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 404) {
        showWarn();
        return;
    }
    // sender() names the job only while the slot runs from its signal. Without a job the message
    // is shown with an empty reason.
    auto *job = qobject_cast<LsColJob *>(sender());
    showError(tr("Failed to list a folder. Error: %1").arg(job ? job->errorStringParsingBody() : QString()));
}

void FolderWizardRemotePath::slotCurrentItemChanged(QTreeWidgetItem *current)
{
    // With no current item the entry keeps its text, so clearing the selection during typing does
    // not overwrite what was typed. completeChanged is sent either way, because isComplete depends
    // on the selection.
    if (current) {
        QString dir = current->data(0, Qt::UserRole).toString();
        // New folders cannot be created directly in a folder known to be encrypted.
        _addFolderButton->setEnabled(!_encryptedPaths.contains(dir));
        if (!dir.startsWith(QLatin1Char('/'))) {
            dir.prepend(QLatin1Char('/'));
        }
        _folderEntry->setText(dir);
    }
    emit completeChanged();
}

// Makes the item for a path current, looking only at what is already loaded. One slash at each end
// is ignored: /Photos/2024/ is searched as Photos, then 2024, while a lone slash becomes empty and
// selects the root. When a part is missing it returns false and leaves the selection as it was.
bool FolderWizardRemotePath::selectByPath(QString path)
{
    if (path.startsWith(QLatin1Char('/'))) {
        path.remove(0, 1);
    }
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    QTreeWidgetItem *item = _folderTreeWidget->topLevelItem(0);
    if (!item) {
        return false;
    }
    if (!path.isEmpty()) {
        const QStringList parts = path.split(QLatin1Char('/'));
        for (const QString &part : parts) {
            item = findFirstChild(item, part);
            if (!item) {
                return false;
            }
        }
    }
    // This runs slotCurrentItemChanged, which writes the path back into the entry with a leading
    // slash.
    _folderTreeWidget->setCurrentItem(item);
    _folderTreeWidget->scrollToItem(item, QAbstractItemView::EnsureVisible);
    return true;
}

void FolderWizardRemotePath::slotFolderEntryEdited(const QString &text)
{
    if (selectByPath(text)) {
        // A request may still be pending from an earlier edit; it is no longer needed once the
        // path is found in the tree.
        _typedPathTimer.stop();
        return;
    }
    // Without a selection isComplete returns false, so Next stays off until the listing for the
    // typed path has selected an item.
    _folderTreeWidget->setCurrentItem(nullptr);
    _typedPathTimer.start();
}

void FolderWizardRemotePath::slotLsColFolderEntry()
{
    QString path = _folderEntry->text();
    if (path.startsWith(QLatin1Char('/'))) {
        path.remove(0, 1);
    }
    auto *job = runLsColJob(path);
    // runLsColJob has already wired the job to slotUpdateDirectories. Those connections are
    // dropped, so that the reply goes to slotTypedPathFound alone and the listing is not inserted
    // twice. This is in time because the reply is still to come.
    disconnect(job, nullptr, this, nullptr);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotTypedPathFound);
}

// The insertion has to come first, since selectByPath finds only items in the tree. The entry is
// read when the reply arrives, so the path selected is the one in it now.
void FolderWizardRemotePath::slotTypedPathFound(const QStringList &subpaths)
{
    slotUpdateDirectories(subpaths);
    selectByPath(_folderEntry->text());
}

void FolderWizardRemotePath::slotAddRemoteFolder()
{
    const QTreeWidgetItem *current = _folderTreeWidget->currentItem();
    const QString parent = current ? current->data(0, Qt::UserRole).toString() : QStringLiteral("/");

    auto *dialog = new QInputDialog(this);
    dialog->setWindowTitle(tr("Create Remote Folder"));
    dialog->setLabelText(tr("Enter the name of the new folder to be created below \"%1\":").arg(parent));
    // Opens the dialog without blocking and calls the slot with the text when it is accepted; on
    // cancel the slot is not called. The slot is named as a string, so renaming
    // slotCreateRemoteFolder would not be noticed at compile time.
    dialog->open(this, SLOT(slotCreateRemoteFolder(QString)));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setStyleSheet(
        QStringLiteral("QDialog { %1; background-color: %2; }").arg(bodyStyle(), DialogStyles::backgroundColor()));
    // The dialog builds its inner widgets itself when it is shown, so they are styled after open,
    // and each is checked before use.
    if (auto *buttonBox = dialog->findChild<QDialogButtonBox *>()) {
        buttonBox->setLayoutDirection(Qt::RightToLeft);
        if (buttonBox->layout()) {
            buttonBox->layout()->setSpacing(16);
        }
        buttonBox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        if (auto *ok = buttonBox->button(QDialogButtonBox::Ok)) {
            makePrimary(ok);
        }
    }
    if (auto *lineEdit = dialog->findChild<QLineEdit *>()) {
        lineEdit->setStyleSheet(DialogStyles::lineEditStyleSheet());
    }
    if (auto *label = dialog->findChild<QLabel *>()) {
        label->setStyleSheet(bodyStyle());
    }
}

void FolderWizardRemotePath::slotCreateRemoteFolder(const QString &name)
{
    if (name.isEmpty()) {
        return;
    }
    // One new folder below the selection, never a path that leads elsewhere.
    if (name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")) {
        showError(tr("\"%1\" is not a valid folder name.").arg(name));
        return;
    }
    const QTreeWidgetItem *current = _folderTreeWidget->currentItem();
    const QString parent = current ? current->data(0, Qt::UserRole).toString() : QStringLiteral("/");
    // The root's slash is dropped to avoid a double one: below the root the name New gives /New,
    // and below Photos it gives Photos/New.
    const QString path = (parent == QLatin1String("/") ? QString() : parent) + QLatin1Char('/') + name;
    auto *job = new MkColJob(_account, path, this);
    connect(job, &MkColJob::finishedWithoutError, this, &FolderWizardRemotePath::slotCreateRemoteFolderFinished);
    connect(job, &AbstractNetworkJob::networkError, this, &FolderWizardRemotePath::slotHandleMkdirNetworkError);
    job->start();
}

void FolderWizardRemotePath::slotCreateRemoteFolderFinished()
{
    qCDebug(lcWizard) << "webdav mkdir request finished";
    showSuccess(tr("Folder was successfully created on %1.").arg(Theme::instance()->appNameGUI()));
    // The refresh empties the entry, so the new folder's path must be set after it. The listing of
    // that path then puts the folder into the tree and selects it, whether or not the root's
    // listing has arrived.
    slotRefreshFolders();
    if (const auto *job = qobject_cast<const AbstractNetworkJob *>(sender())) {
        _folderEntry->setText(job->path());
    }
    slotLsColFolderEntry();
}

void FolderWizardRemotePath::slotHandleMkdirNetworkError(QNetworkReply *reply)
{
    qCWarning(lcWizard) << "webdav mkdir request failed:" << (reply ? reply->error() : QNetworkReply::NoError);
    auto *credentials = _account->credentials();
    // Credentials that the reply shows to be no longer valid get a message of their own; any other
    // failure, or a missing reply, gets the general one.
    if (credentials && reply && !credentials->stillValid(reply)) {
        showError(tr("Authentication failed accessing %1").arg(Theme::instance()->appNameGUI()));
    } else {
        showError(tr("Failed to create the folder on %1. Please check manually.").arg(Theme::instance()->appNameGUI()));
    }
}

// An item must be selected. An overlap with a folder already synced only brings up a warning: the
// result is still true and the user can go on.
bool FolderWizardRemotePath::isComplete() const
{
    const QTreeWidgetItem *current = _folderTreeWidget->currentItem();
    if (!current) {
        return false;
    }
    QString dir = current->data(0, Qt::UserRole).toString();
    if (!dir.startsWith(QLatin1Char('/'))) {
        dir.prepend(QLatin1Char('/'));
    }
    // Stored here and not on leaving the page, so the property follows the selection. It begins
    // with a slash, for instance /Photos/2024, whatever form the tree item holds.
    wizard()->setProperty("targetPath", dir);

    const auto &folders = FolderMan::instance()->map();
    for (const Folder *folder : folders) {
        // Only folders of the same account can overlap; equal paths in another account are
        // different places.
        if (!folder->accountState() || folder->accountState()->account() != _account) {
            continue;
        }
        const QString curDir = folder->remotePathTrailingSlash();
        const QString localPath = Utility::escape(folder->cleanPath());
        const QString alreadySynced = tr("Please choose a different location. %1 is already being synced to %2.");
        // The same folder, or one that contains a synced folder: with /Photos/2024/ already
        // synced, choosing /Photos warns. The account's root contains everything, so choosing it
        // warns as soon as one folder of the account is synced.
        if (QDir::cleanPath(dir) == QDir::cleanPath(curDir) || curDir.startsWith(dir)) {
            showWarn(alreadySynced.arg(Utility::escape(curDir), localPath));
            break;
        }
        // The opposite case: the chosen folder lies inside a synced one, such as /Photos/2024 with
        // /Photos/ already synced. The first overlap found ends the loop, so one warning is shown.
        if (dir.startsWith(curDir)) {
            showWarn(tr("You are already syncing the subfolder %1 at %2.").arg(Utility::escape(dir), localPath));
            break;
        }
    }
    return true;
}

void FolderWizardRemotePath::changeEvent(QEvent *event)
{
    if (isStyleEvent(event)) {
        changeStyle();
    }
    FormatWarningsWizardPage::changeEvent(event);
}

void FolderWizardRemotePath::changeStyle()
{
    applyPageStyle(this);
    const QString appName = Theme::instance()->appNameGUI();
    _title->setStyleSheet(titleStyle());
    _title->setText(tr("Add Folder Sync"));
    _subTitle->setStyleSheet(subTitleStyle());
    _subTitle->setText(tr("Step 2 of 3: Directory in your %1").arg(appName));
    _description1->setStyleSheet(bodyStyle());
    _description1->setText(tr("Please now select or create a target folder in your %1 where the content should be "
                              "uploaded and synchronized.")
                               .arg(appName));
    _description2->setStyleSheet(bodyStyle());
    _description2->setText(tr(
        "Both folders are permanently linked and the respective contents are automatically synchronized and updated."));
    _folderEntry->setStyleSheet(
        QStringLiteral("color: %1; font-family: %2; font-size: %3; font-weight: %4; border-radius: %5; border: 1px "
                       "solid %6; padding: 0px 12px; text-align: left; vertical-align: middle; height: 40px;")
            .arg(DialogStyles::textColor(), QStringLiteral("Segoe UI"), QStringLiteral("16px"), QStringLiteral("400"),
                QStringLiteral("4px"), DialogStyles::inputBorderColor()));
    const QString background = DialogStyles::backgroundColor();
    _folderTreeWidget->setStyleSheet(QStringLiteral(" %1; background: %2; ").arg(bodyStyle(), background));
    _folderTreeWidget->setStyleSheet(
        _folderTreeWidget->styleSheet() + QStringLiteral("QTreeWidget { background: %1; }").arg(background));
    _refreshButton->setText(tr("Refresh"));
    _addFolderButton->setText(tr("Create folder"));
}

// ClickableLabel

void ClickableLabel::mousePressEvent(QMouseEvent *event)
{
    // Reacts when the left button is pressed, not when it is released. The event still goes to
    // QLabel, so its own handling is kept.
    if (event->button() == Qt::LeftButton) {
        emit clicked();
    }
    QLabel::mousePressEvent(event);
}

// FolderWizardSelectiveSync

FolderWizardSelectiveSync::FolderWizardSelectiveSync(const AccountPtr &account)
{
    QLabel *title = nullptr;
    QLabel *subTitle = nullptr;
    auto *column = buildPageForm(this, "FolderWizardSelectiveSync", &title, &subTitle);
    setAttribute(Qt::WA_StyledBackground);
    applyPageStyle(this);

    _selectiveSync = new SelectiveSyncWidget(account, this);
    column->addWidget(_selectiveSync);
    // The row is added only if the theme allows it and the platform offers some mode. Otherwise
    // there is no checkbox, and initializePage and validatePage test the pointer for that.
    const auto *theme = Theme::instance();
    if (!theme->disableVirtualFilesSyncFolder() && theme->showVirtualFilesOption()
        && bestAvailableVfsMode() != Vfs::Off) {
        addVirtualFilesRow(column);
    }

    _selectiveSync->setStyleSheet(
        QStringLiteral(" %1; background: %2; ").arg(bodyStyle(), DialogStyles::backgroundColor()));
    title->setStyleSheet(titleStyle());
    title->setText(tr("Add Folder Sync"));
    subTitle->setStyleSheet(subTitleStyle());
    subTitle->setText(tr("Step 3 of 3: Selective Synchronisation"));
}

QString FolderWizardSelectiveSync::virtualFilesOptionText() const
{
    return tr("Use virtual files instead of downloading content immediately %1")
        .arg(bestAvailableVfsMode() == Vfs::WindowsCfApi ? QString() : tr("(experimental)"));
}

void FolderWizardSelectiveSync::addVirtualFilesRow(QVBoxLayout *layout)
{
    _virtualFilesCheckbox = new QCheckBox(this);
    // clicked is sent for the user's clicks and not for setChecked, so the defaults set by the
    // code do not bring up the confirmation.
    connect(_virtualFilesCheckbox, &QCheckBox::clicked, this, &FolderWizardSelectiveSync::virtualFilesCheckboxClicked);
    // Virtual files and selective sync exclude each other, so checking the box disables the folder
    // selection. The connection comes before the first setChecked below, so a box that starts
    // checked already has this effect.
    connect(_virtualFilesCheckbox, &QCheckBox::stateChanged, this,
        [this](int state) { _selectiveSync->setEnabled(state == Qt::Unchecked); });
    _virtualFilesCheckbox->setChecked(bestAvailableVfsMode() == Vfs::WindowsCfApi);

    _virtualFilesCheckboxLabel = new ClickableLabel(virtualFilesOptionText(), this);
    _virtualFilesCheckboxLabel->setWordWrap(true);
    // The order of these two connections matters, as slots run in the order they were connected:
    // the first toggles the checkbox, the second reads the new state and asks for confirmation.
    // The second is needed because toggling by code does not send clicked.
    connect(_virtualFilesCheckboxLabel, &ClickableLabel::clicked, this,
        &FolderWizardSelectiveSync::virtualFilesCheckboxLabelClicked);
    connect(_virtualFilesCheckboxLabel, &ClickableLabel::clicked, this,
        &FolderWizardSelectiveSync::virtualFilesCheckboxClicked);

    auto *row = new QHBoxLayout;
    row->setSpacing(5);
    row->setAlignment(Qt::AlignLeft);
    _virtualFilesCheckbox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    _virtualFilesCheckboxLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(_virtualFilesCheckbox, 0, Qt::AlignVCenter);
    row->addWidget(_virtualFilesCheckboxLabel, 1);
    _virtualFilesCheckboxLabel->setStyleSheet(QStringLiteral("QLabel { %1; }").arg(bodyStyle()));
    layout->addLayout(row);
}

void FolderWizardSelectiveSync::initializePage()
{
    QString targetPath = wizard()->property("targetPath").toString();
    if (targetPath.startsWith(QLatin1Char('/'))) {
        targetPath.remove(0, 1);
    }
    // The last part of the path names the folder: Photos/2024 gives 2024. For the account's root
    // the path is empty, so the application's name is used.
    QString alias = QFileInfo(targetPath).fileName();
    if (alias.isEmpty()) {
        alias = Theme::instance()->appName();
    }
    QStringList initialBlackList;
    if (Theme::instance()->wizardSelectiveSyncDefaultNothing()) {
        // A lone slash on the list of excluded folders stands for the whole tree, so the user
        // starts with nothing selected.
        initialBlackList = QStringList { QStringLiteral("/") };
    }
    _selectiveSync->setRemoteFolder(targetPath, alias, initialBlackList);

    if (_virtualFilesCheckbox) {
        // The local folder may have changed since the last visit, so the row is set up anew each
        // time. A drive root turns the option off and locks it, with the reason in the label.
        if (Utility::isPathWindowsDrivePartitionRoot(wizard()->field(QStringLiteral("sourceFolder")).toString())) {
            _virtualFilesCheckbox->setChecked(false);
            _virtualFilesCheckbox->setEnabled(false);
            _virtualFilesCheckboxLabel->setText(
                tr("Virtual files are not supported for Windows partition roots as "
                   "local folder. Please choose a valid subfolder under drive letter."));
        } else {
            // Undoes what an earlier visit with a drive root left behind: the lock and the label
            // text. The check mark goes back to its default, and a theme that enforces virtual
            // files then sets and locks it.
            _virtualFilesCheckbox->setChecked(bestAvailableVfsMode() == Vfs::WindowsCfApi);
            _virtualFilesCheckbox->setEnabled(true);
            _virtualFilesCheckboxLabel->setText(virtualFilesOptionText());
            if (Theme::instance()->enforceVirtualFilesSyncFolder()) {
                _virtualFilesCheckbox->setChecked(true);
                _virtualFilesCheckbox->setEnabled(false);
            }
        }
    }
    QWizardPage::initializePage();
}

void FolderWizardSelectiveSync::cleanupPage()
{
    const QString targetPath = wizard()->property("targetPath").toString();
    QString alias = QFileInfo(targetPath).fileName();
    if (alias.isEmpty()) {
        alias = Theme::instance()->appName();
    }
    // Hands the selection an empty list of excluded folders, so the choices made are not kept when
    // the page is left backwards; initializePage sets the start list again.
    _selectiveSync->setRemoteFolder(targetPath, alias, {});
    QWizardPage::cleanupPage();
}

void FolderWizardSelectiveSync::virtualFilesCheckboxClicked()
{
    // Turning virtual files off needs no confirmation.
    if (!_virtualFilesCheckbox->isChecked()) {
        return;
    }
    // The answer may come after the page is gone. The guarded pointer is then null and the
    // callback does nothing.
    const QPointer<QCheckBox> checkbox = _virtualFilesCheckbox;
    TandrelWizard::confirmVirtualFilesChoice(this, [checkbox](bool enable) {
        if (!enable && checkbox) {
            // Unchecking also enables the folder selection again, through the stateChanged
            // connection.
            checkbox->setChecked(false);
        }
    });
}

void FolderWizardSelectiveSync::virtualFilesCheckboxLabelClicked()
{
    _virtualFilesCheckbox->setChecked(!_virtualFilesCheckbox->isChecked());
}

bool FolderWizardSelectiveSync::validatePage()
{
    bool useVirtualFiles = false;
    const auto mode = bestAvailableVfsMode();
    if (mode == Vfs::WindowsCfApi && _virtualFilesCheckbox && _virtualFilesCheckbox->isChecked()) {
        // The location is tested at the last moment, with the local path as it is now. On failure
        // the message box opens without blocking, and returning false keeps the wizard on this
        // page with no properties written.
        const auto availability
            = Vfs::checkAvailability(wizard()->field(QStringLiteral("sourceFolder")).toString(), mode);
        if (!availability) {
            auto *box
                = new QMessageBox(QMessageBox::Warning, tr("Virtual files are not supported at the selected location"),
                    availability.error(), QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            return false;
        }
        useVirtualFiles = true;
    }
    // With virtual files there is no list of excluded folders. Setting an invalid QVariant removes
    // the dynamic property, so a list stored by an earlier attempt does not remain.
    wizard()->setProperty(
        "selectiveSyncBlackList", useVirtualFiles ? QVariant() : QVariant(_selectiveSync->currentBlackList()));
    wizard()->setProperty("useVirtualFiles", useVirtualFiles);
    return true;
}

// FolderWizard

FolderWizard::FolderWizard(const AccountPtr &account, QWidget *parent)
    : QWizard(parent)
    , _folderWizardSourcePage(new FolderWizardLocalPath(account))
    , _folderWizardSelectiveSyncPage(new FolderWizardSelectiveSync(account))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // QWizard goes on to the next higher page id by default. With a single sync folder, page 1 is
    // not added and page 0 leads straight to page 2, without targetPath being set by the remote
    // page.
    setPage(0, _folderWizardSourcePage);
    _folderWizardSourcePage->installEventFilter(this);
    if (!Theme::instance()->singleSyncFolder()) {
        _folderWizardTargetPage = new FolderWizardRemotePath(account);
        setPage(1, _folderWizardTargetPage);
        _folderWizardTargetPage->installEventFilter(this);
    }
    setPage(2, _folderWizardSelectiveSyncPage);

    setWindowTitle(tr("Add Folder Sync Connection"));
    // The listed buttons are the ones shown; Back is not among them.
    setButtonLayout({ QWizard::Stretch, QWizard::CancelButton, QWizard::NextButton, QWizard::FinishButton });
    setOptions(QWizard::CancelButtonOnLeft);
    setButtonText(QWizard::FinishButton, tr("Add Sync Connection"));
    if (auto *next = qobject_cast<QPushButton *>(button(QWizard::NextButton))) {
        makePrimary(next);
    }
    setFixedSize(576, 704);
    setWizardStyle(QWizard::ModernStyle);
    // Must come after setPage, which places the source page in the wizard's own frame; changeStyle
    // finds that frame as the page's parent.
    changeStyle();
    connect(_folderWizardSourcePage, &FolderWizardLocalPath::initialFolderSelectionCanceled, this, &QWizard::reject);
}

void FolderWizard::changeStyle()
{
    const QColor background(DialogStyles::backgroundColor());
    QPalette palette = this->palette();
    for (const auto role : { QPalette::Base, QPalette::Window, QPalette::Mid }) {
        palette.setBrush(QPalette::All, role, background);
    }
    setPalette(palette);
    // The frame is internal to QWizard and is reached through the page's parent. Giving it a name
    // lets the style sheet address this frame alone and not the frames inside the pages.
    if (auto *frame = qobject_cast<QFrame *>(_folderWizardSourcePage->parentWidget())) {
        frame->setObjectName(QStringLiteral("FolderWizardPageFrame"));
        setIfChanged(
            frame, QStringLiteral("QFrame#%1 { background-color: %2; }").arg(frame->objectName(), background.name()));
    }
}

bool FolderWizard::eventFilter(QObject *watched, QEvent *event)
{
    // A layout request from a page means its contents need a different size. The new layout is put
    // off to the event loop, so it does not run while this event is still being delivered, and the
    // event itself is passed on.
    if (event->type() == QEvent::LayoutRequest) {
        // Setting the title format again makes the wizard lay itself out anew.
        QTimer::singleShot(0, this, [this] { setTitleFormat(titleFormat()); });
    }
    return QWizard::eventFilter(watched, event);
}

void FolderWizard::resizeEvent(QResizeEvent *event)
{
    QWizard::resizeEvent(event);
    auto *page = currentPage();
    if (!page) {
        return;
    }
    // Word-wrapped labels need more height the narrower the page is. If the page is 500 high but
    // needs 540 at its width, its minimum height becomes 540 and the wizard lays itself out again.
    // A page whose height does not depend on its width reports -1, and nothing happens.
    const int height = page->heightForWidth(page->width());
    if (page->height() < height) {
        page->setMinimumSize(page->minimumSizeHint().width(), height);
        setTitleFormat(titleFormat());
    }
}

void FolderWizard::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange) {
        changeStyle();
    }
    QWizard::changeEvent(event);
}

} // namespace TDC
