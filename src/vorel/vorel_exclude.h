#pragma once

#include "vorelexport.h"

#include "vorelenums.h"

#include <QFile>
#include <QMap>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <tuple>

// The result of every exclude classification. The values 0 to 4, 6, 9 and 10 come
// from ExcludedFiles; discovery produces the others itself.
enum VOREL_EXCLUDE_TYPE {
    VOREL_NOT_EXCLUDED = 0,
    VOREL_EXCLUDE_SILENT = 1,
    VOREL_EXCLUDE_PATTERN_DELETABLE = 2,
    VOREL_EXCLUDE_PATTERN = 3,
    VOREL_EXCLUDE_BAD_NAME = 4,
    VOREL_EXCLUDE_TRAILING_BLANK = 5,
    VOREL_EXCLUDE_NAME_TOO_LONG = 6,
    VOREL_EXCLUDE_HIDDEN_ITEM = 7,
    VOREL_EXCLUDE_STAT_ERROR = 8,
    VOREL_EXCLUDE_CONFLICT_COPY = 9,
    VOREL_EXCLUDE_CASE_CLASH_COPY = 10,
    VOREL_EXCLUDE_UNENCODABLE = 11,
    VOREL_EXCLUDE_SERVER_FORBIDDEN = 12,
    VOREL_EXCLUDE_LEADING_BLANK = 13,
    VOREL_EXCLUDE_LEADING_TRAILING_BLANK = 14,
};

// True for the temporary file a download writes beside its target: "." + name + ".~" +
// eight lower-case hexadecimal digits, the name cut so that the whole stays within 253
// characters. An interrupted download leaves it for the next run to resume; it is the
// client's own file and must never be uploaded. Names of any other form are the user's.
VOREL_EXPORT bool vorel_is_download_temporary_file(QStringView name);

// True for the names of the files the client keeps in a synced folder for its own work: the
// temporary file of a download and the journal with its companion files. They are never synced,
// and a change of one is never the user's.
VOREL_EXPORT bool vorel_is_client_working_file(QStringView name);

// True for the names Windows reserves for devices and system folders ("CON",
// "COM1.txt", "c:", "$Recycle.Bin" ...), compared ignoring case.
VOREL_EXPORT bool vorel_is_windows_reserved_word(QStringView filename);

/**
 * The exclude patterns of one sync folder: which exclude-list files apply to which
 * directory (a "base path", absolute and ending in "/"), the patterns read from
 * them and added by code, and per base path the combined regular expressions that
 * classify entries.
 *
 * Used from one thread; traversalPatternMatch() may register and reload lists.
 */
class VOREL_EXPORT ExcludedFiles : public QObject
{
    Q_OBJECT
public:
    // An absolute directory path ending in "/", used as map key.
    class BasePathString : public QString
    {
    public:
        BasePathString(QString &&other)
            : QString(std::move(other))
        {
        }
        BasePathString(const QString &other)
            : QString(other)
        {
        }
    };

    using Version = std::tuple<int, int, int>;
    using ExpressionMap = QMap<BasePathString, QRegularExpression>;

    explicit ExcludedFiles(const QString &localPath = QStringLiteral("/"));
    ~ExcludedFiles() override;

    // Registers an exclude-list file; it is read at the next reloadExcludeFiles().
    // A file named "sync-exclude.lst" (any case) applies to the whole folder, any
    // other to the directory that holds it.
    void addExcludeFilePath(const QString &path);
    // Registers an exclude-list file that applies to the whole folder whatever its
    // name (a list the user names on the command line).
    void addFolderExcludeFilePath(const QString &path);

    void setExcludeConflictFiles(bool onoff);

    // Adds one pattern without a file; it takes effect at once and survives reloads.
    void addManualExclude(const QString &expr);
    void addManualExclude(const QString &expr, const QString &basePath);
    void clearManualExcludes();

    // Every pattern in force, each once, in no defined order.
    QStringList activeExcludePatterns() const;

    void setWildcardsMatchSlash(bool onoff);
    void setClientVersion(Version version);

    // Whether an absolute path is excluded: paths outside basePath always are; with
    // excludeHidden, so is anything below a hidden file or folder.
    bool isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const;

    // Classifies one entry met while walking the tree (path relative to the sync
    // folder). Loads the ".sync-exclude.lst" of every readable directory it meets.
    VOREL_EXCLUDE_TYPE traversalPatternMatch(const QString &path, VorelEnums::ItemType filetype);

public slots:
    // Rebuilds all patterns and expressions from the registered files and the manual
    // patterns. False when a registered file exists but cannot be opened.
    bool reloadExcludeFiles();

    // Reads one exclude file and appends its patterns to the base path.
    void loadExcludeFilePatterns(const QString &basePath, QFile &file);

private:
    friend class TestExcludedFiles;

    void addListFile(const BasePathString &basePath, const QString &path);

    VOREL_EXCLUDE_TYPE fullPatternMatch(const QString &path, VorelEnums::ItemType filetype) const;

    static QString convertToRegexpSyntax(const QString &pattern, bool wildcardsMatchSlash);
    static QString extractBnameTrigger(const QString &pattern, bool wildcardsMatchSlash);

    bool versionDirectiveKeepNextLine(const QByteArray &directive) const;

    void prepare();
    void prepare(const BasePathString &basePath);

    // Matches subject against the expression of each base path that contains the
    // folder-relative path, the innermost first, until one excludes it.
    VOREL_EXCLUDE_TYPE matchInBasePaths(const ExpressionMap *expressions, QStringView path, QStringView subject) const;

    QString _folderPath;
    QMap<BasePathString, QStringList> _listFiles;
    QMap<BasePathString, QStringList> _manualPatterns;
    QMap<BasePathString, QStringList> _patterns;

    // Only expressions that can exclude something are kept.
    ExpressionMap _nameExprFile;
    ExpressionMap _nameExprDir;
    ExpressionMap _pathExprFile;
    ExpressionMap _pathExprDir;
    ExpressionMap _completeExprFile;
    ExpressionMap _completeExprDir;

    bool _excludeConflictFiles = true;
    bool _wildcardsMatchSlash = true;
    Version _clientVersion;
};
