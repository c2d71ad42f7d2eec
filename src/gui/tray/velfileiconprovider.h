#pragma once

#include <QFileIconProvider>

namespace TDC {

// File-type icons of the tray: a folder is the brand's folder icon tinted for the desktop's
// colours, a file without suffix the generic file icon; everything else as the system draws it.
class VelFileIconProvider : public QFileIconProvider
{
public:
    QIcon icon(const QFileInfo &info) const override;
    using QFileIconProvider::icon;
};

} // namespace TDC
