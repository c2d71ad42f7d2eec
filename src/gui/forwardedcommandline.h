#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace TDC {

// The command line a later start hands to the running instance, and the running instance's
// answer to it. Every argument travels whole, its length in front of its UTF-8 bytes: nothing an
// argument holds (a link may hold any character) can split it or make another argument of it.
// The start's working directory goes with it: a relative path means what it meant there.
struct ForwardedCommandLine
{
    struct CommandLine
    {
        QString workingDirectory;
        QStringList arguments; // the program path first
    };

    // What the running instance says to the start that handed it a command line: the status the
    // start ends with and the sentence it prints (empty when there is nothing to say).
    struct Answer
    {
        int exitCode = 0;
        QString text;
    };

    // "MSG_PARSEOPTIONS:", the working directory and the arguments.
    static QByteArray message(const CommandLine &commandLine);
    static bool isMessage(const QByteArray &message);
    // The command line of a message; nothing when it is not one, or not whole.
    static std::optional<CommandLine> commandLine(const QByteArray &message);

    static QByteArray answer(const Answer &answer);
    static std::optional<Answer> readAnswer(const QByteArray &answer);
};

} // namespace TDC
