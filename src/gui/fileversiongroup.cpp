/*
 * Fills the widgets for one version of a file from its data on disk and chooses its icon by MIME
 * type.
 */
#include "fileversiongroup.h"

#include "utility.h"

#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMimeType>
#include <QToolButton>
#include <QUrl>

namespace TDC {

void FileVersionGroup::fill(const QString &filePath, const QString &linkText, const QMimeType &mimeType,
                            const QLocale &locale) const
{
    const QFileInfo info(filePath);
    const QString url = QUrl::fromLocalFile(filePath).toString();
    // Both texts go in with one arg call, so a "%25" in the URL is not read as another place
    // marker.
    link->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(Utility::escape(url), linkText));
    mtime->setText(locale.toString(info.lastModified(), QLocale::ShortFormat));
    size->setText(locale.formattedDataSize(info.size(), 2, QLocale::DataSizeIecFormat));
    button->setIcon(fileTypeIcon(mimeType));
}

QIcon fileTypeIcon(const QMimeType &mimeType)
{
    // The check comes first because fromTheme gives an empty icon for a missing name.
    if (QIcon::hasThemeIcon(mimeType.iconName())) {
        return QIcon::fromTheme(mimeType.iconName());
    }
    return QIcon(QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-128.png"));
}

} // namespace TDC
