/*
 * Implements the Windows side of the utility functions: error texts, native handles, registry
 * access, start at login, Explorer folder icons with their favourite links, and a lookup of
 * processes that hold a file open. System access goes through the Platform layer or Qt, and the
 * code here turns the results into Qt types, log messages and fallback values. Registry functions
 * open or create a key, do one job and report failures through ASSERT plus a false or invalid
 * return. The folder functions belong together: setupFavLink() creates a link, migrateFavLink()
 * renames it, and removeFavLink() looks for the migrated name.
 */
#include "utility_win.h"

#include "asserts.h"
#include "logcategories.h"
#include "platform/appbar.h"
#include "platform/autostart.h"
#include "platform/explorershell.h"
#include "platform/fileattributes.h"
#include "platform/knownfolders.h"
#include "platform/openfiles.h"
#include "platform/systemerror.h"
#include "platform/userinfo.h"
#include "utility.h"
#include "version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtEndian>

#include <cstdlib>

namespace TDC::Utility {

using Platform::RegistryValue;
namespace Registry = Platform::Registry;

namespace {
    const QString personalizeKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
    // Starts with the separator because it is appended directly to a folder path.
    const QString desktopIniName = QStringLiteral("/Desktop.ini");

    // The last component of a folder path, whatever its separators.
    QString lastPathComponent(const QString &folder)
    {
        // The trailing slash has to go first, since QFileInfo takes everything after the last
        // slash as the file name: "D:/Data/Files/" would give an empty name instead of "Files". A
        // bare "/" still gives an empty name.
        return QFileInfo(noTrailingSlashPath(QDir::fromNativeSeparators(folder))).fileName();
    }

    // Needs a living QCoreApplication, which supplies the path. Used for the icon reference in
    // Desktop.ini and for the autostart entry.
    QString executableNativePath()
    {
        return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    }

    // A display name goes into one line of Desktop.ini: control characters and line separators,
    // which would start further lines there, are dropped.
    QString singleLine(const QString &text)
    {
        QString line;
        // The test runs per UTF-16 unit. Halves of a surrogate pair have a category of their own
        // and pass, so characters outside the basic plane survive. "A\r\nB" becomes "AB".
        for (const QChar c : text) {
            const auto category = c.category();
            if (category != QChar::Other_Control && category != QChar::Separator_Line
                && category != QChar::Separator_Paragraph) {
                line += c;
            }
        }
        return line;
    }

