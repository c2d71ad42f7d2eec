#pragma once

#include "tandrelsynclib.h"

#include <QObject>

namespace TDC {

// How much of the local tree discovery reads.
namespace LocalDiscoveryEnums {
Q_NAMESPACE_EXPORT(TANDREL_SYNC_EXPORT)

enum class LocalDiscoveryStyle {
    FilesystemOnly = 0, // the whole local tree is read
    DatabaseAndFilesystem = 1, // only the listed paths are read; elsewhere the journal stands for the disk
};
Q_ENUM_NS(LocalDiscoveryStyle)

} // namespace LocalDiscoveryEnums

} // namespace TDC
