// Clip-information maker against a plain sequential read of the same title.
//
//   clpi_bench [--dir DIR] [--sizes MB,MB,...] [--rounds N] [--input FILE]
//
// Without --input it builds titles of the given sizes (default 200 and 2100 MB)
// in DIR from a generated 1080p H.264 + AC-3 clip repeated end to end, reads each
// once to put it in the page cache, then times, side by side and N times over,
// `cat FILE > /dev/null` and create_clpi_file in a child process. It prints the
// median times, their ratio and the child's peak resident memory.

#include <bdforge/clpimaker/mkclpi.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Used for the parent's messages, each ended with Qt::endl so that it appears before the next long
// step starts. The child's reply goes through printf instead.
QTextStream out(stdout);

// An even count takes the upper of the middle two: 1, 2, 3, 10 gives 3. No values give 0.
double median(QVector<double> v) {
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0.0 : v[v.size() / 2];
}

// Child mode: one create_clpi_file, then its time and this process's peak memory.
int scanOnce(const QString& m2ts, const QString& clpi) {
    ClpiFile maker(nullptr, nullptr, 100);
    QElapsedTimer t;
    // Timing starts after the process and the object exist, so only the call itself is counted.
    t.start();
    const int result = maker.create_clpi_file(m2ts, clpi);
    const double ms = t.nsecsElapsed() / 1e6;
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // This line is the reply that measure splits at spaces: result, milliseconds, peak memory (KiB
    // on Linux). Its format and order must match the indices used there.
    std::printf("%d %.3f %ld\n", result, ms, usage.ru_maxrss);
    if (result != 0)
        std::fprintf(stderr, "%s\n", maker.error_string().toLocal8Bit().constData());
    // A nonzero status makes run return false in the parent, which then does not look at the
    // reply.
    return result == 0 ? 0 : 1;
}