    // Decodes raw registry bytes by their type tag. An invalid QVariant means that the data is too
    // short or the type is not handled, which callers of registryGetKeyValue() cannot tell from a
    // missing value.
    QVariant variantOf(const RegistryValue &value)
    {
        const QByteArray &data = value.data;
        switch (value.type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            QString text;
            // Two bytes make one UTF-16 unit, low byte first. The bound i + 1 ignores an odd last
            // byte: 5 bytes give 2 characters.
            for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
                text += QChar(qFromLittleEndian<quint16>(data.constData() + i));
            }
            // Stored strings may or may not include their terminator. At most one is removed, and
            // the REG_MULTI_SZ case relies on further ones staying in the text.
            if (text.endsWith(QChar(0))) {
                text.chop(1);
            }
            return text;
        }
        case REG_BINARY:
            // The callers read one flag byte of a binary structure; shorter data has none.
            return data.size() > 12 ? QVariant(int(static_cast<qint8>(data[12]))) : QVariant();
        case REG_DWORD:
            // Read as signed, so the bytes FF FF FF FF give -1. The result has the meta type Int,
            // which hasDarkSystray() checks for.
            return data.size() >= 4 ? QVariant(int(qFromLittleEndian<qint32>(data.constData()))) : QVariant();
        case REG_QWORD:
            return data.size() >= 8 ? QVariant(qlonglong(qFromLittleEndian<qint64>(data.constData()))) : QVariant();
        case REG_MULTI_SZ: {
            // Reuses the string decoding, which drops one terminator. "a\0b\0\0" becomes "a\0b\0",
            // splits into "a", "b" and "", and the loop below removes the empty end. Empty entries
            // between two texts are kept.
            QString all = variantOf(RegistryValue { REG_SZ, data }).toString();
            QStringList texts = all.split(QChar(0));
            while (!texts.isEmpty() && texts.last().isEmpty()) {
                texts.removeLast();
            }
            return texts;
        }
        default:
            return {};
        }
    }

    // Opens a key as a registry function does before its work: a failure is logged as an
    // assertion and ends the function.
    Result<HKEY, long> openForWork(const HKEY &root, const QString &subKey, Registry::Access access)
    {
        const auto key = Registry::openKey(root, subKey, access);
        if (!key) {
            const long result = key.error();
            // Accepts 0 alone, while registryGetKeyValue() also lets 2 pass without an assertion.
            ASSERT(result == 0L);
        }
        return key;
    }

    // The opened key and the names a walk goes through; a failure is logged as an assertion.
    Optional<std::pair<HKEY, QStringList>> namesToWalk(
        const HKEY &root, const QString &subKey, Result<QStringList, long> (*list)(const HKEY &))
    {
        const auto key = openForWork(root, subKey, Registry::Access::Read);
        if (!key) {
            return {};
        }
        const auto names = list(*key);
        if (!names) {
            const long result = names.error();
            ASSERT(result == 0L);
            return {};
        }
        // The key travels with the names because registryWalkSubKeys() hands it to its callback.
        return std::make_pair(*key, *names);
    }
} // namespace

// Takes ownership: the handle is closed with the platform's own function when this object is
// closed or destroyed.
Handle::Handle(Platform::NativeHandle handle)
    : _handle(handle)
    , _closer(Platform::closeNativeHandle)
{
}

// The closer must be callable if the handle is valid, since close() calls it without checking.
Handle::Handle(Platform::NativeHandle handle, Closer &&closer)
    : _handle(handle)
    , _closer(std::move(closer))
{
}

// Leaves other with the invalid handle, so its destructor closes nothing and the handle has a
// single owner.
Handle::Handle(Handle &&other) noexcept
    : _handle(std::exchange(other._handle, Platform::InvalidNativeHandle))
    , _closer(std::exchange(other._closer, Closer()))
{
}

// Swaps instead of closing: the handle held so far moves to other and is closed when other is
// closed or destroyed, not at the assignment. Handle and closer are swapped together so that each
// handle keeps the closer that fits it.
Handle &Handle::operator=(Handle &&other) noexcept
{
    std::swap(_handle, other._handle);
    std::swap(_closer, other._closer);
    return *this;
}

Handle::~Handle()
{
    close();
}

void Handle::close()
{
    if (_handle != Platform::InvalidNativeHandle) {
        _closer(_handle);
        // Marks the handle as closed, so an explicit close() followed by the destructor runs the
        // closer once.
        _handle = Platform::InvalidNativeHandle;
    }
}

void HandleDeleter::operator()(Platform::NativeHandle handle) const
{
    Platform::closeNativeHandle(handle);
}

// Releases with std::free, so the memory must come from malloc or a related C function.
void LocalFreeDeleter::operator()(void *pointer) const
{
    if (pointer) {
        std::free(pointer);
    }
}

// FILETIME counts steps of 100 ns from the start of 1601, hence the shift in seconds before the
// scaling. 0 gives 116444736000000000, and each further second adds 10000000.
void UnixTimeToLargeIntegerFiletime(qint64 seconds, qint64 *filetime)
{
    *filetime = (seconds + 11644473600LL) * 10000000LL;
}

