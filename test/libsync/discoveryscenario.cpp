/*
 * Turns a line-based scenario text into a real discovery run and compares the outcome with the
 * rows the text expects. Scenario::splitRows() cuts a file into scenarios, parse() sorts the lines
 * of one into lists, and withNonAsciiNames() derives a second variant with respelled paths. A
 * ScenarioRun then needs prepare(), discover() and check() in that order: prepare() builds the
 * local folder, the journal and the server tree, discover() applies the options and runs the
 * phase, and check() reads the stored outcome, the phase, the journal and the server's request
 * log. An empty list from check() means success; report() formats whatever it returned. The three
 * sides share their defaults, so an entry listed on each of them with no further values describes
 * an unchanged file.
 */
#include "discoveryscenario.h"

#include "davnamespaces.h"
#include "utility.h"
#include "vio/vorel_vio_local.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TDC::Test {

using namespace VorelEnums;

namespace {

// Shared by the journal, local and server builders. If one side used another value, each row that
// leaves out its size or time would turn into a change.
constexpr qint64 defaultSize = 3;
constexpr qint64 defaultModtime = 1000;
const QString defaultFilePerm = QStringLiteral("RGDNVW");
const QString defaultDirPerm = QStringLiteral("RGDNVCK");

// The words an expect line may use for an instruction. An instruction missing here is still shown,
// but as its number, so a new enum value needs an entry before scenarios can name it.
const QMap<QString, SyncInstructions> &instructionNames()
{
    static const QMap<QString, SyncInstructions> names{
        {QStringLiteral("NONE"), VOREL_INSTRUCTION_NONE},
        {QStringLiteral("REMOVE"), VOREL_INSTRUCTION_REMOVE},
        {QStringLiteral("RENAME"), VOREL_INSTRUCTION_RENAME},
        {QStringLiteral("NEW"), VOREL_INSTRUCTION_NEW},
        {QStringLiteral("CONFLICT"), VOREL_INSTRUCTION_CONFLICT},
        {QStringLiteral("IGNORE"), VOREL_INSTRUCTION_IGNORE},
        {QStringLiteral("SYNC"), VOREL_INSTRUCTION_SYNC},
        {QStringLiteral("STAT_ERROR"), VOREL_INSTRUCTION_STAT_ERROR},
        {QStringLiteral("ERROR"), VOREL_INSTRUCTION_ERROR},
        {QStringLiteral("TYPE_CHANGE"), VOREL_INSTRUCTION_TYPE_CHANGE},
        {QStringLiteral("UPDATE_METADATA"), VOREL_INSTRUCTION_UPDATE_METADATA},
        {QStringLiteral("CASE_CLASH_CONFLICT"), VOREL_INSTRUCTION_CASE_CLASH_CONFLICT},
        {QStringLiteral("UPDATE_VFS_METADATA"), VOREL_INSTRUCTION_UPDATE_VFS_METADATA},
    };
    return names;
}

QString instructionName(SyncInstructions instruction)
{
    // A reverse lookup through the map's values, so two names must not share one instruction: the
    // item would print under the first name and the second could not match.
    return instructionNames().key(instruction, QString::number(instruction));
}

// Read in both directions: by name for journal rows and the entrytype option, where an unknown
// word falls back to a file, and by value in typeName() for comparing and printing.
const QMap<QString, ItemType> &typeNames()
{
    static const QMap<QString, ItemType> names{
        {QStringLiteral("file"), ItemTypeFile},
        {QStringLiteral("dir"), ItemTypeDirectory},
        {QStringLiteral("symlink"), ItemTypeSoftLink},
        {QStringLiteral("virtual"), ItemTypeVirtualFile},
        {QStringLiteral("download"), ItemTypeVirtualFileDownload},
        {QStringLiteral("dehydrate"), ItemTypeVirtualFileDehydration},
        {QStringLiteral("virtualdir"), ItemTypeVirtualDirectory},
        {QStringLiteral("skip"), ItemTypeSkip},
    };
    return names;
}

QString typeName(ItemType type)
{
    return typeNames().key(type, QString::number(type));
}

template<typename Enum>
QString enumKey(Enum value)
{
    // valueToKey() returns null for a value without a key of its own, which gives an empty string
    // here. Such a value therefore differs from whatever key the expect line names.
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(static_cast<int>(value)));
}

template<typename Enum>
std::optional<Enum> enumValue(const QString &key)
{
    // The flag is needed because keyToValue() returns -1 for an unknown key, which an enum could
    // also hold as a real value.
    bool ok = false;
    const auto value = QMetaEnum::fromType<Enum>().keyToValue(key.toLatin1().constData(), &ok);
    return ok ? std::optional<Enum>(static_cast<Enum>(value)) : std::nullopt;
}

// "now", "now-590", "now+10" or a number of seconds since the epoch.
qint64 resolveTime(const QString &text)
{
    if (!text.startsWith(QStringLiteral("now"))) {
        return text.toLongLong();
    }
    // What follows "now" is a signed offset: "now-590" leaves "-590" and gives the time 590
    // seconds ago, and a bare "now" leaves an empty text that converts to 0. The clock is read on
    // each call, so two calls for the same text can differ by a second.
    return QDateTime::currentSecsSinceEpoch() + text.mid(3).toLongLong();
}

// Paths may carry "\xHH" escapes for names that are not valid UTF-8.
QByteArray pathBytes(const QString &path)
{
    QByteArray result;
    const auto utf8 = path.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        // The size check makes sure both hex digits are there. In "a\xE9" the backslash is byte 1
        // of 5, so 1 + 3 < 5 holds, "E9" becomes the single byte 0xE9 and the index moves past the
        // escape. A cut-off "\xE" is copied as it stands.
        if (utf8.at(i) == '\\' && i + 3 < utf8.size() && utf8.at(i + 1) == 'x') {
            result.append(char(utf8.mid(i + 2, 2).toInt(nullptr, 16)));
            i += 3;
        } else {
            result.append(utf8.at(i));
        }
    }
    return result;
}

