/*
 * Decides whether an entry of a sync folder is left out, first by fixed name rules, then by glob
 * patterns. The patterns come from list files and manual additions and are kept per base path, the
 * directory they apply below; prepare turns those of one base path into regular expressions.
 * Matching walks from the entry's directory up to the sync folder, and the first base path with a
 * hit decides. traversalPatternMatch loads per-folder lists as it meets directories, so parents
 * must come before their contents; fullPatternMatch judges a whole path from what is already
 * loaded. Registered list files count only after reloadExcludeFiles.
 */
#include "vorel_exclude.h"

#include "asserts.h"
#include "filesystembase.h"
#include "utility.h"
#include "version.h"

#include <QDebug>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

using namespace TDC;

namespace {

const QString perFolderListName = QStringLiteral(".sync-exclude.lst");

// The part after the last "/"; a view into the argument. (A plain backward scan:
// lastIndexOf runs a general substring search even for one character.)
QStringView nameOf(QStringView path)
{
    // The distance walked from the end is the length of the name: "a/bc" gives 2, so last(2) is
    // "bc". Without a slash the whole path is the name; after a trailing slash the name is empty.
    const auto slash = std::find(path.crbegin(), path.crend(), u'/');
    return path.last(slash - path.crbegin());
}

// Names of another length cannot be equal; testing that first spares the case folding.
bool equalsIgnoringCase(QStringView name, QLatin1String word)
{
    return name.size() == word.size() && name.compare(word, Qt::CaseInsensitive) == 0;
}

bool startsWithAny(QStringView name, std::initializer_list<const char *> prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const char *prefix) {
        return name.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
    });
}

// Characters the file names of the supported systems may not hold.
bool isForbiddenCharacter(QChar c)
{
    // The "/" is not listed because the caller tests whole relative paths, not single names.
    switch (c.unicode()) {
    case u'"':
    case u'\\':
    case u'*':
    case u':':
    case u'<':
    case u'>':
    case u'?':
    case u'|':
        return true;
    default:
        return c.unicode() < 0x20;
    }
}

// Whether name's UTF-8 form, the form Linux stores it in, exceeds the 255 bytes a name may
// have there: 86 CJK characters already do.
bool exceedsNameBytes(QStringView name)
{
    // 85 units give at most 255 bytes and pass unconverted. From 86 on the real size is counted:
    // 86 ASCII letters are 86 bytes and pass.
    constexpr qsizetype maxBytes = 255;
    // A UTF-16 unit takes at most three bytes: shorter names need no conversion.
    return name.size() * 3 > maxBytes && name.toUtf8().size() > maxBytes;
}

// The first rule that applies gives the reason, so the order of the tests is part of the result.
// All rules look at the last name only, except the one for forbidden characters, which covers the
// whole path.
VOREL_EXCLUDE_TYPE vorel_builtin_exclusion(QStringView path, bool excludeConflicts)
{
    const QStringView name = nameOf(path);

    if (vorel_is_client_working_file(name)) {
        return VOREL_EXCLUDE_SILENT;
    }
    // The sync client's log and the folder watcher's test files.
    if (name.startsWith(u'.') && name.size() > 8
        && startsWithAny(name, {".tandrelsync.log", ".solvanekeshsync.log", ".cirranepermissions.log",
                                ".solvanekeshpermissions.log"})) {
        return VOREL_EXCLUDE_SILENT;
    }
    // The two limits differ: 255 ASCII letters fit in 255 bytes but are already too long by the
    // count of units.
    if (name.size() > 254 || exceedsNameBytes(name)) {
        return VOREL_EXCLUDE_NAME_TOO_LONG;
    }
    // The length test spares a name that is just a dot.
    if (name.size() > 1 && name.endsWith(u'.')) {
        return VOREL_EXCLUDE_BAD_NAME;
    }
    // Must come before the character test: "c:" is a reserved word and is skipped silently, while
    // the colon would make it a bad name.
    if (vorel_is_windows_reserved_word(name)) {
        return VOREL_EXCLUDE_SILENT;
    }
    if (std::any_of(path.cbegin(), path.cend(), isForbiddenCharacter)) {
        return VOREL_EXCLUDE_BAD_NAME;
    }
    if (equalsIgnoringCase(name, QLatin1String("desktop.ini"))) {
        return VOREL_EXCLUDE_SILENT;
    }
    // Every case-clash copy is also a conflict copy: one test settles ordinary names.
    if (excludeConflicts && Utility::isConflictFile(name)) {
        // Case-clash copies are reported only when conflict files are excluded at all; with the
        // switch off neither kind is caught here.
        return Utility::isCaseClashConflictFile(name) ? VOREL_EXCLUDE_CASE_CLASH_COPY : VOREL_EXCLUDE_CONFLICT_COPY;
    }
    return VOREL_NOT_EXCLUDED;
}