QString formatWinError(long code)
{
    const auto code32 = static_cast<qint32>(code);
    QString message;
    if (const auto text = Platform::systemMessage(code32)) {
        message = *text;
        // System messages may end in a line break, which would split the log line. Just one is
        // removed, as "\r\n" or "\n".
        if (message.endsWith(QLatin1Char('\n'))) {
            message.chop(message.endsWith(QLatin1String("\r\n")) ? 2 : 1);
        }
    } else {
        // The texts that the COM error class makes up for a code the system has no text for.
        const auto value = static_cast<quint32>(code32);
        // The lower bound is exclusive, so numbering starts at 1: 0x80040201 gives "IDispatch
        // error #1", while 0x80040200 falls through to "Unknown error 0x80040200".
        if (value > 0x80040200u && value <= 0x8004FFFFu) {
            message = QStringLiteral("IDispatch error #%1").arg(value - 0x80040200u);
        } else {
            message = QStringLiteral("Unknown error 0x%1").arg(QString::number(value, 16).toUpper());
        }
    }
    // The code is printed in hexadecimal without a prefix: 1223 appears as "4c7". Both texts are
    // filled in by one arg() call, so a "%1" inside the system message stays as it is.
    return QStringLiteral("WindowsError: %1: %2").arg(QString::number(code32, 16), message);
}

// Finds out by creating a file instead of reading permissions. QTemporaryFile replaces the X
// characters to get an unused name and deletes the file when it goes out of scope.
bool canCreateFileInPath(const QString &folder)
{
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    QTemporaryFile file(path + QStringLiteral("~$write-test-file-XXXXXX"));
    return file.open();
}

// Empty when the name cannot be determined; the reason goes to the log.
QString getCurrentUserName()
{
    const auto name = Platform::loginName();
    if (!name) {
        qCWarning(lcUtility) << "Could not retrieve Windows user name. errorMessage=" << formatWinError(name.error());
        return {};
    }
    return *name;
}

QRect getTaskbarDimensions()
{
    const auto rect = Platform::taskbarRect();
    if (!rect) {
        return {};
    }
    // The platform gives edges, QRect wants a size. Edges 0, 1040, 1920, 1080 become a rectangle
    // at (0, 1040) of 1920 by 40. A null rectangle is returned above when the taskbar is unknown.
    return QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
}

bool hasDarkSystray()
{
    const QVariant light = registryGetKeyValue(HKEY_CURRENT_USER, personalizeKey, QStringLiteral("SystemUsesLightTheme"));
    // Only the integer 1 means light. A missing value, a failed read or a value of another type
    // therefore counts as dark.
    return !(light.typeId() == QMetaType::Int && light.toInt() == 1);
}

bool hasLaunchOnStartup(const QString &appName)
{
    return Platform::Autostart::hasUserEntry(appName);
}

bool hasSystemLaunchOnStartup(const QString &appName)
{
    return Platform::Autostart::hasSystemEntry(appName);
}

// Enabling records the path of the running executable, so the entry refers to the place the
// program was started from. guiName plays no part when disabling.
void setLaunchOnStartup(const QString &appName, const QString &guiName, bool enable)
{
    if (enable) {
        Platform::Autostart::writeUserEntry(appName, guiName, executableNativePath());
    } else {
        Platform::Autostart::removeUserEntry(appName);
    }
}

bool launchOnStartupRequiresApproval()
{
    return false;
}

void registerUriHandlerForLocalEditing()
{
    // Nothing to register: this platform hands no link scheme to the program.
}

bool registryKeyExists(const HKEY &root, const QString &subKey)
{
    const auto key = Registry::openKey(root, subKey, Registry::Access::Read);
    // Only "not found" counts as absent. A key that exists but cannot be opened, for instance for
    // lack of rights, is still reported as existing.
    return key || key.error() != Registry::FileNotFound;
}