bool setModtime(const QByteArray &path, qint64 modtime)
{
    const struct timespec times[2] = {{modtime, 0}, {modtime, 0}};
    // Without AT_SYMLINK_NOFOLLOW the call would set the time of the link's target, and it would
    // fail for a symlink that points nowhere, which is what a symlink row creates by default.
    return ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// An explicit content wins over a size. Otherwise the file is filled with "x", so two files of
// equal size also have equal content and equal checksums; a row that needs a changed file of the
// same size has to give its content.
QByteArray contentOf(const ScenarioLine &line, qint64 fallbackSize)
{
    if (line.has(QStringLiteral("content"))) {
        return line.value(QStringLiteral("content")).toUtf8();
    }
    return QByteArray(line.value(QStringLiteral("size"), QString::number(fallbackSize)).toLongLong(), 'x');
}

bool writeBytes(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, content.constData(), content.size()) == content.size();
    // close() stands first so that the descriptor is released after a failed or short write too;
    // both results count for success.
    return ::close(fd) == 0 && ok;
}

QString parentOf(const QString &path)
{
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    // "a/b/c" gives "a/b", and a top-level "a" gives an empty string, with which the callers'
    // mkpath() lands on the root folder itself.
    return slash < 0 ? QString() : path.left(slash);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Parsing

QList<std::pair<QString, QString>> Scenario::splitRows(const QString &fileText)
{
    // Each pair holds a scenario's name and its text. The "scenario:" line starts a new pair and
    // then also goes into that pair's text, because parse() takes the name from there. Blank
    // lines, "#" lines and everything before the first scenario are dropped.
    QList<std::pair<QString, QString>> rows;
    for (const auto &rawLine : fileText.split(QLatin1Char('\n'))) {
        const auto line = rawLine.trimmed();
        if (line.startsWith(QStringLiteral("scenario:"))) {
            rows.append({line.mid(9).trimmed(), QString()});
        }
        if (!rows.isEmpty() && !line.isEmpty() && !line.startsWith(QLatin1Char('#'))) {
            rows.last().second += line + QLatin1Char('\n');
        }
    }
    return rows;
}

// A line is a kind, a colon and words. "expect: a.txt NEW Down size=5" gives the words a.txt, NEW
// and Down and the value size=5; the positions of the words carry their meaning for the builders
// and checks. An unknown kind is reported through error, which must not be null, and parsing goes
// on, so the last such line is the one reported.
Scenario Scenario::parse(const QString &text, QString *error)
{
    Scenario scenario;
    // Maps a line kind to the member list that collects it. A new kind of row needs an entry here,
    // and one in withNonAsciiNames() if it names paths.
    const QMap<QString, QList<ScenarioLine> Scenario::*> lists{
        {QStringLiteral("journal"), &Scenario::journal}, {QStringLiteral("local"), &Scenario::local},
        {QStringLiteral("server"), &Scenario::server},   {QStringLiteral("fault"), &Scenario::faults},
        {QStringLiteral("caseclash"), &Scenario::caseClashes}, {QStringLiteral("upload"), &Scenario::uploads},
        {QStringLiteral("expect"), &Scenario::expect},   {QStringLiteral("effect"), &Scenario::effects},
    };
    for (const auto &lineText : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Handled before the colon is looked for: a line without a colon would otherwise become
        // its own kind and be reported as unknown.
        if (lineText == QStringLiteral("strict")) {
            scenario.strict = true;
            continue;
        }
        const auto colon = lineText.indexOf(QLatin1Char(':'));
        const auto kind = lineText.left(colon);
        ScenarioLine line;
        line.source = lineText;
        // splitCommand() honours double quotes, so a quoted name or error text with spaces stays
        // one word.
        for (const auto &word : QProcess::splitCommand(lineText.mid(colon + 1))) {
            const auto equals = word.indexOf(QLatin1Char('='));
            // The first "=" separates key and value, so the value may contain more of them. A word
            // that starts with "=" stays positional, but a path with an "=" further on would be
            // taken for a value.
            if (equals > 0) {
                line.values.insert(word.left(equals), word.mid(equals + 1));
            } else {
                line.words.append(word);
            }
        }
        if (kind == QStringLiteral("scenario")) {
            scenario.name = lineText.mid(colon + 1).trimmed();
        } else if (kind == QStringLiteral("options")) {
            // Several options lines add up, and a later one replaces a key set earlier. Bare flags
            // are stored as "1", so that contains() works the same for flags and for keys with
            // values.
            scenario.options.insert(line.values);
            for (const auto &flag : std::as_const(line.words)) {
                scenario.options.insert(flag, QStringLiteral("1"));
            }
        } else if (lists.contains(kind)) {
            (scenario.*lists.value(kind)).append(line);
        } else {
            *error = QStringLiteral("unknown line: ") + lineText;
        }
    }
    return scenario;
}

// Returns the first row for the path, or null when the journal has none. The pointer leads into
// the journal list and is valid only while that list is left unchanged.
const ScenarioLine *Scenario::journalRow(const QString &path) const
{
    const auto found = std::find_if(journal.cbegin(), journal.cend(), [&](const ScenarioLine &j) { return j.word(0) == path; });
    return found == journal.cend() ? nullptr : &*found;
}

bool Scenario::runsOnThisFileSystem() const
{
    const auto fs = options.value(QStringLiteral("fs"));
    if (fs.isEmpty()) {
        return true;
    }
    // With fs=casepreserving the scenario runs only where the file system preserves case without
    // telling it apart; any other value means the opposite, and no fs option means everywhere.
    return (fs == QStringLiteral("casepreserving")) == Utility::fsCasePreserving();
}

bool Scenario::keepsNames() const
{
    // withNonAsciiNames() respells without looking at this flag, so the caller has to ask first.
    return options.contains(QStringLiteral("keepnames"));
}

QString nonAsciiName(const QString &name)
{
    // Composed and decomposed accents, CJK, an emoji (two UTF-16 units, four UTF-8
    // bytes) and a letter with two combining marks. The composed "-été" is as long in
    // UTF-8 bytes (6) as the decomposed one is in UTF-16 units.
    static const QStringList spellings{
        QStringLiteral("-\u00e9t\u00e9"), QStringLiteral("-e\u0301te\u0301"), QStringLiteral("-\u65e5\u672c\u8a9e"),
        QStringLiteral("-\U0001F389"), QStringLiteral("-o\u0308\u0323"),
    };
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")
        || name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'))) {
        return name; // a glob matches the spelled names it matched before
    }
    // By the first letter: "f.txt" and its placeholder "f.txt.tdvirtual", "a.txt" and its
    // conflict copy "a (conflicted copy ...).txt" keep belonging together.
    const QString folded = name.toCaseFolded();
    const auto first = std::find_if(folded.cbegin(), folded.cend(), [](QChar c) { return c != QLatin1Char('.'); });
    // The choice depends on nothing but the name, so a path gets the same spelling in the journal,
    // on the server and in the expectations. For "f.txt" the first letter is 102, and 102 % 5 = 2
    // picks the third spelling.
    const auto choice = first == folded.cend() ? 0 : first->unicode() % spellings.size();
    // The search starts at 1 so that the leading dot of a hidden file is not taken for the start
    // of its extension. "f.txt" gets the insertion before ".txt", while ".f" gets it at its end
    // and stays hidden.
    const auto dot = name.indexOf(QLatin1Char('.'), 1);
    return QString(name).insert(dot < 0 ? name.size() : dot, spellings.at(choice));
}

