#include "folderstatusdelegate.h"

#include "buttonstyle.h"
#include "folderstatusmodel.h"
#include "theme.h"
#include "varentatheme.h"
#include "velstyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleFactory>

#include <numeric>

namespace TDC {

namespace {
    constexpr int textPixelSize = 16;

    QFont textFont(QFont font)
    {
        font.setPixelSize(textPixelSize);
        return font;
    }

    // The metrics every row geometry derives from.
    struct Metrics
    {
        // The metrics of the row text font (font at 16 pixels) and of its title font.
        explicit Metrics(const QFont &font)
            : Metrics(textFont(font), true)
        {
        }
        // The metrics of font as it is and of its title font.
        Metrics(const QFont &font, bool)
            : fm(font)
            , titleFm(FolderStatusDelegate::makeTitleFont(font))
        {
        }
        int titleMargin() const { return titleFm.height() / 2; }
        int margin() const { return fm.height() / 4; }
        int rootHeaderHeight() const
        {
            return titleFm.height() + titleFm.height() / 2 + 2 * fm.height() + (fm.height() / 4) * 3;
        }

        QFontMetrics fm;
        QFontMetrics titleFm;
    };

    // The hit areas of a row are measured with the brand font at its default size.
    Metrics brandMetrics()
    {
        return Metrics(QFont(QStringLiteral("Segoe UI")), true);
    }

    // The one Fusion style every folder progress bar is painted with, whatever the program's style.
    QStyle *progressStyle()
    {
        static QStyle *style = QStyleFactory::create(QStringLiteral("Fusion"));
        return style;
    }

    QColor darkOrLight(const char *dark, const char *light)
    {
        return QColor(Theme::instance()->darkMode() ? QLatin1String(dark) : QLatin1String(light));
    }

    QPalette::ColorGroup colorGroup(const QStyleOptionViewItem &option)
    {
        if (!option.state.testFlag(QStyle::State_Enabled))
            return QPalette::Disabled;
        return option.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    }

    void drawElidedText(QPainter *painter, const QStyleOptionViewItem &option, const QRect &rect, const QFont &font,
                        const QString &text)
    {
        const QString elided = QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width());
        painter->setFont(font);
        painter->drawText(QStyle::visualRect(option.direction, option.rect, rect), Qt::AlignLeft | Qt::AlignVCenter,
                          elided);
    }

    int wrappedHeight(const QFontMetrics &fm, const QStringList &lines, int width)
    {
        int height = 0;
        for (const auto &line : lines)
            height += fm.boundingRect(QRect(0, 0, width, 0), Qt::TextWordWrap, line).height();
        return height;
    }

    QSize pushButtonSize(const QStyleOptionViewItem &option, const QString &text)
    {
        QStyleOptionButton button;
        button.QStyleOption::operator=(option);
        button.text = text;
        const QFontMetrics fm(QApplication::font("QPushButton"));
        return QApplication::style()->sizeFromContents(
            QStyle::CT_PushButton, &button, fm.size(Qt::TextShowMnemonic, text));
    }
} // namespace

FolderStatusDelegate::FolderStatusDelegate()
{
    customizeStyle();
}

void FolderStatusDelegate::slotStyleChanged()
{
    customizeStyle();
}

void FolderStatusDelegate::customizeStyle()
{
    moreOptionsIcon = Theme::createColorAwareIcon(QStringLiteral(":/client/theme/vel/vel-more.svg"), QSize(128, 128));
}

QFont FolderStatusDelegate::makeTitleFont(const QFont &font)
{
    QFont title = font;
    title.setWeight(QFont::DemiBold);
    title.setPixelSize(24);
    return title;
}

int FolderStatusDelegate::moreOptionsIconSize()
{
    const QStyle *style = QApplication::style();
    return style->pixelMetric(QStyle::PM_LargeIconSize) - style->pixelMetric(QStyle::PM_MenuScrollerHeight);
}

QString FolderStatusDelegate::addFolderSubtitle()
{
    return tr("Synchronize any other local folder with your %1").arg(Theme::instance()->appNameGUI());
}