// Rewrites the backslash escapes of an exclude-file line in place; a backslash
// before any other character stays, so the glob syntax still sees it.
void vorel_exclude_expand_escapes(QByteArray &input)
{
    // The write position cannot overtake the read position, since an escape shrinks from two bytes
    // to one and everything else keeps its length. So "\#a" becomes "#a" and the last byte is cut
    // off at the end.
    qsizetype out = 0;
    for (qsizetype in = 0; in < input.size(); ++in) {
        // A backslash at the very end has nothing to escape and is copied as it is.
        if (input[in] != '\\' || in + 1 == input.size()) {
            input[out++] = input[in];
            continue;
        }
        const char next = input[++in];
        char replacement = 0;
        switch (next) {
        case '"':
        case '#':
        case '\'':
        case '?':
            replacement = next;
            break;
        case 'a': replacement = '\a'; break;
        case 'b': replacement = '\b'; break;
        case 'f': replacement = '\f'; break;
        case 'n': replacement = '\n'; break;
        case 'r': replacement = '\r'; break;
        case 't': replacement = '\t'; break;
        case 'v': replacement = '\v'; break;
        default:
            // Both bytes are consumed together, so the second backslash of a pair does not start a
            // new escape: two backslashes and an "n" stay as they are instead of ending in a line
            // feed.
            input[out++] = '\\';
            input[out++] = next;
            continue;
        }
        input[out++] = replacement;
    }
    input.truncate(out);
}

// Makes a literal text (a directory name put in front of a path pattern) safe to
// put into a glob pattern.
QString escapeGlob(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        // A directory named "a[1]" becomes "a\[1]"; unescaped, its bracket would match "a1"
        // instead. The "]" needs no escape, as it has a meaning only after an open "[".
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char('\\')) {
            result += QLatin1Char('\\');
        }
        result += c;
    }
    return result;
}

VOREL_EXCLUDE_TYPE classify(const QRegularExpressionMatch &match)
{
    if (!match.hasMatch()) {
        return VOREL_NOT_EXCLUDED;
    }
    if (match.hasCaptured(QStringLiteral("exclude"))) {
        return VOREL_EXCLUDE_PATTERN;
    }
    if (match.hasCaptured(QStringLiteral("excluderemove"))) {
        return VOREL_EXCLUDE_PATTERN_DELETABLE;
    }
    return VOREL_NOT_EXCLUDED; // only the name trigger matched
}

// The null result for other types is passed on to matchInBasePaths, which takes it as "not
// excluded".
const ExcludedFiles::ExpressionMap *selectExpressions(VorelEnums::ItemType type,
                                                     const ExcludedFiles::ExpressionMap &forFiles,
                                                     const ExcludedFiles::ExpressionMap &forDirs)
{
    switch (type) {
    case VorelEnums::ItemTypeFile:
        return &forFiles;
    case VorelEnums::ItemTypeDirectory:
        return &forDirs;
    default:
        return nullptr; // links and virtual files get the built-in rules only
    }
}

} // namespace