QString nonAsciiPath(const QString &path)
{
    if (path == QStringLiteral("/")) {
        return path;
    }
    // A trailing "/" splits off an empty last name, which nonAsciiName() returns unchanged. So
    // "dir/" keeps its slash, which the blocked effect relies on.
    auto names = path.split(QLatin1Char('/'));
    for (auto &name : names) {
        name = nonAsciiName(name);
    }
    return names.join(QLatin1Char('/'));
}

namespace {

// Values that name a path: "@path" (inode, checksum) and the default etag and id
// "E-path" and "id-path".
QString spellValue(const QString &value)
{
    // Default etags and ids are built from the path, so once the paths are respelled, a row that
    // spells out "E-a.txt" has to follow or it would no longer equal the default. "@gone" is a
    // keyword for resolveInode() and not a path.
    for (const auto prefix : {QStringLiteral("@"), QStringLiteral("E-"), QStringLiteral("id-")}) {
        if (value.startsWith(prefix) && value != QStringLiteral("@gone")) {
            return prefix + nonAsciiPath(value.mid(prefix.size()));
        }
    }
    return value;
}

// A comma-separated option list whose entries are paths, each maybe followed by ":value".
QString spellList(const QString &list)
{
    auto entries = list.split(QLatin1Char(','));
    for (auto &entry : entries) {
        const auto colon = entry.indexOf(QLatin1Char(':'));
        // Only the part before the colon is a path: in "f.txt:virtual" the type must survive as it
        // is, or the later lookup would not find it.
        entry = colon < 0 ? nonAsciiPath(entry) : nonAsciiPath(entry.left(colon)) + entry.mid(colon);
    }
    return entries.join(QLatin1Char(','));
}

// Respells the word at index pathWord, or none when it is -1, and then the values. The line's
// source is left alone, so mismatches and reports quote the row as the scenario file has it.
void spellLine(ScenarioLine &line, int pathWord)
{
    // The values of these keys are whole paths. Other values, such as an error text or a size, go
    // through spellValue(), which changes only those with a path prefix.
    static const QStringList pathKeys{QStringLiteral("rename"), QStringLiteral("base"), QStringLiteral("target")};
    if (pathWord >= 0 && pathWord < line.words.size()) {
        line.words[pathWord] = nonAsciiPath(line.words.at(pathWord));
    }
    for (auto it = line.values.begin(); it != line.values.end(); ++it) {
        *it = pathKeys.contains(it.key()) ? nonAsciiPath(*it) : spellValue(*it);
    }
}

} // namespace

// Returns a copy in which every place that names a path is respelled in the same way. A place left
// out would make the two variants describe different trees, so a new option or row kind that takes
// a path has to be added here.
Scenario Scenario::withNonAsciiNames() const
{
    Scenario spelled = *this;
    spelled.name = QStringLiteral("non-ASCII names: ") + name;
    for (auto *lines : {&spelled.journal, &spelled.local, &spelled.server, &spelled.caseClashes, &spelled.uploads,
                        &spelled.expect}) {
        for (auto &line : *lines) {
            spellLine(line, 0);
        }
    }
    // The first word of a fault is the request method, so its path is the second.
    for (auto &line : spelled.faults) {
        spellLine(line, 1);
    }
    // The second word of these effects is a number or an error text, which a respelling would
    // spoil. The others name a path there.
    const QStringList withoutPath{QStringLiteral("anothersync"), QStringLiteral("fatal"), QStringLiteral("propfinds")};
    for (auto &line : spelled.effects) {
        spellLine(line, withoutPath.contains(line.word(0)) ? -1 : 1);
    }
    for (const auto key : {QStringLiteral("touched"), QStringLiteral("pin"), QStringLiteral("entrytype"),
                           QStringLiteral("dehydrated"), QStringLiteral("outofsync"), QStringLiteral("metadatamissing"),
                           QStringLiteral("needsmetadata")}) {
        if (spelled.options.contains(key)) {
            spelled.options[key] = spellList(spelled.options.value(key));
        }
    }
    return spelled;
}

// ---------------------------------------------------------------------------------------
// Building the three sides

ScenarioRun::ScenarioRun(const Scenario &scenario)
    : _scenario(scenario)
    , _localRoot(_harness.localRoot())
{
}

ScenarioRun::~ScenarioRun() = default;

// The order matters: journal rows take inodes and checksums from the local files, so those must
// exist first. The first step that fails sets error and skips the rest. error must be empty on
// entry, because buildJournal() takes any text in it for a failure.
bool ScenarioRun::prepare(QString *error)
{
    if (!_harness.start()) {
        *error = QStringLiteral("the discovery harness did not start");
        return false;
    }
    return buildLocal(error) && buildJournal(error) && buildServer(error);
}

