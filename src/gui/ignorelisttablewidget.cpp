#include "ignorelisttablewidget.h"

#include "buttonstyle.h"
#include "folder.h"
#include "folderman.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "varentatheme.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace TDC {

namespace {
    constexpr int patternColumn = 0;
    constexpr int deletableColumn = 1;
    // The "#!version" lines that guard a row's pattern, kept on its pattern item.
    constexpr int directivesRole = Qt::UserRole + 1;

    const auto versionDirectiveC = QByteArrayLiteral("#!version");

    // The brand look of the table and its add dialog, for the current light or dark scheme.
    struct Look
    {
        QString background = QString::fromLatin1(Theme::instance()->darkMode() ? "#1E2126" : "#FFFFFF");
        QString text = QString::fromLatin1(Theme::instance()->darkMode() ? "#D6E4F5" : "#000000");
        QString border = QString::fromLatin1(Theme::instance()->darkMode() ? "#5B7699" : "#2E4360");
        QString fontSize = QString::number(brandTheme().fontPixelSize()) + QStringLiteral("px");
        QString font = brandTheme().fontStyleSheet(QStringLiteral("Segoe UI"), fontSize, QStringLiteral("400"), text);

        static const VarentaTheme &brandTheme()
        {
            static const VarentaTheme theme;
            return theme;
        }
    };

    void styleAddPatternDialog(QInputDialog &dialog)
    {
        const Look look;
        dialog.setContentsMargins(12, 0, 12, 12);
        dialog.setStyleSheet(QStringLiteral("QDialog { %1; background: %2; }").arg(look.font, look.background));
        if (auto *label = dialog.findChild<QLabel *>()) {
            label->setAlignment(Qt::AlignCenter);
            label->setStyleSheet(look.font);
        }
        if (auto *edit = dialog.findChild<QLineEdit *>()) {
            edit->setStyleSheet(QStringLiteral("color: %1; font-family: %2; font-size: %3; font-weight: %4; border-radius: %5; "
                                               "border: 1px solid %6; padding: 0px 12px; text-align: left; "
                                               "vertical-align: middle; height: 40px; background: %7; ")
                                    .arg(look.text, QStringLiteral("Segoe UI"), look.fontSize, QStringLiteral("400"),
                                         QStringLiteral("4px"), look.border, look.background));
        }
        if (auto *buttons = dialog.findChild<QDialogButtonBox *>()) {
            buttons->setLayoutDirection(Qt::RightToLeft);
            buttons->layout()->setSpacing(16);
            buttons->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
            buttons->button(QDialogButtonBox::Ok)->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
        }
    }

    // One line of a pattern file without its line end; a carriage return before the line
    // feed goes too, and a last line without a line feed is a line all the same.
    QByteArray readLine(QFile &file)
    {
        QByteArray line = file.readLine();
        if (line.endsWith('\n')) {
            line.chop(1);
        }
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        return line;
    }
} // namespace

IgnoreListTableWidget::IgnoreListTableWidget(QWidget *parent)
    : QWidget(parent)
    , _tableWidget(new QTableWidget(0, 2, this))
    , _descriptionLabel(new QLabel(this))
    , _addPushButton(addButton(QStringLiteral("addPushButton"), tr("Add")))
    , _removePushButton(addButton(QStringLiteral("removePushButton"), tr("Remove")))
    , _removeAllPushButton(addButton(QStringLiteral("removeAllPushButton"), tr("Remove all")))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setupForm();
    applyStyle();
    connect(Theme::instance(), &Theme::darkModeChanged, this, &IgnoreListTableWidget::applyStyle);

    _descriptionLabel->setText(tr("Files or folders matching a pattern will not be synchronized.\n\n"
                                  "Items where deletion is allowed will be deleted if they prevent a "
                                  "directory from being removed. This is useful for meta data."));
    _removePushButton->setEnabled(false);

    connect(_tableWidget, &QTableWidget::itemSelectionChanged, this, &IgnoreListTableWidget::slotItemSelectionChanged);
    const auto buttonLook = [](QPushButton *button, ButtonStyleName look) {
        button->setProperty("buttonStyle", QVariant::fromValue(look));
        button->setMinimumSize(114, 40);
    };
    buttonLook(_removePushButton, ButtonStyleName::Secondary);
    connect(_removePushButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveCurrentItem);
    buttonLook(_addPushButton, ButtonStyleName::Primary);
    connect(_addPushButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotAddPattern);
    buttonLook(_removeAllPushButton, ButtonStyleName::Primary);
    connect(_removeAllPushButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveAllItems);

    _tableWidget->resizeColumnsToContents();
    _tableWidget->horizontalHeader()->setSectionResizeMode(patternColumn, QHeaderView::Stretch);
    _tableWidget->verticalHeader()->setVisible(false);
}

