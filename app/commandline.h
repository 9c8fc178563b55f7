// The command line: `vimar [FILE]...`, as a desktop's "Open With" or a shell hands it over.
#pragma once

#include <QString>
#include <QStringList>

struct CommandLine {
    enum Action { Start, Help, Version, Usage };
    Action action = Start;
    QStringList files; // Start: the names to open, possibly none
    QString error;     // Usage: what was wrong
};

// Reads the arguments after the program's name. --help and --version answer before anything else, so that
// they work where no display can be reached; run it again once Qt has taken its own options (-platform,
// -style, ...) out of the list. "--" ends the options; a lone "-" is a name.
CommandLine ParseCommandLine(const QStringList& arguments);

QString CommandLineHelp();
QString CommandLineVersion();

// True for the names that Open Movie takes (an AVI or QuickTime extension); every other name goes to Open
// Image, which says what it cannot read.
bool IsMovieName(const QString& name);

// Opens the first name as Open Image or Open Movie does after its dialog's OK, a failure shown as the
// command shows it. There is one image window and one movie window, so the other names are not opened;
// they are listed on stderr. Call it once the main window is shown, as a command is run.
void OpenFromCommandLine(const QStringList& files);
