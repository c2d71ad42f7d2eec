#pragma once

#include "vfs.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

namespace TDC::Test {

// A virtual-files object for tests: its mode is set by the test (Off, WithSuffix,
// WindowsCfApi), its pin states, dehydrated placeholders, out-of-sync placeholders and
// virtual entry types are scripted, and every call a test may want to check is recorded
// as one line ("isPlaceHolderInSync /abs/path").
class TestVfs : public VfsOff
{
    Q_OBJECT
public:
    explicit TestVfs(Vfs::Mode mode = Vfs::Off, QObject *parent = nullptr);

    void setMode(Vfs::Mode mode) { _mode = mode; }
    Mode mode() const override { return _mode; }
    // ".tdvirtual" in suffix mode, empty otherwise.
    QString fileSuffix() const override;

    // Scripted pin states of folder-relative paths; a path without one has none.
    void setScriptedPinState(const QString &folderPath, PinState state) { _pinStates.insert(folderPath, state); }
    Optional<PinState> pinState(const QString &folderPath) override;
    bool setPinState(const QString &folderPath, PinState state) override;

    // Absolute paths.
    void setDehydrated(const QString &filePath) { _dehydrated.insert(filePath); }
    bool isDehydratedPlaceholder(const QString &filePath) override;
    void setPlaceholderOutOfSync(const QString &filePath) { _outOfSync.insert(filePath); }
    bool isPlaceHolderInSync(const QString &filePath) const override;

    // The type the local reader gets for an entry name (any directory). In suffix mode
    // a regular file whose name ends with the suffix is a virtual file without this.
    void setEntryType(const QString &name, VorelEnums::ItemType type) { _entryTypes.insert(name, type); }
    bool statTypeVirtualFile(vorel_file_stat_s *stat, void *stat_data) override;

    QStringList calls() const;
    void clearCalls();

private:
    void record(const QString &call) const;

    Vfs::Mode _mode;
    QHash<QString, PinState> _pinStates;
    QSet<QString> _dehydrated;
    QSet<QString> _outOfSync;
    QHash<QString, VorelEnums::ItemType> _entryTypes;
    mutable QStringList _calls; // the local reader calls from pool threads
    mutable QMutex _callsMutex;
};

} // namespace TDC::Test