// Runs a program to its end and returns true only for a normal exit with status 0. Without an
// output pointer the child's standard output is discarded and its error text passes through to
// ours.
bool run(const QString& program, const QStringList& args, QByteArray* output = nullptr) {
    QProcess p;
    if (!output)
        p.setStandardOutputFile(QProcess::nullDevice());
    // Separate channels keep error text out of the bytes the caller will parse.
    p.setProcessChannelMode(output ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
    p.start(program, args);
    // -1 waits without a time limit, since a large title can take longer than the default timeout.
    // A program that never started fails here as well.
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    if (output)
        *output = p.readAllStandardOutput();
    // Reached only on success, so a failed run leaves the caller's output untouched.
    return true;
}

QString makeSeed(const QDir& dir) {
    const QString seed = dir.filePath(QStringLiteral("seed-1080p.m2ts"));
    if (QFileInfo(seed).size() > 0)
        return seed;
    out << "making the seed clip with ffmpeg..." << Qt::endl;
    QStringList args;
    args << "-nostdin"
         << "-y"
         << "-loglevel"
         << "error";
    args << "-f"
         << "lavfi"
         << "-i"
         << "testsrc2=size=1920x1080:rate=24000/1001";
    // Both generated inputs are endless; -t comes after them, so it applies to the output and ends
    // it at 20 seconds.
    args << "-f"
         << "lavfi"
         << "-i"
         << "sine=sample_rate=48000"
         << "-t"
         << "20";
    // noise keeps the picture as costly to code as camera footage
    args << "-vf"
         << "noise=alls=12:allf=t"
         << "-c:v"
         << "libx264"
         << "-preset"
         << "ultrafast";
    args << "-b:v"
         << "30M"
         << "-maxrate"
         << "30M"
         << "-bufsize"
         << "30M";
    args << "-force_key_frames"
         << "expr:gte(t,n_forced*1)";
    // At about 24 frames a second the clip has some 480 frames, fewer than keyint, and scene-cut
    // detection is off, so key frames follow the one-second rule above.
    args << "-x264-params"
         << "keyint=600:min-keyint=1:scenecut=0";
    // The sine source has one channel; -ac 6 spreads it to the six that the AC-3 track carries.
    args << "-c:a"
         << "ac3"
         << "-b:a"
         << "448k"
         << "-ac"
         << "6";
    // The m2ts mode puts a 4-byte header before each 188-byte transport packet, giving 192-byte
    // packets.
    args << "-f"
         << "mpegts"
         << "-mpegts_m2ts_mode"
         << "1"
         << "-mpegts_pmt_start_pid"
         << "0x100";
    // The first number is the output stream index, the second its PID: video is stream 0 and audio
    // stream 1. The output path has to close the list.
    args << "-streamid"
         << "0:0x1011"
         << "-streamid"
         << "1:0x1100" << seed;
    if (!run(QStringLiteral("ffmpeg"), args))
        return QString();
    return seed;
}

// The seed repeated until the title has at least `mb` megabytes.
QString makeTitle(const QDir& dir, const QString& seed, int mb) {
    const QString title = dir.filePath(QStringLiteral("title-%1MB.m2ts").arg(mb));
    const qint64 want = qint64(mb) * 1000 * 1000;
    if (QFileInfo(title).size() >= want)
        return title;
    // WriteOnly truncates, so a title that was too short is built again from the start.
    QFile in(seed), o(title);
    if (!in.open(QIODevice::ReadOnly) || !o.open(QIODevice::WriteOnly))
        return QString();
    const QByteArray data = in.readAll();
    // Appends whole copies, so the title may pass the wanted size: a 75 MB seed and 200 MB wanted
    // give three copies, 225 MB. Being plain bytes, the timestamps start over at each join. The
    // seed must not be empty, or the size would never grow.
    while (o.size() < want)
        if (o.write(data) != data.size())
            return QString();
    return title;
}

void measure(const QString& file, int rounds) {
    const QString app = QCoreApplication::applicationFilePath();
    const QString clpi = file + QStringLiteral(".bench.clpi");
    const qint64 size = QFileInfo(file).size();
    run(QStringLiteral("cat"), {file}); // into the page cache
    QVector<double> cat, scan;
    long rss = 0;
    // The two contenders alternate within a round, so a slow spell of the machine tends to touch
    // both.
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        if (!run(QStringLiteral("cat"), {file})) {
            out << "cat failed" << Qt::endl;
            return;
        }
        // This time includes starting and reaping cat, while the scan's time is taken inside its
        // child.
        cat.append(t.nsecsElapsed() / 1e6);
        QByteArray reply;
        if (!run(app, {QStringLiteral("--scan"), file, clpi}, &reply)) {
            out << "create_clpi_file failed" << Qt::endl;
            return;
        }
        // A reply of "0 812.345 51200" gives 812.345 ms and 51200 KiB. value() turns a missing
        // field into an empty one, which converts to 0.
        const QList<QByteArray> f = reply.trimmed().split(' ');
        scan.append(f.value(1).toDouble());
        // Keeps the highest peak of all rounds, not a median.
        rss = std::max(rss, f.value(2).toLong());
    }
    QFile::remove(clpi);
    const double c = median(cat), s = median(scan);
    // A 2100 MB title scanned in 3000 ms prints as 700 MB/s. The target appears from 2000000000
    // bytes up, so the default 2100 MB title shows it and the 200 MB one does not; it is printed,
    // not enforced.
    out << QFileInfo(file).fileName() << ": " << QString::number(size / 1e6, 'f', 0) << " MB"
        << "  cat " << QString::number(c, 'f', 0) << " ms"
        << "  create_clpi_file " << QString::number(s, 'f', 0) << " ms"
        << "  ratio " << QString::number(s / c, 'f', 2)
        << (size >= 2000000000 ? " (target <= 1.50)" : " (fixed costs dominate)") << "  scan "
        << QString::number(size / 1e6 / (s / 1000), 'f', 0) << " MB/s"
        << "  peak RSS " << QString::number(rss / 1024.0, 'f', 1) << " MiB" << Qt::endl;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    // Tested before the options, because measure starts this same program with --scan, a title and
    // an output path. A process of its own for each scan keeps the peak memory of one from
    // counting towards the next.
    if (args.value(1) == QLatin1String("--scan") && args.size() == 4)
        return scanOnce(args[2], args[3]);

    QString dir = QDir::current().filePath(QStringLiteral("clpi-bench-data"));
    QString input;
    QList<int> sizes = {200, 2100};
    int rounds = 5;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--dir") && i + 1 < args.size()) {
            dir = args[++i];
        } else if (args[i] == QLatin1String("--input") && i + 1 < args.size()) {
            input = args[++i];
        } else if (args[i] == QLatin1String("--rounds") && i + 1 < args.size()) {
            // A value that is not a number converts to 0 and becomes one round.
            rounds = std::max(1, args[++i].toInt());
        } else if (args[i] == QLatin1String("--sizes") && i + 1 < args.size()) {
            sizes.clear();
            for (const QString& mb : args[++i].split(QLatin1Char(',')))
                sizes.append(mb.toInt());
        } else {
            out << "usage: clpi_bench [--dir DIR] [--sizes MB,...] [--rounds N] [--input FILE]"
                << Qt::endl;
            return 2;
        }
    }
    // A title given by the user needs neither the data directory nor ffmpeg, so both are skipped.
    if (!input.isEmpty()) {
        measure(input, rounds);
        return 0;
    }
    QDir d;
    d.mkpath(dir);
    d.setPath(dir);
    const QString seed = makeSeed(d);
    if (seed.isEmpty()) {
        out << "ffmpeg could not make the seed clip" << Qt::endl;
        return 1;
    }
    // Titles are made and measured one at a time, so figures for the smaller one appear before a
    // larger one is written.
    for (int mb : sizes) {
        const QString title = makeTitle(d, seed, mb);
        if (title.isEmpty()) {
            out << "could not write a " << mb << " MB title in " << dir << Qt::endl;
            return 1;
        }
        measure(title, rounds);
    }
    return 0;
}