bool vorel_is_download_temporary_file(QStringView name)
{
    constexpr qsizetype digits = 8;
    // A dot, at least one character of a name, ".~" and the digits make 12, as in ".a.~0123abcd".
    // Checking this first also guarantees that the suffix taken below exists.
    constexpr qsizetype shortest = 1 + 1 + 2 + digits;
    constexpr qsizetype longest = 253;
    if (name.size() < shortest || name.size() > longest || !name.startsWith(u'.')) {
        return false;
    }
    const QStringView suffix = name.last(digits + 2);
    if (!suffix.startsWith(u".~")) {
        return false;
    }
    // Only lower-case hexadecimal digits count; ".a.~0123ABCD" is an ordinary name.
    return std::all_of(suffix.cbegin() + 2, suffix.cend(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

// The prefixes are compared without regard to case, but ".db" must appear in lower case.
// "._sync_1.db-wal" matches by its prefix and the ".db" inside it; a name with the prefix alone
// does not.
bool vorel_is_client_working_file(QStringView name)
{
    if (!name.startsWith(u'.')) {
        return false;
    }
    // a download's temporary file, or the journal and its companion files
    return vorel_is_download_temporary_file(name)
        || (name.size() > 8 && name.contains(u".db") && startsWithAny(name, {"._sync_", ".sync_", ".vorel_journal.db"}));
}

// Device names are reserved with any extension too, so each test accepts the bare word or the word
// followed by a dot: "con" and "CON.txt" are reserved, "console" is not.
bool vorel_is_windows_reserved_word(QStringView filename)
{
    const qsizetype len = filename.size();

    if (len == 2 && filename.at(1) == QLatin1Char(':')) {
        const char16_t first = filename.at(0).unicode();
        if ((first >= u'a' && first <= u'z') || (first >= u'A' && first <= u'Z')) {
            return true;
        }
    }
    // Tests the beginning only; the length and dot checks around each call make sure that the word
    // also ends there.
    const auto startsWithWord = [&](std::initializer_list<const char *> words) {
        return std::any_of(words.begin(), words.end(), [&](const char *word) {
            return filename.startsWith(QLatin1String(word), Qt::CaseInsensitive);
        });
    };
    if (len == 3 || (len > 3 && filename.at(3) == QLatin1Char('.'))) {
        if (startsWithWord({"CON", "PRN", "AUX", "NUL"})) {
            return true;
        }
    }
    if (len == 4 || (len > 4 && filename.at(4) == QLatin1Char('.'))) {
        // Only 1 to 9 count: "com1.log" is reserved, "com0" is not, and "com10" fails earlier
        // because its fifth character is not a dot.
        const QChar digit = filename.at(3);
        if (digit >= QLatin1Char('1') && digit <= QLatin1Char('9') && startsWithWord({"COM", "LPT"})) {
            return true;
        }
    }
    return equalsIgnoringCase(filename, QLatin1String("CLOCK$"))
        || equalsIgnoringCase(filename, QLatin1String("$Recycle.Bin"));
}

ExcludedFiles::ExcludedFiles(const QString &localPath)
    : _folderPath(localPath)
    , _clientVersion(TDC_VERSION_MAJOR, TDC_VERSION_MINOR, TDC_VERSION_PATCH)
{
    // The final slash is relied on throughout: relative paths are appended directly to
    // _folderPath, its length is cut off base paths, and the walk in matchInBasePaths compares
    // keys that end in a slash.
    ASSERT(_folderPath.endsWith(QLatin1Char('/')));
}

ExcludedFiles::~ExcludedFiles() = default;

// Registers a list without reading it. A file named "sync-exclude.lst" applies to the whole sync
// folder wherever it lies; any other name, the per-folder ".sync-exclude.lst" with its leading dot
// included, applies to the directory that holds it.
void ExcludedFiles::addExcludeFilePath(const QString &path)
{
    BasePathString basePath = _folderPath;
    if (!equalsIgnoringCase(nameOf(path), QLatin1String("sync-exclude.lst"))) {
        // The directory part; a trailing "/" of the argument is not counted.
        const qsizetype slash = path.size() > 1 ? path.lastIndexOf(QLatin1Char('/'), -2) : -1;
        // The slash stays in the key: "/s/a/.sync-exclude.lst" gives "/s/a/". A path without a
        // slash gives an empty base path.
        basePath = path.left(slash + 1);
    }
    addListFile(basePath, path);
}

void ExcludedFiles::addFolderExcludeFilePath(const QString &path)
{
    // The base path is the sync folder, whatever the file's own directory or name.
    addListFile(_folderPath, path);
}

void ExcludedFiles::addListFile(const BasePathString &basePath, const QString &path)
{
    QStringList &files = _listFiles[basePath];
    // The same per-folder list is registered again on each traversal, so duplicates must be
    // dropped or its patterns would pile up.
    if (!files.contains(path)) {
        files.append(path);
    }
}

void ExcludedFiles::setExcludeConflictFiles(bool onoff)
{
    // Needs no prepare: the flag is handed to the built-in rules at each match and is not part of
    // the compiled expressions.
    _excludeConflictFiles = onoff;
}

void ExcludedFiles::addManualExclude(const QString &expr)
{
    addManualExclude(expr, _folderPath);
}

void ExcludedFiles::addManualExclude(const QString &expr, const QString &basePath)
{
    if (expr.trimmed() == QLatin1String("*")) {
        return; // a bare star would exclude everything
    }
    // Kept twice: _patterns is what prepare compiles, and _manualPatterns lets reloadExcludeFiles
    // put the expression back after clearing _patterns. The text is taken as given, without the
    // escape expansion that lines of list files get.
    _manualPatterns[basePath].append(expr);
    _patterns[basePath].append(expr);
    prepare(basePath);
}

void ExcludedFiles::clearManualExcludes()
{
    _manualPatterns.clear();
    // _patterns does not tell manual patterns from those of list files, so it has to be built anew
    // from the lists.
    reloadExcludeFiles();
}

void ExcludedFiles::setWildcardsMatchSlash(bool onoff)
{
    _wildcardsMatchSlash = onoff;
    // The setting is built into the text of the compiled expressions, so those of every base path
    // must be made again.
    prepare();
}

void ExcludedFiles::setClientVersion(Version version)
{
    // Read only while list files are loaded; a change takes effect with the next
    // reloadExcludeFiles.
    _clientVersion = version;
}

QStringList ExcludedFiles::activeExcludePatterns() const
{
    // The set drops patterns that occur under several base paths or lists; the order of the result
    // is unspecified.
    QSet<QString> all;
    for (const QStringList &patterns : _patterns) {
        for (const QString &pattern : patterns) {
            all.insert(pattern);
        }
    }
    return all.values();
}

// Anything that is not a well-formed directive keeps the next line: a wrong number of parts, an
// unknown operator or even a doubled space. With client version 3.0.0, "#!version <= 3.0.0" keeps
// the line and "#!version < 3.0.0" drops it.
bool ExcludedFiles::versionDirectiveKeepNextLine(const QByteArray &directive) const
{
    if (!directive.startsWith("#!version")) {
        return true;
    }
    const QList<QByteArray> args = directive.split(' ');
    if (args.size() != 3) {
        return true;
    }
    const QByteArray op = args[1];
    const QList<QByteArray> numbers = args[2].split('.');
    if (numbers.size() != 3) {
        return true;
    }
    // A part that is not a number counts as 0, so "3.x.1" is read as 3.0.1.
    const Version version(numbers[0].toInt(), numbers[1].toInt(), numbers[2].toInt());

    if (op == "<=") {
        return _clientVersion <= version;
    }
    if (op == "<") {
        return _clientVersion < version;
    }
    if (op == ">") {
        return _clientVersion > version;
    }
    if (op == ">=") {
        return _clientVersion >= version;
    }
    if (op == "==") {
        return _clientVersion == version;
    }
    return true;
}

void ExcludedFiles::loadExcludeFilePatterns(const QString &basePath, QFile &file)
{
    QStringList patterns;
    while (!file.atEnd()) {
        QByteArray line = file.readLine().trimmed();
        if (file.error() != QFileDevice::NoError) {
            qWarning() << "failed to load exclude patterns from file, assume empty ignore list"
                       << " fileName=" << file.fileName() << " error=" << file.error()
                       << " errorString=" << file.errorString();
            break;
        }
        // The directive governs exactly one line, which is read and thrown away here. The
        // directive itself starts with "#" and is then skipped as a comment.
        if (line.startsWith("#!version") && !versionDirectiveKeepNextLine(line)) {
            file.readLine();
        }
        // Must run before the escapes are expanded: a line "\#name" is a pattern for names that
        // start with "#", not a comment.
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        // The second trim works on Unicode text and also removes spaces the byte-wise trim leaves,
        // such as a no-break space, which could otherwise hide a bare star.
        if (QString::fromUtf8(line).trimmed() == QLatin1String("*")) {
            continue;
        }
        vorel_exclude_expand_escapes(line);
        patterns.append(QString::fromUtf8(line));
    }

    // Appending matters, because several list files can share one base path; prepare then compiles
    // all patterns gathered for it so far.
    QStringList &stored = _patterns[basePath];
    stored.append(patterns);
    if (!stored.isEmpty()) {
        prepare(basePath);
    }
}

// Builds everything from scratch: the registered lists first, then the manual patterns. A list
// that no longer exists is forgotten without counting as a failure; one that cannot be opened
// stays registered and makes the result false.
bool ExcludedFiles::reloadExcludeFiles()
{
    _patterns.clear();
    // Base paths whose lists are gone are not prepared again below, so their old expressions would
    // go on matching if they were not cleared here.
    for (auto *expressions : {&_nameExprFile, &_nameExprDir, &_pathExprFile, &_pathExprDir,
                              &_completeExprFile, &_completeExprDir}) {
        expressions->clear();
    }

    bool success = true;
    for (auto it = _listFiles.begin(); it != _listFiles.end(); ++it) {
        QStringList &files = it.value();
        for (auto file = files.begin(); file != files.end();) {
            QFile list(*file);
            if (!list.exists()) {
                // erase returns the following entry, so the increment at the end of the loop must
                // be skipped.
                file = files.erase(file);
                continue;
            }
            if (list.open(QIODevice::ReadOnly)) {
                loadExcludeFilePatterns(it.key(), list);
            } else {
                success = false;
                qWarning() << "System exclude list file could not be opened:" << *file;
            }
            ++file;
        }
    }

    for (auto it = _manualPatterns.cbegin(); it != _manualPatterns.cend(); ++it) {
        _patterns[it.key()].append(it.value());
        prepare(it.key());
    }
    return success;
}

// Ordinary characters collect in literal and are escaped as a run; wildcards are translated one by
// one. With wildcards that stop at slashes, "a*.t?t" becomes "a[^/]*\.t[^/]t".
QString ExcludedFiles::convertToRegexpSyntax(const QString &pattern, bool wildcardsMatchSlash)
{
    QString regex;
    QString literal;
    // Has to run before anything is added to regex directly, or the pending text would end up
    // behind it. Escaping whole runs also keeps surrogate pairs together.
    const auto flush = [&] {
        regex += QRegularExpression::escape(literal);
        literal.clear();
    };

    const qsizetype len = pattern.size();
    for (qsizetype i = 0; i < len; ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('*')) {
            flush();
            regex += wildcardsMatchSlash ? QLatin1String(".*") : QLatin1String("[^/]*");
        } else if (c == QLatin1Char('?')) {
            flush();
            regex += wildcardsMatchSlash ? QLatin1String(".") : QLatin1String("[^/]");
        } else if (c == QLatin1Char('[')) {
            flush();
            // Looks for the closing bracket and steps over "\]", which belongs to the set. The
            // bracket expression is then copied unescaped, so ranges such as "[a-z]" keep their
            // meaning.
            qsizetype close = i + 1;
            for (; close < len; ++close) {
                if (pattern.at(close) == QLatin1Char('\\') && close + 1 < len
                    && pattern.at(close + 1) == QLatin1Char(']')) {
                    ++close;
                } else if (pattern.at(close) == QLatin1Char(']')) {
                    break;
                }
            }
            // Without a closing bracket the "[" stands for itself and scanning goes on right after
            // it: "a[b" becomes "a\[b".
            if (close >= len) {
                regex += QLatin1String("\\[");
                continue;
            }
            QString bracket = pattern.mid(i, close - i + 1);
            // Globs negate a set with "!", regular expressions with "^".
            if (bracket.startsWith(QLatin1String("[!"))) {
                bracket[1] = QLatin1Char('^');
            }
            regex += bracket;
            i = close;
        } else if (c == QLatin1Char('\\')) {
            flush();
            if (i + 1 == len) {
                regex += QLatin1String("\\\\");
                continue;
            }
            // Only the glob's own special characters can be escaped. Before any other character
            // the backslash is literal text, so "\d" matches a backslash and a "d", not a digit.
            const QChar next = pattern.at(++i);
            if (next == QLatin1Char('*') || next == QLatin1Char('?') || next == QLatin1Char('[')
                || next == QLatin1Char('\\')) {
                regex += QRegularExpression::escape(QString(next));
            } else {
                literal += c;
                literal += next;
            }
        } else {
            literal += c;
        }
    }
    flush();
    return regex;
}

// Gives a name pattern that an entry matching the path pattern must also match. When wildcards
// cross slashes, "foo*bar" can match "foo/x/bar", whose name is just "bar", so only the last
// literal run is kept, with a star in front.
QString ExcludedFiles::extractBnameTrigger(const QString &pattern, bool wildcardsMatchSlash)
{
    const QStringView name = nameOf(pattern);
    if (!wildcardsMatchSlash) {
        return name.toString();
    }
    const auto isWildcard = [&](qsizetype i) {
        return name.at(i) == QLatin1Char('*') || name.at(i) == QLatin1Char('?');
    };
    // For "foo*bar*" the first loop steps from index 7 to 6, the second stops at the star at 3,
    // and "*" plus the rest from 4 gives "*bar*". With no wildcard before the last literal run,
    // the whole name is returned.
    qsizetype i = name.size() - 1;
    while (i >= 0 && isWildcard(i)) {
        --i;
    }
    while (i >= 0 && !isWildcard(i)) {
        --i;
    }
    return i >= 0 ? QLatin1Char('*') + name.mid(i + 1) : name.toString();
}

void ExcludedFiles::prepare()
{
    for (auto *expressions : {&_nameExprFile, &_nameExprDir, &_pathExprFile, &_pathExprDir,
                              &_completeExprFile, &_completeExprDir}) {
        expressions->clear();
    }
    for (auto it = _patterns.cbegin(); it != _patterns.cend(); ++it) {
        prepare(it.key());
    }
}

// Sorts the patterns of one base path by three marks: a trailing "/" limits a pattern to
// directories, a leading "]" makes the match deletable, and a "/" elsewhere makes it a path
// pattern. "]build/" thus becomes the name "build" among the deletable directory names.
void ExcludedFiles::prepare(const BasePathString &basePath)
{
    // Alternatives collected per kind; an empty one becomes "a^", which matches nothing.
    struct Alternatives
    {
        QString text;
        void add(const QString &alternative)
        {
            if (!text.isEmpty()) {
                text += QLatin1Char('|');
            }
            text += alternative;
        }
        bool isEmpty() const { return text.isEmpty(); }
        // An empty group would match empty text instead of failing.
        QString get() const { return isEmpty() ? QStringLiteral("a^") : text; }
    };
    Alternatives pathAnyKeep, pathAnyDeletable, pathDirKeep, pathDirDeletable;
    Alternatives nameAnyKeep, nameAnyDeletable, nameDirKeep, nameDirDeletable;
    Alternatives triggerAny, triggerDir;

    // Path patterns of a per-folder list are relative to the folder that holds it.
    const QString pathPrefix = escapeGlob(basePath.mid(_folderPath.size()));

    for (QString pattern : _patterns.value(basePath)) {
        if (pattern.startsWith(QLatin1Char('\n')) || pattern.startsWith(QLatin1Char('\r'))) {
            continue;
        }
        // The trailing slash must go before the test for path patterns: "build/" is a name
        // pattern, "a/build/" a path pattern.
        const bool dirOnly = pattern.endsWith(QLatin1Char('/'));
        if (dirOnly) {
            pattern.chop(1);
        }
        const bool deletable = pattern.startsWith(QLatin1Char(']'));
        if (deletable) {
            pattern.remove(0, 1);
        }
        const bool isPathPattern = pattern.contains(QLatin1Char('/'));
        if (isPathPattern) {
            pattern.prepend(pathPrefix);
        }
        const QString regex = convertToRegexpSyntax(pattern, _wildcardsMatchSlash);

        Alternatives &target = isPathPattern
            ? (dirOnly ? (deletable ? pathDirDeletable : pathDirKeep) : (deletable ? pathAnyDeletable : pathAnyKeep))
            : (dirOnly ? (deletable ? nameDirDeletable : nameDirKeep) : (deletable ? nameAnyDeletable : nameAnyKeep));
        target.add(regex);

        if (isPathPattern) {
            const QString trigger = convertToRegexpSyntax(extractBnameTrigger(pattern, _wildcardsMatchSlash), true);
            (dirOnly ? triggerDir : triggerAny).add(trigger);
        }
    }

    const auto compile = [](const QString &pattern) {
        QRegularExpression expression(pattern, Utility::fsCasePreserving()
                                          ? QRegularExpression::CaseInsensitiveOption
                                          : QRegularExpression::NoPatternOption);
        expression.optimize();
        return expression;
    };

    // An expression whose excluding groups hold no pattern can only answer "not
    // excluded" (a name trigger alone decides nothing): it is not kept, so that
    // classification passes over it.
    const auto store = [&](ExpressionMap &expressions, bool canExclude, const QString &pattern) {
        if (canExclude) {
            expressions[basePath] = compile(pattern);
        } else {
            // An expression from an earlier prepare must not outlive the patterns it was made
            // from.
            expressions.remove(basePath);
        }
    };
    const bool nameAny = !nameAnyKeep.isEmpty() || !nameAnyDeletable.isEmpty();
    const bool nameDir = !nameDirKeep.isEmpty() || !nameDirDeletable.isEmpty();
    const bool pathAny = !pathAnyKeep.isEmpty() || !pathAnyDeletable.isEmpty();
    const bool pathDir = !pathDirKeep.isEmpty() || !pathDirDeletable.isEmpty();

    // The plain group stands first, so a name that fits both a plain and a deletable pattern is
    // reported as VOREL_EXCLUDE_PATTERN.
    store(_nameExprFile, nameAny,
          QStringLiteral("^(?P<exclude>%1)$|^(?P<excluderemove>%2)$|^(?P<trigger>%3)$")
              .arg(nameAnyKeep.get(), nameAnyDeletable.get(), triggerAny.get()));
    // Directories are subject to the general patterns as well as the directory-only ones, hence
    // the pairs of alternatives.
    store(_nameExprDir, nameAny || nameDir,
          QStringLiteral("^(?P<exclude>%1|%2)$|^(?P<excluderemove>%3|%4)$|^(?P<trigger>%5|%6)$")
              .arg(nameAnyKeep.get(), nameDirKeep.get(), nameAnyDeletable.get(), nameDirDeletable.get(),
                   triggerAny.get(), triggerDir.get()));
    // Ending in the end of the text or a slash makes a pattern cover what lies below a match:
    // "a/x" hits "a/x" and "a/x/y" but not "a/xy".
    store(_pathExprFile, pathAny,
          QStringLiteral("^(?P<exclude>%1)(?:$|/)|^(?P<excluderemove>%2)(?:$|/)")
              .arg(pathAnyKeep.get(), pathAnyDeletable.get()));
    store(_pathExprDir, pathAny || pathDir,
          QStringLiteral("^(?P<exclude>%1|%2)(?:$|/)|^(?P<excluderemove>%3|%4)(?:$|/)")
              .arg(pathAnyKeep.get(), pathDirKeep.get(), pathAnyDeletable.get(), pathDirDeletable.get()));
    // A file is also excluded when a parent directory's name matches a
    // directory-only name pattern.
    store(_completeExprFile, pathAny || nameAny || nameDir,
          QStringLiteral("(?P<exclude>^(?:%1)(?:$|/)|(?:^|/)(?:%2)(?:$|/)|(?:^|/)(?:%3)/)"
                         "|(?P<excluderemove>^(?:%4)(?:$|/)|(?:^|/)(?:%5)(?:$|/)|(?:^|/)(?:%6)/)")
              .arg(pathAnyKeep.get(), nameAnyKeep.get(), nameDirKeep.get(), pathAnyDeletable.get(),
                   nameAnyDeletable.get(), nameDirDeletable.get()));
    // Here a directory-only name may also be the last component. The file form above demands a
    // slash after it, so "build/" hits a directory "build" and a file "build/x", but not a file
    // named "build".
    store(_completeExprDir, pathAny || pathDir || nameAny || nameDir,
          QStringLiteral("(?P<exclude>^(?:%1|%2)(?:$|/)|(?:^|/)(?:%3|%4)(?:$|/))"
                         "|(?P<excluderemove>^(?:%5|%6)(?:$|/)|(?:^|/)(?:%7|%8)(?:$|/))")
              .arg(pathAnyKeep.get(), pathDirKeep.get(), nameAnyKeep.get(), nameDirKeep.get(),
                   pathAnyDeletable.get(), pathDirDeletable.get(), nameAnyDeletable.get(),
                   nameDirDeletable.get()));
}

// The path determines which base paths are consulted; the subject, a name or a path, is what their
// expressions are matched against. The nearest base path with a hit decides, and an empty path,
// the sync folder itself, is not excluded.
VOREL_EXCLUDE_TYPE ExcludedFiles::matchInBasePaths(const ExpressionMap *expressions, QStringView path,
                                                   QStringView subject) const
{
    if (!expressions || expressions->isEmpty() || path.isEmpty()) {
        return VOREL_NOT_EXCLUDED;
    }
    // Usually only the folder's own lists hold patterns: then the walk has one stop.
    if (expressions->size() == 1 && expressions->firstKey() == _folderPath) {
        return classify(expressions->first().match(subject));
    }
    QString basePath = _folderPath + path;
    while (basePath.size() > _folderPath.size()) {
        // Searching from the second-last character skips the slash left by the previous round.
        // With "/s/" and "a/b/c.txt" the stops are "/s/a/b/", "/s/a/" and "/s/"; the last one is
        // still consulted before the loop ends.
        basePath.truncate(basePath.lastIndexOf(u'/', basePath.size() - 2) + 1);
        const auto expression = expressions->constFind(basePath);
        if (expression == expressions->cend()) {
            continue;
        }
        if (const auto result = classify(expression->match(subject)); result != VOREL_NOT_EXCLUDED) {
            return result;
        }
    }
    return VOREL_NOT_EXCLUDED;
}

VOREL_EXCLUDE_TYPE ExcludedFiles::traversalPatternMatch(const QString &path, VorelEnums::ItemType filetype)
{
    if (const auto builtin = vorel_builtin_exclusion(path, _excludeConflictFiles); builtin != VOREL_NOT_EXCLUDED) {
        return builtin;
    }
    if (_patterns.isEmpty()) {
        return VOREL_NOT_EXCLUDED;
    }

    if (filetype == VorelEnums::ItemTypeDirectory) {
        // The list of "a" has the base path "/s/a/", while the walk for "a" itself starts at
        // "/s/". It therefore applies to the directory's contents and not to the directory.
        const QString listFile = _folderPath + path + QLatin1Char('/') + perFolderListName;
        if (FileSystem::isReadable(listFile)) {
            addExcludeFilePath(listFile);
            // Reads every registered list again, not just the new one, and picks up changes made
            // to them since.
            reloadExcludeFiles();
        }
    }

    // Every base path is consulted, in both stages, before an entry counts as not
    // excluded: a per-folder list (a synced file anyone sharing the folder can write)
    // must never switch off the user's or the system's patterns below it.
    const auto byName = matchInBasePaths(selectExpressions(filetype, _nameExprFile, _nameExprDir), path, nameOf(path));
    // This stage sees only the entry's own name; a parent whose name matches a pattern is noticed
    // by fullPatternMatch alone.
    if (byName != VOREL_NOT_EXCLUDED) {
        return byName;
    }
    return matchInBasePaths(selectExpressions(filetype, _pathExprFile, _pathExprDir), path, path);
}

// Tests name patterns against every component of the path, so an entry below an excluded directory
// is found without visiting its parents. It loads no per-folder lists; only those already read by
// a traversal or a reload count.
VOREL_EXCLUDE_TYPE ExcludedFiles::fullPatternMatch(const QString &path, VorelEnums::ItemType filetype) const
{
    if (const auto builtin = vorel_builtin_exclusion(path, _excludeConflictFiles); builtin != VOREL_NOT_EXCLUDED) {
        return builtin;
    }
    if (_patterns.isEmpty()) {
        return VOREL_NOT_EXCLUDED;
    }
    // A path that starts with the sync folder loses that part, because matchInBasePaths puts
    // _folderPath in front again.
    const QStringView relative = path.startsWith(_folderPath) ? QStringView(path).mid(_folderPath.size()) : path;
    return matchInBasePaths(selectExpressions(filetype, _completeExprFile, _completeExprDir), relative, path);
}

bool ExcludedFiles::isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const
{
    const auto caseSensitivity = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (!filePath.startsWith(basePath, caseSensitivity)) {
        return true; // a path outside the sync folder is never synced
    }

    if (excludeHidden) {
        QString path = filePath;
        // Checks each component from the entry up to the base path, so "/s/.git/x" is hidden
        // because of ".git". The per-folder list is exempt despite its leading dot.
        while (path.size() > basePath.size()) {
            const QStringView name = nameOf(path);
            const bool hidden = name != perFolderListName
                && (FileSystem::isFileHidden(path) || name.startsWith(QLatin1Char('.')));
            if (hidden) {
                return true;
            }
            path = QFileInfo(path).absolutePath();
        }
    }

    // What is not reported as a directory is matched as a file, so directory-only patterns can
    // then hit its parents but not the entry itself.
    const auto type = FileSystem::isDir(filePath) ? VorelEnums::ItemTypeDirectory : VorelEnums::ItemTypeFile;
    QString relativePath = filePath.mid(basePath.size());
    // With the slash left on, the last name of "a/b/" would be empty and the built-in name rules
    // would have nothing to test.
    if (relativePath.endsWith(QLatin1Char('/'))) {
        relativePath.chop(1);
    }
    return fullPatternMatch(relativePath, type) != VOREL_NOT_EXCLUDED;
}
