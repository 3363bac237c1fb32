#ifndef BDFORGE_BENCHSUPPORT_H
#define BDFORGE_BENCHSUPPORT_H

// Shared pieces of the benchmarks: titles made with the ffmpeg CLI, programs
// timed and measured as child processes, figures printed side by side.

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

namespace bench {

struct Options {
    QString dir;                 // generated titles and scratch files
    QList<int> sizes{200, 2200}; // title sizes in MB (10^6 bytes)
    int rounds = 5;              // timed runs of each contender
    QString input;               // a title of the user's instead of generated ones
};

// Parses --dir, --sizes, --rounds and --input; prints the usage and returns false on
// anything else. `name` is the program name shown in the usage.
bool parseOptions(const QStringList& args, const char* name, Options& options);

// One finished child process.
struct Run {
    bool ok = false;         // exited normally with status 0
    double seconds = 0.0;    // wall time from start to exit
    double cpuSeconds = 0.0; // user + system time of the child
    QByteArray output;       // its standard output
    QByteArray errors;       // its standard error
};

// Runs a program to its end without a shell. Standard output is captured, or sent
// to `stdoutFile` when one is given (for `cat FILE > /dev/null`); standard error
// is captured.
Run runProgram(const QString& program, const QStringList& args,
               const QString& stdoutFile = QString());

// Writes dirty pages back and waits, so that no run pays for the one before it.
void settle();

// User + system time this process has used so far, all threads.
double cpuSeconds();

// Peak resident memory of this process since it was started (VmHWM, KiB). Unlike
// ru_maxrss this leaves out what the parent held when it spawned the process:
// Linux carries the pre-exec address space's peak over into ru_maxrss.
long selfPeakRssKiB();

// 1080p 23.976 H.264 (35 Mb/s, keyframes every second) + AC-3 stereo M2TS with
// Blu-ray PIDs, 10 seconds long; made once in `dir`. Empty on failure.
QString makeSeed(const QDir& dir);
// The seed looped (timestamps running on) into a title of at least `mb` MB; made
// once in `dir`. Empty on failure.
QString makeTitle(const QDir& dir, int mb);
// The titles the options ask for: --input, or one generated title per size.
QStringList titles(const Options& options);

// `count` files with the bytes of `title`, made once beside it ("NAME-00.m2ts", ...).
// Empty when one cannot be made.
QStringList titleSet(const QString& title, int count);

// Reads the file once so that every contender starts with it in the page cache.
void warm(const QString& file);

double median(QVector<double> values);
double best(const QVector<double>& values);

QString seconds(double s);
QString mbPerSecond(qint64 bytes, double s);
QString mib(long kib);
QString ratio(double r);
// "flat" when the peak at the large title exceeds the one at the small title by at
// most 4 MiB or a tenth, whichever is more; "GROWS" otherwise.
QString memoryVerdict(long smallKiB, long largeKiB);

// Prints one line to standard output and flushes it.
void say(const QString& line);

} // namespace bench

#endif