QVariant registryGetKeyValue(const HKEY &root, const QString &subKey, const QString &valueName)
{
    const auto key = Registry::openKey(root, subKey, Registry::Access::Read);
    if (!key) {
        const long result = key.error();
        // Absence is an ordinary answer when reading, so result 2 does not trip the assertion. The
        // caller gets an invalid QVariant for every failure.
        ASSERT(result == 0L || result == 2L);
        return {};
    }
    const auto value = Registry::value(*key, valueName);
    if (!value) {
        const long result = value.error();
        ASSERT(result == 0L || result == 2L);
        return {};
    }
    return variantOf(*value);
}

bool registrySetKeyValue(const HKEY &root, const QString &subKey, const QString &valueName, unsigned long type,
    const QVariant &value)
{
    // Creates the key if needed, so callers need not prepare it, unlike the delete functions,
    // which open an existing key.
    const auto key = Registry::createKey(root, subKey);
    if (!key) {
        const long result = key.error();
        ASSERT(result == 0L);
        return false;
    }
    RegistryValue data;
    if (type == REG_SZ) {
        data = RegistryValue::string(value.toString());
    } else if (type == REG_EXPAND_SZ) {
        data = RegistryValue::expandString(value.toString());
    } else {
        // Every type other than the two string types is written as a DWORD. Text that is not a
        // number becomes 0. The cast keeps the bits, so -1 is stored as 0xFFFFFFFF and variantOf()
        // reads it back as -1.
        data = RegistryValue::dword(static_cast<quint32>(value.toInt()));
    }
    const auto written = Registry::setValue(*key, valueName, data);
    const long result = written ? 0L : written.error();
    ASSERT(result == 0L);
    return result == 0L;
}

bool registryDeleteKeyValue(const HKEY &root, const QString &subKey, const QString &valueName)
{
    const auto key = openForWork(root, subKey, Registry::Access::Write);
    if (!key) {
        return false;
    }
    const auto deleted = Registry::deleteValue(*key, valueName);
    const long result = deleted ? 0L : deleted.error();
    ASSERT(result == 0L);
    return result == 0L;
}

bool registryDeleteKeyTree(const HKEY &root, const QString &subKey)
{
    const auto key = openForWork(root, subKey, Registry::Access::Write);
    if (!key) {
        return false;
    }
    // First empties the key, then deletes the key itself. The second step is tried even if the
    // first failed, and the function returns true only when both succeeded.
    const auto below = Registry::deleteTreeBelow(*key);
    long result = below ? 0L : below.error();
    ASSERT(result == 0L);
    const auto itself = Registry::deleteKey(root, subKey);
    result = itself ? 0L : itself.error();
    ASSERT(result == 0L);
    return below && itself;
}

bool registryWalkSubKeys(const HKEY &root, const QString &subKey, const std::function<void(HKEY, const QString &)> &callback)
{
    const auto walk = namesToWalk(root, subKey, Registry::subKeyNames);
    if (!walk) {
        return false;
    }
    // The names were collected before the first callback, so a callback may add or delete subkeys
    // without disturbing the loop. It receives the parent key and the name, not an opened subkey.
    for (const QString &name : walk->second) {
        callback(walk->first, name);
    }
    return true;
}

bool registryWalkValues(const HKEY &root, const QString &subKey, const std::function<void(const QString &, bool *)> &callback)
{
    const auto walk = namesToWalk(root, subKey, Registry::valueNames);
    if (!walk) {
        return false;
    }
    // One flag serves the whole walk: the callback sets it to true to stop after the current
    // value. Stopping early still returns true, as does a key without values; false means the key
    // or its names could not be read.
    bool done = false;
    for (const QString &name : walk->second) {
        callback(name, &done);
        if (done) {
            break;
        }
    }
    return true;
}

QString systemPathToLinks()
{
    // Looked up once per process. A failure is kept as well: the empty string is returned from
    // then on and the warning appears once.
    static const QString links = [] {
        const auto path = Platform::linksFolderPath();
        if (!path) {
            qCWarning(lcUtility) << "SHGetKnownFolderPath failed.";
            return QString();
        }
        return QDir::fromNativeSeparators(*path);
    }();
    return links;
}