bool ScenarioRun::buildLocal(QString *error)
{
    QList<std::pair<QByteArray, qint64>> times;
    for (const auto &line : _scenario.local) {
        const auto relative = line.word(0);
        const auto path = pathBytes(_localRoot + relative);
        // Missing parents are created on the way, so a row for "d/a.txt" needs no row for "d". A
        // folder made like this gets no fixed time, however; list it when its time matters.
        QDir().mkpath(_localRoot + parentOf(relative));
        const auto type = line.word(1);
        bool ok = true;
        if (type == QStringLiteral("dir")) {
            ok = QDir().mkpath(QString::fromUtf8(path));
        } else if (type == QStringLiteral("symlink")) {
            // The target is stored as written and may dangle. A hard link's target, in contrast,
            // is a path below the sync root and must have been created by an earlier row.
            ok = ::symlink(line.value(QStringLiteral("target"), QStringLiteral("nowhere")).toUtf8().constData(),
                           path.constData())
                == 0;
        } else if (type == QStringLiteral("hardlink")) {
            ok = ::link(pathBytes(_localRoot + line.value(QStringLiteral("target"))).constData(), path.constData()) == 0;
        } else if (type == QStringLiteral("fifo")) {
            ok = ::mkfifo(path.constData(), 0644) == 0;
        } else {
            // A local file without a size takes the one of its journal row, and likewise its time
            // below. With "journal: a.txt file size=10", the row "local: a.txt file" writes 10
            // bytes and so stands for an unchanged file.
            const auto *record = _scenario.journalRow(relative);
            const auto fallbackSize = record
                ? record->value(QStringLiteral("size"), QString::number(defaultSize)).toLongLong()
                : defaultSize;
            ok = writeBytes(path, contentOf(line, fallbackSize));
        }
        if (!ok) {
            *error = QStringLiteral("cannot create the local entry ") + line.source;
            return false;
        }
        // A hard link shares its inode with the target, so setting a time here would also
        // overwrite the target's.
        if (type != QStringLiteral("fifo") && type != QStringLiteral("hardlink")) {
            const auto *record = _scenario.journalRow(relative);
            const auto fallback = record
                ? record->value(QStringLiteral("mtime"), QString::number(defaultModtime))
                : QString::number(defaultModtime);
            // Only noted for now: a later row may still create an entry in this folder, which
            // would change the folder's time again. The times are set once everything exists.
            times.emplace_back(path, resolveTime(line.value(QStringLiteral("mtime"), fallback)));
        }
    }
    // Children change their folder's time: set the deepest entries first.
    std::sort(times.begin(), times.end(), [](const auto &a, const auto &b) { return a.first.count('/') > b.first.count('/'); });
    for (const auto &[path, modtime] : times) {
        setModtime(path, modtime);
    }
    return true;
}

// Accepts "@gone", "@path" for the inode of a local entry, or a plain number. The keyword is
// tested first because it also starts with "@". A return value of 0 alone does not tell a failure;
// callers have to look at error.
quint64 ScenarioRun::resolveInode(const QString &value, QString *error)
{
    if (value == QStringLiteral("@gone")) {
        // The inode of a file that no longer exists: no local entry has it.
        const QString gone = _scratch.path() + QStringLiteral("/gone");
        writeBytes(gone.toUtf8(), "x");
        vorel_file_stat_s stat;
        vorel_vio_local_stat(gone, &stat, false);
        QFile::remove(gone);
        return stat.inode;
    }
    if (value.startsWith(QLatin1Char('@'))) {
        vorel_file_stat_s stat;
        if (vorel_vio_local_stat(_localRoot + value.mid(1), &stat, false) != 0) {
            *error = QStringLiteral("no local entry for the inode ") + value;
            return 0;
        }
        return stat.inode;
    }
    return value.toULongLong();
}

bool ScenarioRun::buildJournal(QString *error)
{
    for (const auto &line : _scenario.journal) {
        SyncJournalFileRecord record;
        const auto path = line.word(0);
        record._path = path.toUtf8();
        // A missing or unknown type word makes the row a plain file.
        record._type = typeNames().value(line.word(1), ItemTypeFile);
        const bool isDir = record.isDirectory();
        // The defaults "E-path" and "id-path" are the same ones setServerMetadata() falls back to,
        // so an entry on both sides has equal etags and ids until a row says otherwise.
        record._etag = line.value(QStringLiteral("etag"), QStringLiteral("E-") + path).toUtf8();
        record._fileId = line.value(QStringLiteral("id"), QStringLiteral("id-") + path).toUtf8();
        record._modtime = resolveTime(line.value(QStringLiteral("mtime"), QString::number(defaultModtime)));
        record._fileSize = line.value(QStringLiteral("size"), QString::number(isDir ? 0 : defaultSize)).toLongLong();
        record._remotePerm = RemotePermissions::fromDbValue(
            line.value(QStringLiteral("perm"), isDir ? defaultDirPerm : defaultFilePerm).toUtf8());
        auto checksum = line.value(QStringLiteral("checksum"));
        // "@path" stands for the SHA1 of that local file's present content, written as a checksum
        // header. It lets a scenario say that the content is unchanged, or has moved to another
        // name, without spelling out a hash.
        if (checksum.startsWith(QLatin1Char('@'))) {
            QFile file(_localRoot + checksum.mid(1));
            file.open(QIODevice::ReadOnly);
            checksum = QStringLiteral("SHA1:")
                + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex());
        }
        record._checksumHeader = checksum.toUtf8();
        const auto inode = line.value(QStringLiteral("inode"), QStringLiteral("@") + path);
        // Without an inode in the row, the record takes the inode of the local entry at its path,
        // or 0 when there is none. exists() follows symlinks, so a record for a dangling link gets
        // 0 unless the row gives inode=@path.
        record._inode = line.has(QStringLiteral("inode")) || QFileInfo::exists(_localRoot + path)
            ? resolveInode(inode, error)
            : 0;
        // resolveInode() reports a failure only through the text, so this is the one place where a
        // bad inode stops the build.
        if (!error->isEmpty()) {
            return false;
        }
        record._e2eEncryptionStatus = static_cast<EncryptionStatusEnums::JournalDbEncryptionStatus>(
            line.value(QStringLiteral("e2ee"), QStringLiteral("0")).toInt());
        record._e2eMangledName = line.value(QStringLiteral("mangled")).toUtf8();
        record._lockstate._locked = line.has(QStringLiteral("locked"));
        record._lockstate._lockOwnerType = line.value(QStringLiteral("locktype"), QStringLiteral("0")).toLongLong();
        record._ignoredChildrenRemote = line.has(QStringLiteral("ignoredchildren"));
        record._isLivePhoto = line.has(QStringLiteral("livephoto"));
        if (!_harness.journal().setFileRecord(record)) {
            *error = QStringLiteral("cannot write the journal row ") + line.source;
            return false;
        }
    }
    for (const auto &line : _scenario.caseClashes) {
        ConflictRecord record;
        record._path = line.word(0).toUtf8();
        record._basePath = line.value(QStringLiteral("base")).toUtf8();
        _harness.journal().setCaseConflictRecord(record);
    }
    for (const auto &line : _scenario.uploads) {
        SyncJournalDb::UploadInfo info;
        info._valid = true;
        // Taken as written: the "@path" form of the journal rows is not resolved for uploads.
        info._contentChecksum = line.value(QStringLiteral("checksum")).toUtf8();
        info._size = line.value(QStringLiteral("size"), QString::number(defaultSize)).toLongLong();
        info._modtime = resolveTime(line.value(QStringLiteral("mtime"), QString::number(defaultModtime)));
        _harness.journal().setUploadInfo(line.word(0), info);
    }
    return true;
}

