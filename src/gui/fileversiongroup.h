#pragma once

#include <QIcon>
#include <QString>

class QLabel;
class QLocale;
class QMimeType;
class QToolButton;
class QUrl;

namespace TDC {

// The widgets that show one version of a file in the conflict dialogs.
struct FileVersionGroup
{
    QLabel *mtime = nullptr;
    QLabel *size = nullptr;
    QLabel *link = nullptr;
    QToolButton *button = nullptr;

    // Time in the locale's short form (the versions stand side by side), size in IEC units with two decimals, an escaped link to
    // the local file with linkText, and the icon of the file type.
    void fill(const QString &filePath, const QString &linkText, const QMimeType &mimeType, const QLocale &locale) const;
};

// The icon theme's icon of the type, or else the generic 128-pixel file image.
QIcon fileTypeIcon(const QMimeType &mimeType);

} // namespace TDC