QRect FolderStatusDelegate::moreOptionsButtonRect(QRect within, Qt::LayoutDirection direction)
{
    const Metrics metrics = brandMetrics();
    within.setHeight(metrics.rootHeaderHeight());
    QStyleOptionButton button;
    const int iconSize = moreOptionsIconSize();
    button.rect = QRect(0, 0, iconSize, iconSize);
    const QSize size = QApplication::style()->sizeFromContents(velStyle::CT_PillButton, &button, button.rect.size());
    const QRect rect(within.right() - metrics.titleMargin() - size.width(),
                     within.top() + within.height() / 2 - size.height() / 2, size.width(), size.height());
    return QStyle::visualRect(direction, within, rect);
}

QRect FolderStatusDelegate::messagesAreaRect(QRect within)
{
    within.setTop(within.top() + brandMetrics().rootHeaderHeight());
    return within;
}

QSize FolderStatusDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const Metrics metrics(option.font);
    const auto *model = qobject_cast<const FolderStatusModel *>(index.model());
    const auto kind = model ? model->rowKind(index) : FolderStatusModel::SubFolderRow;
    if (kind == FolderStatusModel::AddFolderRow) {
        const QSize size = pushButtonSize(option, addFolderSubtitle());
        return { size.width(), size.height() + metrics.titleFm.height() };
    }
    if (kind != FolderStatusModel::SyncFolderRow)
        return QStyledItemDelegate::sizeHint(option, index);

    const int spacing = (metrics.fm.height() / 4) * 3;
    int height = metrics.rootHeaderHeight();
    const int available = std::max(1,
        (option.widget ? option.widget->width() : option.rect.width()) - spacing - metrics.titleFm.height() / 2);
    for (const int role : { FolderStatusModel::ConflictMessagesRole, FolderStatusModel::ErrorMessagesRole,
                            FolderStatusModel::InfoMessagesRole }) {
        const QStringList lines = index.data(role).toStringList();
        if (!lines.isEmpty())
            height += wrappedHeight(metrics.fm, lines, available) + spacing;
    }
    if (index.data(FolderStatusModel::GrantAccessRole).toBool())
        height += pushButtonSize(option, tr("Grant access")).height() + spacing;
    return { 0, height };
}

void FolderStatusDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    opt.font = textFont(option.font);
    QStyledItemDelegate::paint(painter, opt, index);

    if (index.data(FolderStatusModel::AddFolderRole).toBool()) {
        paintAddFolderRow(painter, opt);
        return;
    }
    const auto *model = qobject_cast<const FolderStatusModel *>(index.model());
    if (!model || model->rowKind(index) != FolderStatusModel::SyncFolderRow)
        return;

    painter->save();
    const QFont font = opt.font;
    const QFont titleFont = makeTitleFont(font);
    const Metrics metrics(option.font);
    const int titleMargin = metrics.titleMargin();
    const int margin = metrics.margin();
    const QFontMetrics &fm = metrics.fm;
    const QRect r = option.rect;

    const QRect iconRect(r.left() + titleMargin, r.top() + titleMargin + 4, 24, 24);
    const int textLeft = iconRect.right() + titleMargin;
    QRect titleRect(textLeft, r.top() + titleMargin, 0, 0);
    titleRect.setRight(r.right() - titleMargin);
    titleRect.setBottom(titleRect.top() + metrics.titleFm.height());
    QRect line2Rect = titleRect;
    line2Rect.setTop(titleRect.bottom() + margin);
    line2Rect.setBottom(line2Rect.top() + fm.height());
    QRect line3Rect = line2Rect;
    line3Rect.setTop(line2Rect.bottom() + margin);
    line3Rect.setBottom(line3Rect.top() + fm.height());

    const auto icon = index.data(FolderStatusModel::StatusIconRole).value<QIcon>();
    const bool connected = index.data(FolderStatusModel::AccountConnectedRole).toBool();
    icon.paint(painter, QStyle::visualRect(option.direction, r, iconRect), Qt::AlignLeft | Qt::AlignVCenter,
               connected ? QIcon::Normal : QIcon::Disabled);

    const auto group = colorGroup(option);
    painter->setPen(option.palette.color(
        group, option.state.testFlag(QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
    drawElidedText(painter, option, titleRect, titleFont, index.data(FolderStatusModel::HeaderTextRole).toString());

    const QString overallText = index.data(FolderStatusModel::OverallTextRole).toString();
    const QString itemText = index.data(FolderStatusModel::ItemTextRole).toString();
    const bool showsProgress = !overallText.isEmpty() || !itemText.isEmpty();
    if (!showsProgress) {
        drawElidedText(painter, option, line2Rect, font, index.data(FolderStatusModel::SyncModeTextRole).toString());
        drawElidedText(painter, option, line3Rect, font, index.data(FolderStatusModel::LocalPathRole).toString());
    }

    int y = std::max(line2Rect.bottom(), line3Rect.bottom()) + margin;
    const auto drawBox = [&](const QStringList &lines, const QColor &color) {
        if (lines.isEmpty())
            return;
        QRect box(iconRect.left(), y, 0, 0);
        box.setRight(r.right() - titleMargin);
        const int textWidth = std::max(1, box.width() - 2 * margin);
        QList<int> heights;
        for (const auto &line : lines)
            heights.append(fm.boundingRect(QRect(0, 0, textWidth, 0), Qt::TextWordWrap, line).height());
        box.setHeight(std::accumulate(heights.cbegin(), heights.cend(), 0) + 2 * margin);
        painter->save();
        QColor fill = color;
        fill.setAlphaF(0.2);
        painter->setBrush(fill);
        painter->setPen(color);
        painter->drawRoundedRect(QStyle::visualRect(option.direction, r, box), 4, 4);
        painter->setPen(option.palette.color(group, QPalette::Text));
        painter->setFont(font);
        int lineTop = box.top() + margin;
        for (int i = 0; i < lines.size(); ++i) {
            const QRect lineRect(box.left() + margin, lineTop, textWidth, heights.at(i));
            painter->drawText(QStyle::visualRect(option.direction, r, lineRect), Qt::AlignLeft | Qt::TextWordWrap,
                              lines.at(i));
            lineTop += heights.at(i);
        }
        painter->restore();
        y = box.bottom() + margin;
    };
    drawBox(index.data(FolderStatusModel::ConflictMessagesRole).toStringList(), darkOrLight("#C98F5E", "#F4BFAB"));
    drawBox(index.data(FolderStatusModel::ErrorMessagesRole).toStringList(), darkOrLight("#B25C63", "#EEACB2"));
    if (index.data(FolderStatusModel::GrantAccessRole).toBool()) {
        QStyleOptionButton button;
        button.QStyleOption::operator=(option);
        button.state |= QStyle::State_Raised;
        button.text = tr("Grant access");
        const QSize size = pushButtonSize(option, button.text);
        button.rect = QStyle::visualRect(option.direction, r, QRect(QPoint(iconRect.left(), y + 2 * margin), size));
        const QFont saved = painter->font();
        painter->setFont(QApplication::font("QPushButton"));
        QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
        painter->setFont(saved);
        y = y + 2 * margin + size.height() + margin;
    }
    drawBox(index.data(FolderStatusModel::InfoMessagesRole).toStringList(), darkOrLight("#4DD9F0", "#11C7E6"));

    if (showsProgress)
        paintProgress(painter, option, index, textLeft, line2Rect.top(), titleMargin, margin);
    paintMoreOptionsButton(painter, option, index);
    painter->restore();
}

void FolderStatusDelegate::paintProgress(QPainter *painter, const QStyleOptionViewItem &option,
                                         const QModelIndex &index, int textLeft, int line2Top, int titleMargin,
                                         int margin) const
{
    const QRect r = option.rect;
    const QRect button = moreOptionsButtonRect(r, option.direction);
    const QRect bar(textLeft, line2Top, r.right() - titleMargin - textLeft - button.width() - 2 * margin, 12);

    QStyleOptionProgressBar progress;
    progress.minimum = 0;
    progress.maximum = 100;
    progress.progress = index.data(FolderStatusModel::OverallPercentRole).toInt();
    progress.state = QStyle::State_Horizontal;
    progress.rect = QStyle::visualRect(option.direction, r, bar);
    progress.palette = option.palette;
    progress.palette.setColor(QPalette::Base, darkOrLight("#1E2126", "#FFFFFF"));
    progress.palette.setColor(QPalette::Highlight, QColor(QStringLiteral("#009850")));
    painter->save();
    progressStyle()->drawControl(QStyle::CE_ProgressBar, &progress, painter);
    painter->restore();

    QFont font = option.font;
    font.setPixelSize(textPixelSize);
    font.setWeight(QFont::Normal);
    const QRect textRect(bar.left(), bar.bottom() + margin, bar.width(),
                         QFontMetrics(textFont(option.font)).boundingRect(tr("File")).height());
    painter->setFont(font);
    painter->drawText(QStyle::visualRect(option.direction, r, textRect), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(FolderStatusModel::OverallTextRole).toString());
}

void FolderStatusDelegate::paintMoreOptionsButton(QPainter *painter, const QStyleOptionViewItem &option,
                                                  const QModelIndex &index) const
{
    QStyleOptionButton button;
    button.rect = moreOptionsButtonRect(option.rect, option.direction);
    button.state = option.state & ~(QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus);
    button.state |= QStyle::State_Raised;
    if (button.rect.contains(lastMousePos))
        button.state |= QStyle::State_MouseOver;
    if (button.state.testFlag(QStyle::State_Enabled) && button.state.testFlag(QStyle::State_MouseOver))
        button.state |= pressedIndex == index ? QStyle::State_Sunken : QStyle::State_Raised;
    button.icon = moreOptionsIcon;
    button.iconSize = QSize(moreOptionsIconSize(), moreOptionsIconSize());
    QWidget carrier;
    carrier.setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::MoreOptions));
    QApplication::style()->drawControl(velStyle::CE_PillButton, &button, painter, &carrier);
}

