#pragma once

#include <QObject>

namespace TDC {

// Thumbnails and custom states for file-manager extensions. Not served yet: no socket is opened.
class ShellExtensionsServer : public QObject
{
    Q_OBJECT
public:
    explicit ShellExtensionsServer(QObject *parent = nullptr);
};

} // namespace TDC
