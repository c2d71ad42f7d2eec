#pragma once

#include "vorelexport.h"

#include <QString>

namespace TDC {

// Where a program finds the files installed with it. Installed, the programs lie in bin/ of a
// prefix; the shared files (system exclude list, translations) are in share/varenta_solvane_kesh,
// the libraries only the programs load (the web login library) in lib/varenta_solvane_kesh (lib/
// being the multiarch folder where the build chose one) and the plug-ins in its "plugins" folder.
// An administrator's system exclude list lies in /etc/varenta_solvane_kesh for the prefix /usr and
// in <prefix>/etc/varenta_solvane_kesh otherwise, and takes the place of the shipped one. Run from
// the build tree, a program finds the same files beside itself.
class VOREL_EXPORT InstallLayout
{
public:
    // The layout around the program in that folder.
    explicit InstallLayout(const QString &programDirectory);
    // The layout around the running program.
    static InstallLayout ofRunningProgram();

    QString programDirectory() const { return _programDirectory; }
    QString prefix() const;
    QString dataDirectory() const;
    QString libraryDirectory() const;
    QString pluginDirectory() const;
    QString systemConfigDirectory() const;

    // The system exclude list that is used: the administrator's, else the shipped one, else the
    // build tree's beside the program, which is also named when there is none (a test that runs
    // from a folder of its own writes its list there).
    QString systemExcludeFile() const;
    // The folder of the installed translation catalogues.
    QString translationsDirectory() const;
    // A library that only the programs load: the installed one, else the build tree's; the
    // installed path when there is none.
    QString privateLibrary(const QString &fileName) const;

    // Makes the plug-in folder one of the folders the plug-in loader searches when it exists.
    // The desktop program calls it at its start (the console client has no virtual files).
    static void addPluginDirectoryToLibraryPaths();

private:
    QString _programDirectory;
};

} // namespace TDC
