#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace TDC {

// What the GUI program's command line asks for. Reading it needs no application object, so
// that help and version are answered where no window system can be reached.
struct CommandLineOptions
{
    // Whether a command line comes from this process or was forwarded by a later instance,
    // which cannot move the running one to another configuration folder.
    enum class Source { StartUp, Forwarded };

    // Reads arguments (the program path first, skipped) over the values held and answers the
    // error text of the first argument it cannot take, empty when it took them all. On the way
    // the options of the command-line account set-up go to AccountSetupCommandLineManager and,
    // at start-up, --confdir sets the configuration folder; a forwarded line naming another
    // configuration folder than the running one's is an error, and its relative paths are taken
    // from workingDirectory, where the start that sent it ran. After an error the values are
    // read in part: read into a copy.
    QString read(const QStringList &arguments, Source source, const QString &workingDirectory = QString());

    bool help = false;
    bool version = false;
    bool showLogWindow = false;
    bool quitInstance = false;
    QString logFile;
    QString logDir;
    int logExpire = 0;
    bool logFlush = false;
    bool logDebug = false;
    bool backgroundMode = false;
    QUrl editFileLocallyUrl;
    QString overrideServerUrl;
    QString overrideLocalDir;
    QString enforcedLanguage;
    // What the last read asks for once: flipping the layout direction, and virtual files to open.
    bool flipLayout = false;
    QStringList virtualFiles;
};

} // namespace TDC