bool ScenarioRun::buildServer(QString *error)
{
    const QString serverRoot = _harness.serverRoot() + QLatin1Char('/');
    QList<std::pair<QByteArray, qint64>> times;
    for (const auto &line : _scenario.server) {
        const auto path = line.word(0);
        // The root already exists; its row only carries metadata, which setServerMetadata()
        // applies further down.
        if (path == QStringLiteral("/")) {
            continue;
        }
        const auto *record = _scenario.journalRow(path);
        // Looks in the server row, then in the journal row of the same path, then takes the
        // default. With size=10 in the journal and no size here, the server file also gets 10
        // bytes, so a scenario has to state only what differs.
        const auto fromJournal = [&](const QString &key, const QString &fallback) {
            return line.value(key, record ? record->value(key, fallback) : fallback);
        };
        QDir().mkpath(serverRoot + parentOf(path));
        const bool ok = line.word(1) == QStringLiteral("dir")
            ? QDir().mkpath(serverRoot + path)
            : writeBytes((serverRoot + path).toUtf8(),
                         contentOf(line, fromJournal(QStringLiteral("size"), QString::number(defaultSize)).toLongLong()));
        if (!ok) {
            *error = QStringLiteral("cannot create the server entry ") + line.source;
            return false;
        }
        times.emplace_back((serverRoot + path).toUtf8(),
                           resolveTime(fromJournal(QStringLiteral("mtime"), QString::number(defaultModtime))));
    }
    std::sort(times.begin(), times.end(), [](const auto &a, const auto &b) { return a.first.count('/') > b.first.count('/'); });
    for (const auto &[path, modtime] : times) {
        setModtime(path, modtime);
    }
    // The metadata last: stored checksums belong to the content as it is now.
    for (const auto &line : _scenario.server) {
        setServerMetadata(line);
    }
    for (const auto &line : _scenario.faults) {
        // The words are method, path and status, with the path relative to alice's files: "fault:
        // PROPFIND d 503" makes a rule for "/remote.php/dav/files/alice/d".
        TestServer::FaultRule rule;
        rule.method = line.word(0).toLatin1();
        rule.pathGlob = QStringLiteral("/remote.php/dav/files/alice/") + line.word(1);
        rule.status = line.word(2).toInt();
        _harness.server().state().addFault(rule);
    }
    return true;
}

void ScenarioRun::setServerMetadata(const ScenarioLine &line)
{
    // Builds a property key in the "{namespace}name" form under which the metadata stores its
    // properties.
    const auto tdKey = [](const char *name) -> QString {
        return QLatin1Char('{') + QLatin1String(davNamespaceTd) + QLatin1Char('}') + QLatin1String(name);
    };
    const auto path = line.word(0);
    const bool isRoot = path == QStringLiteral("/");
    const bool isDir = isRoot || line.word(1) == QStringLiteral("dir");
    const auto *record = _scenario.journalRow(path);
    const auto fromJournal = [&](const QString &key, const QString &fallback) {
        return line.value(key, record ? record->value(key, fallback) : fallback);
    };
    // The tree is addressed by path segments, and the empty list means the root.
    const auto segments = isRoot ? QStringList() : path.split(QLatin1Char('/'));
    const auto etag = isRoot ? line.value(QStringLiteral("etag"), QStringLiteral("root"))
                             : fromJournal(QStringLiteral("etag"), QStringLiteral("E-") + path);
    const auto fileId = isRoot ? line.value(QStringLiteral("id"), QStringLiteral("id-root"))
                               : fromJournal(QStringLiteral("id"), QStringLiteral("id-") + path);
    const auto perm = fromJournal(QStringLiteral("perm"), isDir ? defaultDirPerm : defaultFilePerm);
    auto *tree = _harness.server().state().files(QStringLiteral("alice"));
    const auto signature = tree->info(segments).contentSignature;
    tree->updateMetadata(segments, [&](TestServer::EntryMetadata &meta) {
        meta.permissions = perm;
        // Unlike size, time, etag, id and permissions, the checksum, the encryption flag and the
        // lock are not taken over from the journal row. The server row has to state them.
        meta.checksums = line.value(QStringLiteral("checksum")).toUtf8();
        meta.checksumSignature = signature;
        meta.encrypted = line.has(QStringLiteral("encrypted"));
        // The property holds the etag in quotes, as HTTP writes entity tags, while the journal
        // rows hold it bare.
        meta.properties.insert(QStringLiteral("{DAV:}getetag"), QLatin1Char('"') + etag + QLatin1Char('"'));
        meta.properties.insert(tdKey("id"), fileId);
        if (line.has(QStringLiteral("locked"))) {
            meta.lock.locked = true;
            meta.lock.ownerType = line.value(QStringLiteral("locktype"), QStringLiteral("0")).toInt();
            // Somebody other than alice, the user of the account under test.
            meta.lock.owner = QStringLiteral("bob");
            meta.lock.time = resolveTime(line.value(QStringLiteral("locktime"), QStringLiteral("now")));
            // Together with the lock time this fixes what is left of the lock: locktime=now-590
            // with locktimeout=600 leaves 10 seconds.
            meta.lock.timeout = line.value(QStringLiteral("locktimeout"), QStringLiteral("0")).toLongLong();
        }
        if (line.has(QStringLiteral("foldersize"))) {
            meta.properties.insert(tdKey("size"), line.value(QStringLiteral("foldersize")));
        }
        if (line.has(QStringLiteral("mountroot"))) {
            meta.properties.insert(QLatin1Char('{') + QLatin1String(davNamespaceCr) + QStringLiteral("}is-mount-root"),
                                   QStringLiteral("true"));
        }
        if (line.has(QStringLiteral("quota"))) {
            meta.properties.insert(QStringLiteral("{DAV:}quota-available-bytes"), line.value(QStringLiteral("quota")));
        }
    });
}