QString syncFolderDisplayName(const QString &folderName, const QString &displayName)
{
    // Only folders whose name starts with this prefix are renamed; others keep their name, so
    // callers get the same text back.
    if (!folderName.startsWith(QLatin1String("Cirrane"))) {
        qCWarning(lcUtility) << "Nothings needs to be rename for" << folderName;
        return folderName;
    }
    // Walks back over the ASCII digits at the end, which tell several sync folders apart. The
    // prefix followed by "2" with the display name "Files" gives "Files2"; without digits the
    // result is "Files". Text between the prefix and the digits is dropped.
    qsizetype digits = folderName.size();
    while (digits > 0 && folderName[digits - 1] >= QLatin1Char('0') && folderName[digits - 1] <= QLatin1Char('9')) {
        --digits;
    }
    return displayName + folderName.mid(digits);
}

// The folder icon and the favourite link of a sync folder belong to the Explorer shell: without it
// (Platform::hasExplorerShell) nothing of them is written, renamed or removed.
void setupDesktopIni(const QString &folder, const QString displayName)
{
    if (!Platform::hasExplorerShell()) {
        return;
    }
    const QString path = folder + desktopIniName;
    QFile file(path);
    if (file.exists()) {
        // Without a display name an existing file wins, whoever wrote it. With one, the file is
        // replaced as a whole unless it turns out to be UTF-16 below.
        if (displayName.isEmpty()) {
            qCWarning(lcUtility) << path << "already exists, not overwriting it to set the folder icon.";
            return;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcUtility) << "Cannot read" << path << "to check encoding; skipping icon migration.";
            return;
        }
        // Two bytes are enough for the UTF-16 byte order mark of either byte order. The file is
        // closed again because it is reopened for writing further down.
        const QByteArray start = file.read(2);
        file.close();
        if (start == QByteArray("\xFF\xFE") || start == QByteArray("\xFE\xFF")) {
            qCWarning(lcUtility) << path << "is UTF-16 encoded (Windows Explorer custom icon), preserving it.";
            return;
        }
    }

    qCDebug(lcUtility) << "Creating" << path << "to set a folder icon in Explorer.";
    QString contents = QStringLiteral("[.ShellClassInfo]\r\nIconResource=") + executableNativePath() + QStringLiteral(",1");
    // An empty name, or one made up of dropped characters alone, leaves out the line, so Explorer
    // shows the real folder name.
    const QString name = singleLine(displayName);
    if (!name.isEmpty()) {
        contents += QStringLiteral("\r\nLocalizedResourceName=") + name;
    }
    contents += QStringLiteral("\r\n");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return;
    }
    file.write(contents.toUtf8());
    file.close();

    // Explorer reads Desktop.ini only in folders marked as system or read-only. The flag is added
    // to the present attributes so that the others survive.
    if (const auto attributes = Platform::fileAttributes(folder)) {
        Platform::setFileAttributes(folder, *attributes | Platform::FileAttribute::System);
    }
    Platform::setFileAttributes(path, Platform::FileAttributes(Platform::FileAttribute::Hidden) | Platform::FileAttribute::System);
}

void setupFavLink(const QString &folder)
{
    if (!Platform::hasExplorerShell()) {
        return;
    }
    // Returning early in there, for example because a Desktop.ini exists, does not prevent the
    // link from being created.
    setupDesktopIni(folder);
    const QString links = systemPathToLinks();
    if (links.isEmpty()) {
        qCWarning(lcUtility) << "SHGetKnownFolderPath for " << folder << "has failed.";
        return;
    }
    const QString link = links + QLatin1Char('/') + lastPathComponent(folder) + QStringLiteral(".lnk");
    qCDebug(lcUtility) << "Creating favorite link from" << folder << "to" << link;
    if (!QFile::link(folder, link)) {
        qCWarning(lcUtility) << "linking" << folder << "to" << link << "failed!";
    }
}

