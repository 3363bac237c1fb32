#ifndef BDFORGE_CLI_QUICK_H
#define BDFORGE_CLI_QUICK_H

// bdforge quick: a disc with one menu listing the videos as text buttons, from
// nothing but the video files.

#include <QJsonDocument>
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
    QStringList titles;  // the button texts; from the file names where not given
    QString background;  // picture; empty for the drawn gradient
    QString projectFile; // where to write the project; empty for none
};

// Reads the command line after "quick"; false with `problem` set when it is wrong.
bool parseQuickArgs(const QStringList& args, QuickOptions* options, QString* problem);

// The button text of a video without --title: its file name without the extension.
QString titleFromFileName(const QString& path);

// The project of a quick disc: the titles in order, each with its chapter starts
// (milliseconds; none where the list is empty or missing), one menu on `menuVideo`
// with a text button per title that plays it. Paths are written as given.
QJsonDocument quickProject(const QStringList& titleVideos, const QStringList& labels,
                           const QString& menuVideo, const QVector<QVector<qint64>>& chapters = {});

// The background drawn when no picture is given: a plain dark gradient.
QImage quickBackground(int width, int height);

// Prepares the inputs, writes the project and hands it to `build` (project file,
// output folder), whose exit code it returns; exit codes as the CLI's.
int quickCommand(const QStringList& args, QTextStream& out, QTextStream& err,
                 const std::function<int(const QString&, const QString&)>& build);

} // namespace bdcli

#endif
