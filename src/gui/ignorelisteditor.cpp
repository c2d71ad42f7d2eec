#include "ignorelisteditor.h"

#include "configfile.h"
#include "folderman.h"
#include "ignorelisttablewidget.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QVBoxLayout>

namespace TDC {

IgnoreListEditor::IgnoreListEditor(QWidget *parent)
    : QDialog(parent)
    , _syncHiddenFilesCheckBox(new QCheckBox(tr("Sync hidden files"), this))
    , _ignoreTableWidget(new IgnoreListTableWidget(this))
    , _buttonBox(new QDialogButtonBox(
          QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults, Qt::Horizontal, this))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setupForm();

    const ConfigFile config;
    _readOnlyTooltip = tr("This entry is provided by the system at \"%1\" and cannot be modified in this view.")
                           .arg(QDir::toNativeSeparators(config.excludeFile(ConfigFile::SystemScope)));
    _ignoreTableWidget->setReadOnlyTooltip(_readOnlyTooltip);
    addBuiltInPatternRows();
    // The system list applies whatever the user's list holds: shown, never edited here.
    _ignoreTableWidget->loadPatternFile(config.excludeFile(ConfigFile::SystemScope), true);

    const QString userList = config.excludeFile(ConfigFile::UserScope);
    _ignoreTableWidget->loadPatternFile(userList, false);
    connect(this, &QDialog::accepted, this, [this, userList] {
        _ignoreTableWidget->slotWriteIgnoreFile(userList);
        FolderMan::instance()->setIgnoreHiddenFiles(!_syncHiddenFilesCheckBox->isChecked());
    });
    connect(_buttonBox, &QDialogButtonBox::clicked, this, &IgnoreListEditor::slotRestoreDefaults);
    _syncHiddenFilesCheckBox->setChecked(!FolderMan::instance()->ignoreHiddenFiles());
}

void IgnoreListEditor::setupForm()
{
    setObjectName(QStringLiteral("TDC__IgnoreListEditor"));
    resize(555, 609);
    setWindowTitle(tr("Ignored Files Editor"));

    auto *globalBox = new QGroupBox(tr("Global Ignore Settings"), this);
    globalBox->setObjectName(QStringLiteral("groupBox_2"));
    _syncHiddenFilesCheckBox->setObjectName(QStringLiteral("syncHiddenFilesCheckBox"));
    (new QVBoxLayout(globalBox))->addWidget(_syncHiddenFilesCheckBox);

    auto *patternsBox = new QGroupBox(tr("Files Ignored by Patterns"), this);
    patternsBox->setObjectName(QStringLiteral("groupBox"));
    _ignoreTableWidget->setObjectName(QStringLiteral("ignoreTableWidget"));
    (new QVBoxLayout(patternsBox))->addWidget(_ignoreTableWidget);

    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(globalBox);
    layout->addWidget(patternsBox, 1);
    layout->addWidget(_buttonBox);
}

void IgnoreListEditor::addBuiltInPatternRows()
{
    for (const auto *pattern : { ".vorel_journal.db*", "._sync_*.db*", ".sync_*.db*" }) {
        _ignoreTableWidget->appendPatternRow(QString::fromLatin1(pattern), false, true);
    }
}

void IgnoreListEditor::slotRestoreDefaults(QAbstractButton *button)
{
    if (_buttonBox->buttonRole(button) != QDialogButtonBox::ResetRole) {
        return;
    }
    // The defaults are the system list alone: the user's own patterns go.
    _ignoreTableWidget->slotRemoveAllItems();
}

} // namespace TDC