void migrateFavLink(const QString &folder)
{
    if (!Platform::hasExplorerShell()) {
        return;
    }
    const QString name = lastPathComponent(folder);
    const QString display = syncFolderDisplayName(name, QStringLiteral(APPLICATION_NAME));
    // Done before the link is touched, so the folder gets its display name even when the renaming
    // below is not possible.
    setupDesktopIni(folder, display);
    const QString links = systemPathToLinks();
    if (links.isEmpty()) {
        qCWarning(lcUtility) << "SHGetKnownFolderPath for links has failed.";
        return;
    }
    // The old link carries the folder name and the new one the display name. If
    // syncFolderDisplayName() changed nothing, both paths are equal and an existing link simply
    // ends the function below.
    const QString oldLink = links + QLatin1Char('/') + name + QStringLiteral(".lnk");
    const QString newLink = links + QLatin1Char('/') + display + QStringLiteral(".lnk");
    // A link whose folder is gone still occupies its name.
    if (QFileInfo::exists(newLink) || QFileInfo(newLink).isSymLink()) {
        qCWarning(lcUtility) << "New lnk file already exists" << newLink;
        return;
    }
    qCDebug(lcUtility) << "Renaming favorite link from" << oldLink << "to" << newLink;
    if (!QFile::rename(oldLink, newLink)) {
        qCWarning(lcUtility) << "renaming" << oldLink << "to" << newLink << "failed!";
    }
}

// A failed step is logged and the next one still runs, so a missing Desktop.ini does not keep the
// attribute or the link in place. Only an unknown links folder ends the function early.
void removeFavLink(const QString &folder)
{
    if (!Platform::hasExplorerShell()) {
        return;
    }
    if (!QFile::remove(folder + desktopIniName)) {
        qCWarning(lcUtility) << "Remove Desktop.ini from" << folder
                             << " has failed. Make sure it exists and is not locked by another process.";
    }
    const auto attributes = Platform::fileAttributes(folder);
    // Clears just the system flag. If the attributes cannot be read, nothing is written, since the
    // other flags would be lost.
    if (!attributes || !Platform::setFileAttributes(folder, *attributes & ~Platform::FileAttributes(Platform::FileAttribute::System))) {
        qCWarning(lcUtility) << "Remove system file attribute failed for:" << folder;
    }
    // Asks the platform directly instead of systemPathToLinks(), so an earlier cached failure has
    // no effect here.
    const auto links = Platform::linksFolderPath();
    if (!links) {
        qCWarning(lcUtility) << "SHGetKnownFolderPath for " << folder << "has failed.";
        return;
    }
    const QString link = QDir::fromNativeSeparators(*links) + QLatin1Char('/')
        + syncFolderDisplayName(lastPathComponent(folder), QStringLiteral(APPLICATION_NAME)) + QStringLiteral(".lnk");
    qCDebug(lcUtility) << "Removing favorite link from" << folder << "to" << link;
    if (!QFile::remove(link)) {
        qCWarning(lcUtility) << "Removing a favorite link from" << folder << "to" << link << "failed.";
    }
}

// Empty both when nobody holds the file and when the query fails. Processes without a readable
// image path or name are left out, so the list can be shorter than what the platform reported.
QList<ProcessInfosForOpenFile> queryProcessInfosKeepingFileOpen(const QString &filePath)
{
    QList<ProcessInfosForOpenFile> result;
    const auto records = Platform::processesHoldingFile(filePath);
    if (!records) {
        return result;
    }
    for (const Platform::ProcessRecord &record : *records) {
        // A process whose start time changed is another one that took over the id.
        if (Platform::processStartTime(record.processId) != record.startTime) {
            continue;
        }
        const auto image = Platform::processImagePath(record.processId);
        if (!image) {
            continue;
        }
        const QString name = lastPathComponent(*image);
        if (!name.isEmpty()) {
            result.append({ record.processId, name });
        }
    }
    return result;
}

} // namespace TDC::Utility