// ---------------------------------------------------------------------------------------
// Running

void ScenarioRun::configure()
{
    // Called by discover() before makePhase(), so that the server state, the Vfs and the sync
    // options are set when the phase is built.
    const auto &options = _scenario.options;
    auto &state = _harness.server().state();
    if (options.contains(QStringLiteral("capabilities"))) {
        // The value has passed through splitCommand(), which removes plain double quotes, so the
        // scenario must write each literal quote of the JSON as three. Text that does not parse
        // gives an empty object and merges nothing.
        state.mergeCapabilities(QJsonDocument::fromJson(options.value(QStringLiteral("capabilities")).toUtf8()).object());
    }
    if (options.contains(QStringLiteral("locking"))) {
        state.mergeCapabilities(QJsonObject{{QStringLiteral("files"), QJsonObject{{QStringLiteral("locking"), QStringLiteral("1.0")}}}});
    }
    // The option's value is the API version; a bare "e2ee" flag was stored as "1" and announces
    // that version. In a journal row the same key holds the record's encryption status instead.
    if (options.contains(QStringLiteral("e2ee"))) {
        state.mergeCapabilities(QJsonObject{{QStringLiteral("end-to-end-encryption"),
                                             QJsonObject{{QStringLiteral("enabled"), true},
                                                         {QStringLiteral("api-version"), options.value(QStringLiteral("e2ee"))}}}});
    }
    _harness.account()->setServerVersion(options.value(QStringLiteral("serverversion"), state.version()));

    const auto vfs = options.value(QStringLiteral("vfs"), QStringLiteral("off"));
    _harness.vfs().setMode(vfs == QStringLiteral("suffix") ? Vfs::WithSuffix
                               : vfs == QStringLiteral("cfapi") ? Vfs::WindowsCfApi
                                                                 : Vfs::Off);
    const auto list = [&](const char *key) {
        return options.value(QLatin1String(key)).split(QLatin1Char(','), Qt::SkipEmptyParts);
    };
    // The dehydrated and outofsync lists are handed over as absolute local paths. The lists after
    // them pass each name as the scenario wrote it.
    for (const auto &path : list("dehydrated")) {
        _harness.vfs().setDehydrated(_localRoot + path);
    }
    for (const auto &path : list("outofsync")) {
        _harness.vfs().setPlaceholderOutOfSync(_localRoot + path);
    }
    // "name:type": the type the local reader reports for that entry name.
    for (const auto &entry : list("entrytype")) {
        _harness.vfs().setEntryType(entry.section(QLatin1Char(':'), 0, 0),
                                    typeNames().value(entry.section(QLatin1Char(':'), 1), ItemTypeFile));
    }
    for (const auto &name : list("metadatamissing")) {
        _harness.vfs().setMetadataMissing(name);
    }
    for (const auto &file : list("needsmetadata")) {
        _harness.vfs().setNeedsMetadataUpdate(file);
    }
    // "path:State", "/" for the sync root.
    for (const auto &entry : list("pin")) {
        auto path = entry.section(QLatin1Char(':'), 0, 0);
        const auto state = enumValue<PinState>(entry.section(QLatin1Char(':'), 1));
        // The Vfs knows the root by the empty path. A state name that the enum does not have
        // silently becomes Unspecified.
        _harness.vfs().setScriptedPinState(path == QStringLiteral("/") ? QString() : path, state.value_or(PinState::Unspecified));
    }
    auto &syncOptions = _harness.options();
    syncOptions._parallelNetworkJobs = options.value(QStringLiteral("parallel"), QStringLiteral("6")).toInt();
    syncOptions._newBigFolderSizeLimit = options.value(QStringLiteral("bigfolder"), QStringLiteral("-1")).toLongLong();
    syncOptions._confirmExternalStorage = options.contains(QStringLiteral("confirmexternal"));

    const auto touched = options.value(QStringLiteral("touched")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Decided by the presence of the option and not by its content: "touched=" with nothing after
    // it means that only the root is read from disk, while leaving it out reads everything.
    const bool fullLocal = !options.contains(QStringLiteral("touched"));
    const bool ignoreHidden = options.contains(QStringLiteral("ignorehidden"));
    const bool windowsNames = options.contains(QStringLiteral("windowsnames"));
    // The values are captured by copy because the harness keeps this function and calls it after
    // configure() has returned.
    _harness.setConfigure([=](DiscoveryPhase &phase) {
        phase._ignoreHiddenFiles = ignoreHidden;
        phase._enforceWindowsFileNameCompatibility = windowsNames;
        // Like the engine: a path on, above or below a touched path is read from disk.
        phase._shouldDiscoverLocally = [fullLocal, touched](const QString &path) {
            // The added "/" keeps the comparison at whole names. With "d/a.txt" touched, "d" and
            // "d/a.txt/x" are read from disk, but "d/b.txt" and the mere text prefix "d/a" are
            // not.
            return fullLocal || path.isEmpty() || std::any_of(touched.cbegin(), touched.cend(), [&](const QString &t) {
                       return t == path || t.startsWith(path + QLatin1Char('/')) || path.startsWith(t + QLatin1Char('/'));
                   });
        };
    });
}

void ScenarioRun::discover()
{
    configure();
    // The phase is kept as a member because checkEffect() still asks it for scheduled files,
    // blocked removals and deletion requests after the run.
    _phase = _harness.makePhase();
    auto *root = new ProcessDirectoryJob(_phase.get(), PinState::AlwaysLocal, 0, _phase.get());
    // The bound keeps a discovery that hangs from blocking the test; check() then reports that it
    // did not finish.
    _outcome = DiscoveryHarness::runPhase(*_phase, root, std::chrono::seconds(20));
}

// ---------------------------------------------------------------------------------------
// Checking

QStringList ScenarioRun::check() const
{
    QStringList mismatches;
    // A fatal effect replaces both general checks below, and checkEffect() judges the error's text
    // and category instead. Items and the other effects are compared even then, so a scenario with
    // a fatal error still has to list the items emitted before it.
    const bool expectsFatal = std::any_of(_scenario.effects.cbegin(), _scenario.effects.cend(),
                                          [](const ScenarioLine &l) { return l.word(0) == QStringLiteral("fatal"); });
    if (!expectsFatal && !_outcome.fatalError.isEmpty()) {
        mismatches.append(QStringLiteral("unexpected fatal error: ") + _outcome.fatalError);
    } else if (!expectsFatal && !_outcome.finished) {
        mismatches.append(QStringLiteral("discovery did not finish"));
    }
    return mismatches + checkItems() + checkEffects();
}

QStringList ScenarioRun::checkItems() const
{
    QStringList mismatches;
    // Each item can satisfy one expect line only, so two lines for the same file need two items.
    QList<bool> matched(_outcome.items.size(), false);
    for (const auto &line : _scenario.expect) {
        const auto file = line.word(0);
        // Prefer the item of that name with the expected instruction: a cancelled
        // removal stays behind as an item without instruction.
        qsizetype index = -1;
        for (qsizetype i = 0; i < _outcome.items.size(); ++i) {
            // The expected name takes the same way as a local one, escapes to bytes and bytes to
            // text, so a name that is not valid UTF-8 compares with the replacement characters in
            // it.
            if (matched.at(i) || _outcome.items.at(i)->_file != QString::fromUtf8(pathBytes(file))) {
                continue;
            }
            if (instructionName(_outcome.items.at(i)->_instruction) == line.word(1)) {
                index = i;
                break;
            }
            // Remembers the first free item of that name in case no instruction fits, so the
            // mismatch can show what came instead. With the items NONE and NEW for "a", a line
            // expecting NEW first notes index 0 and then settles on 1.
            if (index < 0) {
                index = i;
            }
        }
        if (index < 0) {
            mismatches.append(QStringLiteral("no item for ") + line.source);
            continue;
        }
        matched[index] = true;
        const auto &item = *_outcome.items.at(index);
        QStringList differences;
        // Collects every difference instead of stopping at the first. Only the actual value is
        // added, since the line's source in front of it already shows the expected one.
        const auto compare = [&](const QString &what, const QString &expected, const QString &actual) {
            if (expected != actual) {
                differences.append(what + QStringLiteral(" ") + actual);
            }
        };
        compare(QStringLiteral("instruction"), line.word(1), instructionName(item._instruction));
        compare(QStringLiteral("direction"), line.word(2), enumKey(item._direction));
        // From here on a property is compared only if the line names it; instruction and direction
        // are always compared.
        if (line.has(QStringLiteral("type"))) {
            compare(QStringLiteral("type"), line.value(QStringLiteral("type")), typeName(item._type));
        }
        if (line.has(QStringLiteral("rename"))) {
            compare(QStringLiteral("rename target"), line.value(QStringLiteral("rename")), item._renameTarget);
        }
        if (line.has(QStringLiteral("status"))) {
            compare(QStringLiteral("status"), line.value(QStringLiteral("status")), enumKey(item._status));
        }
        // A part of the error text is enough, so the expectation need not repeat the whole
        // message.
        if (line.has(QStringLiteral("error")) && !item._errorString.contains(line.value(QStringLiteral("error")))) {
            differences.append(QStringLiteral("error text ") + item._errorString);
        }
        if (line.has(QStringLiteral("restoration"))) {
            compare(QStringLiteral("restoration"), line.value(QStringLiteral("restoration")),
                    item._isRestoration ? QStringLiteral("1") : QStringLiteral("0"));
        }
        if (line.has(QStringLiteral("size"))) {
            compare(QStringLiteral("size"), line.value(QStringLiteral("size")), QString::number(item._size));
        }
        if (line.has(QStringLiteral("modtime"))) {
            compare(QStringLiteral("modtime"), QString::number(resolveTime(line.value(QStringLiteral("modtime")))),
                    QString::number(item._modtime));
        }
        if (line.has(QStringLiteral("options"))) {
            compare(QStringLiteral("options"), line.value(QStringLiteral("options")), enumKey(item._synchronizationOptions));
        }
        if (!differences.isEmpty()) {
            mismatches.append(line.source + QStringLiteral(" -> ") + differences.join(QStringLiteral(", ")));
        }
    }
    for (qsizetype i = 0; i < _outcome.items.size(); ++i) {
        const auto &item = *_outcome.items.at(i);
        // Leftover items without an instruction change nothing and are tolerated unless the
        // scenario is strict. Any other leftover is a mismatch.
        if (!matched.at(i) && (_scenario.strict || item._instruction != VOREL_INSTRUCTION_NONE)) {
            mismatches.append(QStringLiteral("unexpected item ") + item._file + QStringLiteral(" ")
                              + instructionName(item._instruction) + QStringLiteral(" ") + enumKey(item._direction));
        }
    }
    return mismatches;
}

QStringList ScenarioRun::checkEffects() const
{
    QStringList mismatches;
    for (const auto &line : _scenario.effects) {
        mismatches += checkEffect(line);
    }
    return mismatches;
}

QStringList ScenarioRun::checkEffect(const ScenarioLine &line) const
{
    const auto what = line.word(0);
    const auto path = line.word(1);
    // An effect yields one message, or an empty list when it holds.
    const auto fail = [&](const QString &actual) { return QStringList{line.source + QStringLiteral(" -> ") + actual}; };
    if (what == QStringLiteral("journal-gone") || what == QStringLiteral("journal")) {
        SyncJournalFileRecord record;
        _harness.journal().getFileRecord(path, &record);
        if (what == QStringLiteral("journal-gone")) {
            return record.isValid() ? fail(QStringLiteral("the record is still there")) : QStringList();
        }
        if (!record.isValid()) {
            return fail(QStringLiteral("no record"));
        }
        // Without an etag in the line, a valid record is all that is asked for.
        if (line.has(QStringLiteral("etag")) && record._etag != line.value(QStringLiteral("etag")).toUtf8()) {
            return fail(QStringLiteral("etag ") + QString::fromUtf8(record._etag));
        }
        return {};
    }
    if (what == QStringLiteral("scheduled")) {
        if (!_phase->scheduledSyncFiles().contains(path)) {
            return fail(QStringLiteral("not scheduled"));
        }
        const auto seconds = _phase->scheduledSyncFiles().value(path);
        // The interval depends on a clock that moved on while the scenario was built and
        // discovered, so one second either way is accepted: an expected 10 passes with 9 to 11.
        return std::abs(seconds - line.word(2).toLongLong()) <= 1 ? QStringList() : fail(QString::number(seconds));
    }
    if (what == QStringLiteral("unscheduled")) {
        return _phase->unscheduledSyncFiles().contains(path) ? QStringList() : fail(QStringLiteral("not unscheduled"));
    }
    if (what == QStringLiteral("anothersync")) {
        // Only "0" expects that no further sync is needed; leaving the word out expects one.
        const bool expected = line.word(1) != QStringLiteral("0");
        return _phase->anotherSyncNeeded() == expected ? QStringList() : fail(QString::number(_phase->anotherSyncNeeded()));
    }
    if (what == QStringLiteral("permanent")) {
        return _phase->permanentDeletionRequests().contains(path) ? QStringList() : fail(QStringLiteral("not requested"));
    }
    if (what == QStringLiteral("blocked")) {
        // Named with its trailing "/".
        return _phase->isRemovalBlocked(path.chopped(1)) ? QStringList() : fail(QStringLiteral("not blocked"));
    }
    if (what == QStringLiteral("fatal")) {
        const auto category = static_cast<int>(_outcome.fatalCategory);
        // "*" accepts any text but not the lack of an error; anything else has to occur within the
        // message. The category has to match in both cases.
        const bool anyText = path == QStringLiteral("*") && !_outcome.fatalError.isEmpty();
        if (!(anyText || _outcome.fatalError.contains(path)) || category != line.word(2).toInt()) {
            return fail(_outcome.fatalError + QStringLiteral(" category ") + QString::number(category));
        }
        return {};
    }
    if (what == QStringLiteral("silentlyexcluded")) {
        return _outcome.silentlyExcluded.contains(path) ? QStringList()
                                                        : fail(_outcome.silentlyExcluded.join(QLatin1Char(',')));
    }
    if (what == QStringLiteral("remnant")) {
        const bool found = std::any_of(_outcome.readOnlyRemnants.cbegin(), _outcome.readOnlyRemnants.cend(),
                                       [&](const SyncFileItemPtr &item) { return item->_file == path; });
        return found ? QStringList() : fail(QStringLiteral("no such remnant"));
    }
    if (what == QStringLiteral("etagrequests") || what == QStringLiteral("listings")) {
        // Told apart by the Depth header: 0 asks for the entry itself, 1 also lists its children.
        const auto count = requestCount(what == QStringLiteral("listings") ? 1 : 0, path);
        return count == line.word(2).toInt() ? QStringList() : fail(QString::number(count));
    }
    if (what == QStringLiteral("propfinds")) {
        // A depth of -1 switches off both the depth and the path filter and counts every PROPFIND.
        const auto count = requestCount(-1, QString());
        return count == line.word(1).toInt() ? QStringList() : fail(QString::number(count));
    }
    // A misspelled effect fails the scenario instead of passing unchecked.
    return fail(QStringLiteral("unknown effect"));
}

int ScenarioRun::requestCount(int depth, const QString &path) const
{
    const auto davRoot = QStringLiteral("/remote.php/dav/files/alice");
    int count = 0;
    for (const auto &request : _harness.server().state().requests()) {
        if (request.method != "PROPFIND") {
            continue;
        }
        if (depth >= 0 && request.headers.value("Depth") != QByteArray::number(depth)) {
            continue;
        }
        // Cut off by length without comparing, so this counts on the PROPFIND requests going to
        // alice's files. The slashes at both ends are then removed, so that "/d/" and "/d" both
        // count for "d".
        auto relative = request.path.mid(davRoot.size());
        while (relative.startsWith(QLatin1Char('/'))) {
            relative.remove(0, 1);
        }
        while (relative.endsWith(QLatin1Char('/'))) {
            relative.chop(1);
        }
        // The root has nothing left after the trimming, while the scenario calls it "/".
        if (depth < 0 || relative == path || (path == QStringLiteral("/") && relative.isEmpty())) {
            ++count;
        }
    }
    return count;
}

// Expected rows appear as the scenario file has them, also in a run with non-ASCII names, whereas
// the items below show the respelled paths.
QString ScenarioRun::report(const QStringList &mismatches) const
{
    QString text = QStringLiteral("\nscenario \"") + _scenario.name + QStringLiteral("\"\n");
    for (const auto &mismatch : mismatches) {
        text += QStringLiteral("  mismatch: ") + mismatch + QLatin1Char('\n');
    }
    text += QStringLiteral("  expected:\n");
    for (const auto &line : _scenario.expect) {
        text += QStringLiteral("    ") + line.source + QLatin1Char('\n');
    }
    text += QStringLiteral("  actual:\n");
    // Lists all items in the order of their emission, including those that matched and those
    // without an instruction, to show what surrounded a mismatch.
    for (const auto &item : _outcome.items) {
        text += QStringLiteral("    %1 %2 %3 type=%4 rename=%5 size=%6 modtime=%7 error=\"%8\"\n")
                    .arg(item->_file, instructionName(item->_instruction), enumKey(item->_direction),
                         typeName(item->_type), item->_renameTarget)
                    .arg(item->_size)
                    .arg(item->_modtime)
                    .arg(item->_errorString);
        text += QStringLiteral("      ") + item->_discoveryResult + QLatin1Char('\n');
    }
    if (!_outcome.fatalError.isEmpty()) {
        text += QStringLiteral("  fatal error: ") + _outcome.fatalError + QLatin1Char('\n');
    }
    return text;
}

} // namespace TDC::Test
