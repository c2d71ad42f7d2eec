/*
 * Walks the argument list from left to right with a single index that the loop, the small helper
 * lambdas and the account set-up parser all share. A recognised option sets a member of the
 * struct, except that --confdir acts on the configuration folder itself. What no branch recognises
 * is offered to AccountSetupCommandLineManager, which can take further arguments through the
 * index. The first argument that cannot be used ends the walk with an error text, and whatever was
 * set before it stays set.
 */
#include "commandlineoptions.h"

#include "application.h"
#include "configfile.h"
#include "guiconstants.h"
#include "utility.h"
#include "wizard/accountsetupcommandlinemanager.h"
#include "wizard/accountsetupfromcommandlinejob.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace TDC {

// With QtInfoMsg as the threshold, info messages of this category are logged by default and debug
// messages are not.
Q_LOGGING_CATEGORY(lcCommandLineOptions, "cirrane.gui.commandlineoptions", QtInfoMsg)

namespace {
    const auto editLocallyScheme = QStringLiteral("varenta://open");

    // Whether path names the configuration folder this program runs on.
    bool isConfigurationFolder(const QString &path)
    {
        // An existing folder is compared by its canonical path, so a symbolic link to it counts as
        // the same folder. canonicalFilePath() is empty for a path that does not exist, which
        // would make two different missing folders look equal, hence the cleaned absolute path for
        // those.
        const auto canonical = [](const QString &folder) {
            const QFileInfo info(folder);
            return info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
        };
        return canonical(path) == canonical(ConfigFile().configPath());
    }
} // namespace

QString CommandLineOptions::read(const QStringList &arguments, Source source, const QString &workingDirectory)
{
    // At start-up the base is empty and paths stay as typed. For a forwarded line sent from
    // /home/u, "logs/../a.log" becomes "/home/u/a.log", while an absolute path keeps its place.
    const QString base = source == Source::Forwarded ? workingDirectory : QString();
    const auto path = [&base](const QString &value) {
        return base.isEmpty() ? value : QDir::cleanPath(QDir(base).absoluteFilePath(value));
    };
    // These two are requests for one time, so they are reset here; the other members keep what an
    // earlier read left. Without the reset, a --reverse from an earlier line would still count on
    // the next read.
    flipLayout = false;
    virtualFiles.clear();
    int i = 1;
    // A value is missing when the list has ended or the next argument starts with two dashes:
    // "--logfile --logdebug" is an error, not a log file of that name. A single dash does not
    // count, so "--logfile -q" takes "-q" as the value.
    const auto hasValue = [&] { return i < arguments.size() && !arguments.at(i).startsWith(QLatin1String("--")); };
    const auto is = [](const QString &option, const char *name, const char *shortName = nullptr) {
        return option == QLatin1String(name) || (shortName && option == QLatin1String(shortName));
    };
    while (i < arguments.size()) {
        // The index moves on before the option is examined, so in the branches below it already
        // points at the option's possible value.
        const auto option = arguments.at(i++);
        if (is(option, "--help", "-h")) {
            help = true;
            // Arguments after a help option are not looked at, so a bad one there gives no error.
            break;
        } else if (is(option, "--quit", "-q")) {
            quitInstance = true;
        } else if (is(option, "--logwindow", "-l")) {
            showLogWindow = true;
        } else if (is(option, "--logfile")) {
            if (!hasValue()) {
                return QStringLiteral("Log file not specified");
            }
            logFile = path(arguments.at(i++));
        } else if (is(option, "--logdir")) {
            if (!hasValue()) {
                return QStringLiteral("Log dir not specified");
            }
            logDir = path(arguments.at(i++));
        } else if (is(option, "--logexpire")) {
            if (!hasValue()) {
                return QStringLiteral("Log expiration not specified");
            }
            // toInt() gives 0 for text that is not a number, the same as the member's default.
            logExpire = arguments.at(i++).toInt();
        } else if (is(option, "--logflush")) {
            logFlush = true;
        } else if (is(option, "--logdebug") || is(option, "--debug")) {
            logDebug = true;
        } else if (is(option, "--confdir")) {
            if (!hasValue()) {
                return QStringLiteral("Path for confdir not specified");
            }
            const auto confDir = path(arguments.at(i++));
            if (source == Source::Forwarded) {
                // confDir has already been resolved against the sender's directory, so the
                // comparison does not depend on where this process was started.
                if (!isConfigurationFolder(confDir)) {
                    return QStringLiteral(
                        "The running program uses the configuration folder %1, not %2: quit it before "
                        "starting with another configuration folder.")
                        .arg(QDir::toNativeSeparators(Utility::noTrailingSlashPath(ConfigFile().configPath())),
                            QDir::toNativeSeparators(confDir));
                }
            } else {
                AccountSetupFromCommandLineJob::noteConfigurationFolder(confDir);
                if (!ConfigFile::setConfDir(confDir)) {
                    return QStringLiteral("Invalid path passed to --confdir");
                }
            }
        } else if (is(option, "--background")) {
            backgroundMode = true;
        } else if (is(option, "--version", "-v")) {
            version = true;
        } else if (is(option, "--reverse")) {
            // Toggles rather than sets: two --reverse options on one line cancel out.
            flipLayout = !flipLayout;
        } else if (option.endsWith(GuiConstants::virtualFileSuffix)) {
            // The argument is itself the file, with no option name before it, and so is recognised
            // by its ending.
            virtualFiles.append(path(option));
        } else if (option.startsWith(editLocallyScheme)) {
            editFileLocallyUrl = QUrl::fromUserInput(option);
            if (!editFileLocallyUrl.isValid()) {
                editFileLocallyUrl.clear();
                const auto text = QCoreApplication::translate("TDC::Application", "The supplied url for local file editing '%1' is invalid!");
                // The log gets the redacted form of the argument, whereas the returned text
                // contains it in full; keep that in mind when passing the result on to a log.
                qCInfo(lcCommandLineOptions) << text.arg(Application::redactedArguments({option}).constFirst());
                return text.arg(option);
            }
        } else if (is(option, "--overrideserverurl")) {
            // hasValue() has to come first, as it keeps at(i) within the list. The prefixes are
            // tested separately because QUrl::fromUserInput() completes a bare host name to a
            // valid URL, which would then pass.
            const bool valid = hasValue()
                && (arguments.at(i).startsWith(QLatin1String("http://")) || arguments.at(i).startsWith(QLatin1String("https://")))
                && QUrl::fromUserInput(arguments.at(i)).isValid();
            if (!valid) {
                return QStringLiteral("Invalid URL passed to --overrideserverurl");
            }
            overrideServerUrl = arguments.at(i++);
        } else if (is(option, "--overridelocaldir")) {
            if (!hasValue()) {
                return QStringLiteral("Invalid URL passed to --overridelocaldir");
            }
            overrideLocalDir = path(arguments.at(i++));
        } else if (is(option, "--set-language")) {
            // Unlike the other options that take a value, this one is no error without it: the
            // language held so far stays, and the next argument is read as an option.
            if (hasValue()) {
                enforcedLanguage = arguments.at(i++);
            }
        } else {
            QString error;
            // The parser gets the index by pointer, already past the option, so that it can
            // consume values and the loop goes on behind them. When it returns false, an empty
            // error text is reported as an unrecognised option and any other text is passed on
            // unchanged.
            if (!AccountSetupCommandLineManager::instance()->parseCommandLineOption(
                    option, arguments, &i, &error, base)) {
                return error.isEmpty() ? QStringLiteral("Unrecognized option '%1'").arg(option) : error;
            }
        }
    }
    return {};
}

} // namespace TDC
