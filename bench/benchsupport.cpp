/*
 * Makes benchmark titles with the ffmpeg command line, runs programs as timed child processes, and
 * turns the figures into text. A title request goes from titles through makeTitle to makeSeed;
 * both makers call ffmpegTo, which starts ffmpeg through runProgram, as warm does for its own
 * command. Generated files stay in the chosen directory and are reused when their size satisfies
 * the request, so the slow encoding is normally paid once. Failures come back as an empty string,
 * an empty list or a Run whose ok is false, so callers must test for these before using a result.
 */
#include "benchsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

namespace {

const qint64 kMB = 1000 * 1000;

QString ffmpeg() {
    // If the search finds nothing, the bare name is returned, so the failure shows up in the
    // caller as a failed spawn and needs no separate path here.
    const QString path = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    return path.isEmpty() ? QStringLiteral("ffmpeg") : path;
}

// Runs ffmpeg into a temporary name beside `target`, then renames it, so an
// interrupted run leaves no half-made title behind under the real name.
bool ffmpegTo(const QString& target, const QStringList& args) {
    // The temporary file sits in the target's own directory so that the final rename stays within
    // one file system.
    const QString tmp =
        QFileInfo(target).dir().filePath(QStringLiteral(".tmp-") + QFileInfo(target).fileName());
    // The child inherits this process's standard input, and -nostdin keeps ffmpeg from reading it.
    // -y lets it overwrite a temporary file left by an interrupted run.
    QStringList all{QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-loglevel"),
                    QStringLiteral("error")};
    all << args << tmp;
    const Run r = runProgram(ffmpeg(), all);
    if (!r.ok) {
        say(QStringLiteral("ffmpeg failed: ") + QString::fromLocal8Bit(r.errors.trimmed()));
        QFile::remove(tmp);
        return false;
    }
    // QFile::rename refuses to replace an existing file, so an older, too short title has to go
    // first.
    QFile::remove(target);
    return QFile::rename(tmp, target);
}

// Blu-ray style transport stream: 192-byte packets, PMT 0x100, video 0x1011, audio 0x1100.
QStringList m2tsArgs() {
    // The -streamid pairs are output stream index and PID, so the video must be stream 0 and the
    // audio stream 1. These are output options and must stand after the inputs and before the
    // output name.
    return {QStringLiteral("-f"),
            QStringLiteral("mpegts"),
            QStringLiteral("-mpegts_m2ts_mode"),
            QStringLiteral("1"),
            QStringLiteral("-mpegts_pmt_start_pid"),
            QStringLiteral("0x100"),
            QStringLiteral("-streamid"),
            QStringLiteral("0:0x1011"),
            QStringLiteral("-streamid"),
            QStringLiteral("1:0x1100")};
}

double toSeconds(const timeval& t) {
    return t.tv_sec + t.tv_usec / 1e6;
}

} // namespace

bool parseOptions(const QStringList& args, const char* name, Options& options) {
    // The default directory is set before the loop so that --dir can replace it. An option that
    // comes last without its value fails the hasValue test and ends in the usage text.
    options.dir = QDir::current().filePath(QStringLiteral("bench-data"));
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--dir") && hasValue) {
            options.dir = args[++i];
        } else if (a == QLatin1String("--input") && hasValue) {
            options.input = args[++i];
        } else if (a == QLatin1String("--rounds") && hasValue) {
            // toInt gives 0 for text that is no number, so "--rounds x" and "--rounds 0" both
            // become one round.
            options.rounds = std::max(1, args[++i].toInt());
        } else if (a == QLatin1String("--sizes") && hasValue) {
            // The given list replaces the defaults rather than adding to them. Entries that are
            // not positive numbers are dropped: "100,x,2200" gives 100 and 2200.
            options.sizes.clear();
            for (const QString& mb : args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts))
                if (mb.toInt() > 0)
                    options.sizes.append(mb.toInt());
        } else {
            std::fprintf(stderr,
                         "usage: %s [--dir DIR] [--sizes MB,...] [--rounds N] [--input FILE]\n",
                         name);
            return false;
        }
    }
    return true;
}

