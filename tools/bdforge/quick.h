#ifndef BDFORGE_CLI_QUICK_H
#define BDFORGE_CLI_QUICK_H

// bdforge quick: a disc with menus of thumbnails, scenes and languages, from
// nothing but the video files.

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QVector>

#include <functional>

namespace bdcli {

extern const char* kQuickUsage;

struct QuickOptions {
    QString outDir;
    QStringList videos;
    QStringList titles;      // the button texts; from the file names where not given
    QString background;      // picture; empty for the drawn gradient
    QString projectFile;     // where to write the project; empty for none
    QString fit;             // --fit: a medium or size the converted videos fill
    QString discTitle;       // the menus' heading; empty: the output folder's name
    double chapterEvery = 0; // seconds; 0: chapters from the sources only
    bool ultraHd = false;    // --uhd: an Ultra HD disc
};

// Reads the command line after "quick"; false with `problem` set when it is wrong.
bool parseQuickArgs(const QStringList& args, QuickOptions* options, QString* problem);

// Prepares the inputs, writes the project and hands it to `build` (project file,
// output folder), whose exit code it returns; exit codes as the CLI's.
int quickCommand(const QStringList& args, QTextStream& out, QTextStream& err,
                 const std::function<int(const QString&, const QString&)>& build);

} // namespace bdcli

#endif