QPushButton *IgnoreListTableWidget::addButton(const QString &objectName, const QString &text)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(objectName);
    return button;
}

void IgnoreListTableWidget::setupForm()
{
    setObjectName(QStringLiteral("TDC__IgnoreListTableWidget"));
    _tableWidget->setObjectName(QStringLiteral("tableWidget"));
    _tableWidget->setHorizontalHeaderLabels({ tr("Pattern"), tr("Allow Deletion") });
    _tableWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    _tableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    _tableWidget->setMinimumSize(374, 424);
    _descriptionLabel->setObjectName(QStringLiteral("descriptionLabel"));
    _descriptionLabel->setTextFormat(Qt::PlainText);
    _descriptionLabel->setWordWrap(true);
    _descriptionLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);

    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(15);
    buttons->addWidget(_addPushButton);
    buttons->addWidget(_removePushButton);
    buttons->addWidget(_removeAllPushButton);
    auto *row = new QHBoxLayout;
    row->setSpacing(24);
    row->setContentsMargins(0, 0, 0, 15);
    row->addWidget(_tableWidget);
    row->addLayout(buttons);
    row->setAlignment(buttons, Qt::AlignTop);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(layout->contentsMargins().left(), layout->contentsMargins().top(),
                               layout->contentsMargins().right(), 40);
    layout->addLayout(row);
    layout->addWidget(_descriptionLabel);
}

void IgnoreListTableWidget::applyStyle()
{
    const Look look;
    _tableWidget->setStyleSheet(
        QStringLiteral("QTableWidget { background-color: %1; color: %2; } ").arg(look.background, look.text) + look.font);
    _descriptionLabel->setStyleSheet(look.font);
    _tableWidget->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section { background-color: %1; color: %2; border-bottom: none; %3; }")
            .arg(look.background, look.text, look.font));
}

void IgnoreListTableWidget::loadPatternFile(const QString &file, bool readOnly)
{
    QFile ignores(file);
    if (!ignores.open(QIODevice::ReadOnly)) {
        return;
    }
    QStringList directives;
    while (!ignores.atEnd()) {
        const QByteArray bytes = readLine(ignores);
        if (bytes.startsWith(versionDirectiveC)) {
            directives.append(QString::fromUtf8(bytes));
            continue;
        }
        if (bytes == "\\#*#" || bytes.isEmpty() || bytes.startsWith('#')) {
            directives.clear(); // a directive guards only the line right after it
            continue;
        }
        QString line = QString::fromUtf8(bytes);
        const bool deletable = line.startsWith(QLatin1Char(']'));
        if (deletable) {
            line.remove(0, 1);
        }
        appendPatternRow(line, deletable, readOnly, directives);
        directives.clear();
    }
}