Run runProgram(const QString& program, const QStringList& args, const QString& stdoutFile) {
    // ok starts as false, so each early return below reports a failure with zero times and empty
    // output.
    Run result;
    // storage owns the bytes that argv points into. It must be complete before the pointers are
    // taken and stay unchanged until the spawn is done.
    std::vector<QByteArray> storage;
    storage.push_back(program.toLocal8Bit());
    for (const QString& a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    int outFd = -1;
    // Standard error goes to an unlinked file, read once the child has ended.
    char errName[] = "/tmp/bdforge-bench-XXXXXX";
    // Only standard output uses a pipe. With a second pipe for errors, draining one to its end
    // could leave the child blocked on the other. O_CLOEXEC closes the original descriptor in the
    // child, while the copy made by dup2 stays open across exec.
    const int errFd = mkostemp(errName, O_CLOEXEC);
    if (errFd < 0)
        return result;
    ::unlink(errName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    if (stdoutFile.isEmpty()) {
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            ::close(errFd);
            return result;
        }
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    } else {
        outFd = ::open(stdoutFile.toLocal8Bit().constData(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (outFd < 0) {
            ::close(errFd);
            return result;
        }
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    }

    // The clock starts before the spawn, so process start-up counts towards the time, but opening
    // the files does not.
    QElapsedTimer timer;
    timer.start();
    pid_t pid = -1;
    // The p variant searches PATH when the name has no slash. The call returns an error number
    // instead of setting errno.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (outFd >= 0)
        ::close(outFd);
    // The parent must give up its write end before reading. While it is open, read would not see
    // the end of the stream and the loop below would hang.
    if (pipeFds[1] >= 0)
        ::close(pipeFds[1]);
    if (spawned != 0) {
        if (pipeFds[0] >= 0)
            ::close(pipeFds[0]);
        ::close(errFd);
        return result;
    }
    // The pipe is drained before the wait, because a child that writes more than the pipe holds
    // blocks until somebody reads.
    if (pipeFds[0] >= 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n > 0)
                result.output.append(buffer, int(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        ::close(pipeFds[0]);
    }
    int status = 0;
    struct rusage usage = {};
    // wait4 reports the usage of this one child, whereas getrusage would add up the children
    // waited for so far. A signal that interrupts the wait only repeats it.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.seconds = timer.nsecsElapsed() / 1e9;
    result.cpuSeconds = toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
    // A child killed by a signal has no exit status and counts as failed.
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    QFile errors;
    // The child wrote through a duplicate that shares this descriptor's file offset, which now
    // stands at the end, hence the seek to 0. AutoCloseHandle passes the descriptor to the QFile,
    // so it is closed by hand only if open fails.
    if (errors.open(errFd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        errors.seek(0);
        result.errors = errors.readAll();
    } else {
        ::close(errFd);
    }
    return result;
}

void settle() {
    ::sync();
}

double cpuSeconds() {
    struct rusage usage = {};
    // RUSAGE_SELF leaves out child processes, whose time is found in Run::cpuSeconds.
    getrusage(RUSAGE_SELF, &usage);
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

long selfPeakRssKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // A line such as "VmHWM:    5120 kB" loses its six-character label and the blanks, and the
    // first word gives 5120. If the line is absent the result is 0.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

QString makeSeed(const QDir& dir) {
    const QString seed = dir.filePath(QStringLiteral("bench-seed.m2ts"));
    if (QFileInfo(seed).size() > 0)
        return seed;
    say(QStringLiteral("making the seed clip with ffmpeg..."));
    // Noise keeps the encoder at its full bit rate, as a real film would.
    QStringList args{QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("testsrc2=size=1920x1080:rate=24000/1001"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=440:sample_rate=48000"),
                     QStringLiteral("-t"),
                     QStringLiteral("10"),
                     QStringLiteral("-vf"),
                     QStringLiteral("noise=alls=20:allf=t"),
                     QStringLiteral("-c:v"),
                     QStringLiteral("libx264"),
                     QStringLiteral("-preset"),
                     QStringLiteral("ultrafast"),
                     QStringLiteral("-pix_fmt"),
                     QStringLiteral("yuv420p"),
                     QStringLiteral("-profile:v"),
                     QStringLiteral("high"),
                     QStringLiteral("-level"),
                     QStringLiteral("4.1"),
                     QStringLiteral("-b:v"),
                     QStringLiteral("35M"),
                     QStringLiteral("-maxrate"),
                     QStringLiteral("35M"),
                     QStringLiteral("-bufsize"),
                     QStringLiteral("35M"),
                     QStringLiteral("-force_key_frames"),
                     QStringLiteral("expr:gte(t,n_forced*1)"),
                     QStringLiteral("-x264-params"),
                     QStringLiteral("keyint=600:min-keyint=1:scenecut=0:force-cfr=1"),
                     QStringLiteral("-c:a"),
                     QStringLiteral("ac3"),
                     QStringLiteral("-b:a"),
                     QStringLiteral("192k"),
                     QStringLiteral("-ac"),
                     QStringLiteral("2")};
    // ffmpeg applies options to the next file named, so these go last, directly before the output
    // name that ffmpegTo appends.
    args << m2tsArgs();
    return ffmpegTo(seed, args) ? seed : QString();
}

QString makeTitle(const QDir& dir, int mb) {
    const QString title = dir.filePath(QStringLiteral("bench-title-%1MB.m2ts").arg(mb));
    const qint64 want = qint64(mb) * kMB;
    if (QFileInfo(title).size() >= want)
        return title;
    const QString seed = makeSeed(dir);
    // A failed makeSeed returns an empty path, whose size is 0. This test also protects the
    // division below.
    const qint64 seedSize = QFileInfo(seed).size();
    if (seedSize <= 0)
        return QString();
    say(QStringLiteral("making a %1 MB title with ffmpeg...").arg(mb));
    // Looping the input shifts every repetition's timestamps past the previous
    // one, so the title is one continuous stream, not a pasted-together file.
    qint64 loops = (want + seedSize - 1) / seedSize - 1;
    // -stream_loop counts the repeats after the first pass, hence the minus one above. For 200 MB
    // from a 45 MB seed, rounding up gives 5 passes, so loops is 4 and about 225 MB come out.
    // Remuxing can change the size, so a short result is retried with one more loop, up to three
    // times.
    for (int attempt = 0; attempt < 3; ++attempt, ++loops) {
        QStringList args{QStringLiteral("-stream_loop"), QString::number(loops),
                         QStringLiteral("-i"),           seed,
                         QStringLiteral("-map"),         QStringLiteral("0"),
                         QStringLiteral("-c"),           QStringLiteral("copy")};
        args << m2tsArgs();
        if (!ffmpegTo(title, args))
            return QString();
        if (QFileInfo(title).size() >= want)
            return title;
    }
    return QString();
}

QStringList titles(const Options& options) {
    // The user's file is passed on unchecked, and --sizes then has no effect.
    if (!options.input.isEmpty())
        return {options.input};
    QDir dir;
    dir.mkpath(options.dir);
    dir.setPath(options.dir);
    QStringList list;
    // The order of the sizes is kept, so callers can rely on which title comes first and last. One
    // failure discards the whole list.
    for (int mb : options.sizes) {
        const QString t = makeTitle(dir, mb);
        if (t.isEmpty()) {
            say(QStringLiteral("could not make a %1 MB title in %2").arg(mb).arg(options.dir));
            return {};
        }
        list.append(t);
    }
    return list;
}

void warm(const QString& file) {
    // Sending the output to /dev/null keeps a title of several gigabytes from being collected in
    // Run::output.
    runProgram(QStringLiteral("cat"), {file}, QStringLiteral("/dev/null"));
}

double median(QVector<double> values) {
    if (values.isEmpty())
        return 0.0;
    // The values arrive as a copy, so sorting leaves the caller's order by round alone. Sorted 1,
    // 2, 3, 4 gives 2.5, and 1, 2, 3 gives 2.
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double best(const QVector<double>& values) {
    return values.isEmpty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

QString seconds(double s) {
    return QString::number(s, 'f', 3) + QStringLiteral(" s");
}

QString mbPerSecond(qint64 bytes, double s) {
    return s > 0 ? QString::number(bytes / 1e6 / s, 'f', 0) + QStringLiteral(" MB/s")
                 : QStringLiteral("-");
}

QString mib(long kib) {
    return QString::number(kib / 1024.0, 'f', 1) + QStringLiteral(" MiB");
}

QString ratio(double r) {
    return QString::number(r, 'f', 2) + QStringLiteral("x");
}

QString memoryVerdict(long smallKiB, long largeKiB) {
    // With 20000 KiB at the small title the allowance is 4096 KiB, with 100000 KiB it is 10000. A
    // smaller peak at the large title gives a negative difference and counts as flat.
    return largeKiB - smallKiB <= std::max(4096L, smallKiB / 10) ? QStringLiteral("flat")
                                                                 : QStringLiteral("GROWS");
}

void say(const QString& line) {
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    // The flush makes progress lines appear before a long step even when standard output is a pipe
    // or a file.
    std::fflush(stdout);
}

QStringList titleSet(const QString& title, int count) {
    QStringList set;
    const QFileInfo info(title);
    for (int i = 0; i < count; ++i) {
        const QString copy = info.dir().filePath(QStringLiteral("%1-%2.m2ts")
                                                     .arg(info.completeBaseName())
                                                     .arg(i, 2, 10, QLatin1Char('0')));
        // Only sizes are compared, and a missing copy has size 0. The old copy is removed first
        // because QFile::copy does not overwrite.
        if (QFileInfo(copy).size() != info.size()) {
            QFile::remove(copy);
            if (!QFile::copy(title, copy))
                return {};
        }
        set << copy;
    }
    return set;
}

} // namespace bench
