#ifndef BDFORGE_DISCVIEW_ISOLATE_P_H
#define BDFORGE_DISCVIEW_ISOLATE_P_H

// Reading a disc with libbluray (and its clips with FFmpeg) in a child process:
// a damaged file that crashes the reader then fails the one command with a
// message instead of taking the program down.

#include <QByteArray>
#include <QString>

#include <functional>

namespace bdforge {
namespace discview {

struct Isolated {
    bool finished = false; // the work ran to its end; `result` holds what it returned
    QByteArray result;
    QString output;      // text the work wrote to its output before it ended
    QString reader;      // when it did not finish: who was reading ("libbluray", "FFmpeg")
    QString reading;     // and what (a path inside the disc, or a file)
    QString step;        // and for what, when the work said so
    QByteArray progress; // what the work last handed to setProgress's function
};

// Runs `work` in a child process and hands back what it returns. `output`, if
// given, is a text buffer the work writes to; what it holds when the child
// dies is kept in Isolated::output. Without a child (fork fails) the work runs
// here.
Isolated runIsolated(const std::function<QByteArray()>& work, QString* output = nullptr);

// Inside runIsolated's work: `reader` is about to read `what`. Outside it nothing
// happens.
void noteReading(const QString& reader, const QString& what);

// Inside runIsolated's work: before every read it notes, `progress` tells what
// the work has found so far (Isolated::progress keeps the last). Outside it
// nothing happens.
void setProgress(const std::function<QByteArray()>& progress);

// Inside runIsolated's work: what the reads that follow are for.
void noteStep(const QString& step);

// "libbluray crashed reading BDMV/CLIPINF/00000.clpi (the title information of
// playlist entry 0)"
QString crashMessage(const Isolated& run);

} // namespace discview
} // namespace bdforge

#endif