int IgnoreListTableWidget::appendPatternRow(const QString &pattern, bool deletable, bool readOnly,
                                            const QStringList &directives)
{
    const int row = _tableWidget->rowCount();
    _tableWidget->setRowCount(row + 1);

    auto *patternItem = new QTableWidgetItem(pattern);
    patternItem->setData(directivesRole, directives);
    patternItem->setToolTip(directives.join(QLatin1Char('\n')));
    _tableWidget->setItem(row, patternColumn, patternItem);

    auto *deletableItem = new QTableWidgetItem;
    deletableItem->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    deletableItem->setCheckState(deletable ? Qt::Checked : Qt::Unchecked);
    _tableWidget->setItem(row, deletableColumn, deletableItem);

    if (readOnly) {
        patternItem->setFlags(patternItem->flags() & ~Qt::ItemIsEnabled);
        deletableItem->setFlags(deletableItem->flags() & ~Qt::ItemIsEnabled);
        patternItem->setToolTip((QStringList{ _readOnlyTooltip } + directives).join(QLatin1Char('\n')));
    }

    _removeAllPushButton->setEnabled(hasEditableRow());
    return row;
}

void IgnoreListTableWidget::slotWriteIgnoreFile(const QString &file)
{
    QFile ignores(file);
    if (ignores.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ignores.resize(0);
        for (int row = 0; row < _tableWidget->rowCount(); ++row) {
            const auto *patternItem = _tableWidget->item(row, patternColumn);
            if (!patternItem->flags().testFlag(Qt::ItemIsEnabled)) {
                continue;
            }
            QByteArray prefix;
            if (_tableWidget->item(row, deletableColumn)->checkState() == Qt::Checked) {
                prefix = "]";
            } else if (patternItem->text().startsWith(QLatin1Char('#'))) {
                prefix = "\\";
            }
            for (const auto &directive : patternItem->data(directivesRole).toStringList()) {
                ignores.write(directive.toUtf8() + '\n');
            }
            ignores.write(prefix + patternItem->text().toUtf8() + '\n');
        }
        ignores.close();
    } else {
        QMessageBox::warning(this, tr("Could not open file"), tr("Cannot write changes to \"%1\".").arg(file),
                             QMessageBox::Ok);
    }

    auto *folderMan = FolderMan::instance();
    for (auto *folder : folderMan->map()) {
        folder->journalDb()->forceRemoteDiscoveryNextSync();
        folderMan->scheduleFolder(folder);
    }
}

void IgnoreListTableWidget::slotAddPattern()
{
    QInputDialog dialog(this);
    dialog.setWindowTitle(tr("Ignore Pattern"));
    dialog.setLabelText(tr("Add a new ignore pattern:"));
    dialog.setTextValue(QString());
    // Modal from the start: exec() cannot make a dialog modal that is visible already.
    dialog.setModal(true);
    dialog.setVisible(true);
    styleAddPatternDialog(dialog);
    // Showing fits the dialog to its contents, so its size comes after. The input dialog's
    // layout holds the height at what its contents need.
    dialog.resize(626, 196);
    if (dialog.exec() != QDialog::Accepted || dialog.textValue().isEmpty()) {
        return;
    }
    appendPatternRow(dialog.textValue(), false, false);
    _tableWidget->scrollToBottom();
}

bool IgnoreListTableWidget::isEditable(int row) const
{
    return _tableWidget->item(row, patternColumn)->flags().testFlag(Qt::ItemIsEnabled);
}

bool IgnoreListTableWidget::hasEditableRow() const
{
    for (int row = 0; row < _tableWidget->rowCount(); ++row) {
        if (isEditable(row)) {
            return true;
        }
    }
    return false;
}

void IgnoreListTableWidget::slotRemoveCurrentItem()
{
    _tableWidget->removeRow(_tableWidget->currentRow());
    _removeAllPushButton->setEnabled(hasEditableRow());
}

void IgnoreListTableWidget::slotRemoveAllItems()
{
    // The read-only rows apply whatever the user removes: they stay in view.
    for (int row = _tableWidget->rowCount() - 1; row >= 0; --row) {
        if (isEditable(row)) {
            _tableWidget->removeRow(row);
        }
    }
    _removeAllPushButton->setEnabled(false);
}

void IgnoreListTableWidget::slotItemSelectionChanged()
{
    const auto *item = _tableWidget->currentItem();
    _removePushButton->setEnabled(item && item->flags().testFlag(Qt::ItemIsEnabled));
}

} // namespace TDC