void FolderStatusDelegate::paintAddFolderRow(QPainter *painter, const QStyleOptionViewItem &option) const
{
    const QFont font = option.font;
    QFont titleFont = font;
    titleFont.setWeight(QFont::DemiBold);
    titleFont.setPixelSize(20);
    const int m = QFontMetrics(titleFont).height() / 2;
    const int q = QFontMetrics(font).height() / 4;
    const QRect r = option.rect;

    QRect iconRect(r.left() + m, r.top() + m, 0, 0);
    iconRect.setBottom(iconRect.top() + 32);
    iconRect.setWidth(iconRect.height());
    QRect titleRect(iconRect.right() + m, iconRect.top(), 0, 0);
    titleRect.setBottom(iconRect.bottom() - q);
    titleRect.setRight(r.right() - m);
    QRect subtitleRect = titleRect;
    subtitleRect.setTop(titleRect.bottom() + q);
    subtitleRect.setBottom(subtitleRect.top() + 4 * q);

    painter->save();
    const QRect mirrored = QStyle::visualRect(option.direction, r, iconRect);
    static const VarentaTheme theme;
    const qreal ratio = painter->device()->devicePixelRatioF();
    QPixmap pixmap = theme.coloredPixmap(theme.addLiveBackupIcon(), iconRect.size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    painter->drawPixmap(mirrored.left(), iconRect.top(), pixmap);
    drawElidedText(painter, option, titleRect, titleFont, tr("Add Folder Sync"));
    drawElidedText(painter, option, subtitleRect, font, addFolderSubtitle());
    painter->restore();
}

bool FolderStatusDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                       const QModelIndex &index)
{
    const auto type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove) {
        if (auto *view = qobject_cast<const QAbstractItemView *>(option.widget)) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            const QPoint pos = mouse->position().toPoint();
            const QModelIndex pressed = mouse->buttons() != Qt::NoButton ? view->indexAt(pos) : QModelIndex();
            if (QPersistentModelIndex(pressed) != pressedIndex) {
                pressedIndex = pressed;
                view->viewport()->update();
            }
            lastMousePos = pos;
            if (moreOptionsButtonRect(option.rect, option.direction).contains(pos)) {
                hoveredButtonIndex = index;
                view->viewport()->update();
            } else if (hoveredButtonIndex.isValid()) {
                hoveredButtonIndex = QModelIndex();
                view->viewport()->update();
            }
        }
    } else if (type == QEvent::MouseButtonRelease) {
        pressedIndex = QModelIndex();
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

} // namespace TDC
