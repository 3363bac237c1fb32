// The `bdforge` command itself on a project, start-up, checks and all, against
// cp of the project's title files: `bdforge build` of one title (the largest
// --sizes value), `bdforge build` of 20 titles (copies of a title of the first
// --sizes value) and `bdforge check` of the 20-title project alone; and the
// CPU time (user + system) of `bdforge quick` of three phone videos (10 s of
// 1080p30 H.264 with AAC each) against the ffmpeg CLI making the same title
// streams with the library's filters and x264 settings, without and with the
// menu's 30-second background clip made from a picture.
//
//   cli_bench [--dir DIR] [--sizes MB,...] [--rounds N] [--reference BDFORGE]
//             [--no-quick]
//
// --reference runs another bdforge binary (say one built from an earlier
// commit) as a further contender in the same rounds. Every contender is timed
// from spawn to exit; the page cache holds the titles, the previous disc or
// copy is removed and dirty pages written back before each run.

#include "benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <functional>

namespace {

// Number of copies in the many-title project. titleSet pads its numbers to two digits, so the
// names run from -00 to -19.
const int kTitles = 20;

QString S(const char* text) {
    // Unlike QStringLiteral this accepts a pointer known only at run time, which the conditional
    // preset and kScale below need.
    return QString::fromLatin1(text);
}

// The result has the shape {"titles": [{"video": "/path/a.m2ts"}, ...]}. Paths are made absolute
// so that they do not depend on the directory the reader starts in. Returns false if the file
// cannot be opened or nothing is written.
bool writeProject(const QString& path, const QStringList& titles) {
    QJsonArray list;
    for (const QString& t : titles)
        list.append(QJsonObject{{S("video"), QFileInfo(t).absoluteFilePath()}});
    QFile f(path);
    return f.open(QIODevice::WriteOnly) &&
           f.write(QJsonDocument(QJsonObject{{S("titles"), list}}).toJson()) > 0;
}

// One line of a comparison. run is called once per round and must be repeatable after a clean.
// times gains one entry per round: wall time when filled by compare, CPU time when filled by
// compareCpu.
struct Contender {
    QString name;
    std::function<bench::Run()> run;
    QVector<double> times;
};

// Runs the contenders in turns, `rounds` times, and prints each against the first.
bool compare(const QString& title, QVector<Contender>& contenders, int rounds,
             const std::function<void()>& clean) {
    bench::say(title);
    for (int r = 0; r < rounds; ++r) {
        for (int turn = 0; turn < contenders.size(); ++turn) {
            // The starting place moves by one each round: three contenders run as 0 1 2, then 1 2
            // 0, then 2 0 1. No contender is tied to one position, so an effect of the run before
            // it is spread over them.
            Contender& c = contenders[(turn + r) % contenders.size()];
            // Cleaning happens outside the measured time, since the clock starts inside
            // runProgram.
            clean();
            const bench::Run run = c.run();
            // One failed run ends the whole comparison without printing figures, as the contenders
            // would no longer have matching rounds.
            if (!run.ok) {
                bench::say(QStringLiteral("%1 failed: %2")
                               .arg(c.name, QString::fromLocal8Bit(run.errors.trimmed())));
                clean();
                return false;
            }
            c.times.append(run.seconds);
        }
    }
    clean();
    // The first contender is the base of the ratios, so callers must pass a list that is not empty
    // and put the yardstick at its head.
    const Contender& base = contenders.first();
    for (const Contender& c : contenders) {
        QString line = QStringLiteral("%1: best %2 median %3")
                           .arg(c.name, bench::seconds(bench::best(c.times)),
                                bench::seconds(bench::median(c.times)));
        // The base is recognised by its address, which works because both names refer to elements
        // of the same vector.
        if (&c != &base) {
            // Each round's run against the base's of the same round, which a
            // machine whose speed drifts between rounds disturbs less.
            QVector<double> ratios;
            QVector<double> extra;
            // Entry r of both lists belongs to the same round. If cp takes 2.0 s and 4.0 s and the
            // build 2.2 s and 4.4 s, both ratios are 1.1 although the machine slowed down, and the
            // extra times 0.2 s and 0.4 s have a median of 0.3 s.
            for (int r = 0; r < c.times.size() && r < base.times.size(); ++r) {
                ratios.append(c.times[r] / base.times[r]);
                extra.append(c.times[r] - base.times[r]);
            }
            line +=
                QStringLiteral(" | ratio to %1 best %2 median %3; round by round %4, %5 more")
                    .arg(base.name, bench::ratio(bench::best(c.times) / bench::best(base.times)),
                         bench::ratio(bench::median(c.times) / bench::median(base.times)),
                         bench::ratio(bench::median(ratios)), bench::seconds(bench::median(extra)));
        }
        bench::say(line);
    }
    return true;
}

// The ffmpeg CLI's side of a quick disc: each title converted as the library
// converts 1080p30 (1920x1080 29.97, progressive frames coded as interlaced,
// AC-3 448 kb/s), and the menu clip from a picture looped for 30 s.
QStringList x264Params(int keyint, bool still) {
    // Encoder options for both the titles and the menu clip, to be placed between an input and its
    // output. still selects the faster preset and adds the still image tuning. x264 separates its
    // parameters by colons, so that addition brings its own leading colon, and an empty string
    // leaves the list well formed.
    return {S("-c:v"),
            S("libx264"),
            S("-preset"),
            S(still ? "veryfast" : "medium"),
            S("-profile:v"),
            S("high"),
            S("-level"),
            S("4.1"),
            S("-color_primaries"),
            S("bt709"),
            S("-color_trc"),
            S("bt709"),
            S("-colorspace"),
            S("bt709"),
            S("-x264-params"),
            QStringLiteral("bluray-compat=1:aud=1:nal-hrd=vbr:slices=4:force-cfr=1:ref=4:"
                           "keyint=%1:min-keyint=1:vbv-maxrate=40000:vbv-bufsize=30000:crf=20:"
                           "tff=1:pic-struct=1%2")
                .arg(keyint)
                .arg(still ? S(":tune=stillimage") : QString())};
}

// Common head of both filter chains, so that titles and menu clip are scaled and coloured alike.
// It ends without a comma, and the users append their own tail starting with one.
const char* const kScale = "scale=1920:1080:flags=bicubic:out_color_matrix=bt709:out_range=tv,"
                           "format=yuv420p,setsar=1,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:black";

QStringList ffmpegTitle(const QString& video, const QString& out) {
    // The maps take the first video and the first audio stream, so an input lacking either makes
    // ffmpeg fail. The fps filter turns 30 frames a second into 29.97, and a keyint of 30 then
    // allows at most about one second between keyframes. In the audio chain, first_pts=0 makes the
    // sound start at time zero, padding or trimming as needed.
    return QStringList{S("-v"),
                       S("error"),
                       S("-y"),
                       S("-i"),
                       video,
                       S("-map"),
                       S("0:v:0"),
                       S("-map"),
                       S("0:a:0"),
                       S("-vf"),
                       S(kScale) + S(",fps=30000/1001,format=yuv420p")} +
           x264Params(30, false) +
           QStringList{S("-c:a"),
                       S("ac3"),
                       S("-b:a"),
                       S("448k"),
                       S("-af"),
                       S("aresample=48000:async=1:first_pts=0,aformat=sample_fmts=fltp:"
                         "sample_rates=48000:channel_layouts=stereo"),
                       S("-f"),
                       S("mpegts"),
                       S("-mpegts_m2ts_mode"),
                       S("1"),
                       out};
}

QStringList ffmpegMenu(const QString& picture, const QString& out) {
    // -loop and -framerate stand before -i because they describe how the picture is read. -t
    // stands after it and limits the output; without it the looped picture would give an endless
    // stream. 30 s at 29.97 frames a second are about 899 frames, and there is no audio.
    return QStringList{S("-v"),
                       S("error"),
                       S("-y"),
                       S("-loop"),
                       S("1"),
                       S("-framerate"),
                       S("30000/1001"),
                       S("-i"),
                       picture,
                       S("-t"),
                       S("30"),
                       S("-vf"),
                       S(kScale) + S(",format=yuv420p")} +
           x264Params(30, true) +
           QStringList{S("-f"), S("mpegts"), S("-mpegts_m2ts_mode"), S("1"), out};
}

// Three phone videos and a menu picture, made once with the ffmpeg CLI.
QStringList phoneVideos(const QDir& dir, const QString& ffmpeg, QString* picture) {
    QStringList videos;
    for (int i = 1; i <= 3; ++i) {
        const QString video = dir.filePath(QStringLiteral("cli-bench-phone%1.mp4").arg(i));
        // An existing file is reused as it is, so after a change to the settings below the old
        // files have to be deleted by hand.
        if (!QFileInfo::exists(video)) {
            bench::say(QStringLiteral("making %1 with ffmpeg...").arg(video));
            // The three clips differ only in their tone: 300, 600 and 900 Hz. At 30 frames a
            // second, -g 60 puts keyframes at most two seconds apart.
            const bench::Run r = bench::runProgram(
                ffmpeg, {S("-v"),
                         S("error"),
                         S("-y"),
                         S("-f"),
                         S("lavfi"),
                         S("-i"),
                         S("testsrc2=size=1920x1080:rate=30"),
                         S("-f"),
                         S("lavfi"),
                         S("-i"),
                         QStringLiteral("sine=frequency=%1:sample_rate=48000").arg(300 * i),
                         S("-t"),
                         S("10"),
                         S("-c:v"),
                         S("libx264"),
                         S("-preset"),
                         S("veryfast"),
                         S("-pix_fmt"),
                         S("yuv420p"),
                         S("-g"),
                         S("60"),
                         S("-b:v"),
                         S("12M"),
                         S("-c:a"),
                         S("aac"),
                         S("-b:a"),
                         S("128k"),
                         S("-ac"),
                         S("2"),
                         S("-movflags"),
                         S("+faststart"),
                         video});
            if (!r.ok)
                return {};
        }
        videos << video;
    }
    *picture = dir.filePath(S("cli-bench-menu.png"));
    // ffmpeg runs only if the picture is absent, because && skips its right side otherwise. A
    // failure here also returns an empty list, so the caller has one test for videos and picture
    // together.
    if (!QFileInfo::exists(*picture) &&
        !bench::runProgram(ffmpeg,
                           {S("-v"), S("error"), S("-y"), S("-f"), S("lavfi"), S("-i"),
                            S("gradients=s=1920x1080:seed=7"), S("-frames:v"), S("1"), *picture})
             .ok)
        return {};
    return videos;
}

// CPU time of the contenders in turns, each the sum of its programs' user and
// system time, printed against the first.
bool compareCpu(const QString& title, QVector<Contender>& contenders, int rounds,
                const std::function<void()>& clean) {
    bench::say(title);
    // walls runs parallel to contenders: walls[k] holds the wall times of contenders[k], whose own
    // times field takes the CPU times here. That is why the loops work with an index and not a
    // reference alone.
    QVector<QVector<double>> walls(contenders.size());
    for (int r = 0; r < rounds; ++r) {
        for (int turn = 0; turn < contenders.size(); ++turn) {
            // The same rotation as in compare, with two contenders running as 0 1 and then 1 0.
            const int k = (turn + r) % contenders.size();
            clean();
            const bench::Run run = contenders[k].run();
            if (!run.ok) {
                bench::say(
                    QStringLiteral("%1 failed: %2")
                        .arg(contenders[k].name, QString::fromLocal8Bit(run.errors.trimmed())));
                clean();
                return false;
            }
            // A parallel encoder can use several CPU seconds per second of wall time, so the CPU
            // figure can exceed the wall figure beside it.
            contenders[k].times.append(run.cpuSeconds);
            walls[k].append(run.seconds);
        }
    }
    clean();
    const Contender& base = contenders.first();
    for (int k = 0; k < contenders.size(); ++k) {
        const Contender& c = contenders[k];
        QString line = QStringLiteral("%1: CPU best %2 median %3 (wall median %4)")
                           .arg(c.name, bench::seconds(bench::best(c.times)),
                                bench::seconds(bench::median(c.times)),
                                bench::seconds(bench::median(walls[k])));
        if (k > 0)
            line +=
                QStringLiteral(" | CPU ratio to %1 best %2 median %3")
                    .arg(base.name, bench::ratio(bench::best(c.times) / bench::best(base.times)),
                         bench::ratio(bench::median(c.times) / bench::median(base.times)));
        bench::say(line);
    }
    return true;
}

} // namespace

// Prepares titles, projects and cleaning steps, then runs the comparisons one after another.
// Returns 2 for bad arguments and 1 when preparation or a comparison fails. A failed comparison
// does not stop the ones after it.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    QString reference;
    // The two options known only to this program are taken out before parseOptions, which rejects
    // anything it does not know. From "cli_bench --reference old --rounds 3" it gets "cli_bench
    // --rounds 3". A --reference without a value stays in the list and so leads to the usage text.
    const int at = args.indexOf(S("--reference"));
    if (at > 0 && at + 1 < args.size()) {
        // An absolute path contains a slash, so the spawn uses exactly this file and does not
        // search PATH.
        reference = QFileInfo(args[at + 1]).absoluteFilePath();
        args.erase(args.begin() + at, args.begin() + at + 2);
    }
    // removeAll both strips the option and returns how often it occurred, so quick remains true
    // only when it was absent.
    const bool quick = args.removeAll(S("--no-quick")) == 0;
    bench::Options options;
    // Set before parsing so that --sizes can still replace them. The first size is used for the 20
    // copies and the last for the single title.
    options.sizes = {100, 2200};
    if (!bench::parseOptions(args, "cli_bench", options))
        return 2;
    const QString bdforge = QCoreApplication::applicationDirPath() + S("/bdforge");
    if (!QFileInfo(bdforge).isExecutable()) {
        bench::say(QStringLiteral("no bdforge beside the benchmark (%1)").arg(bdforge));
        return 1;
    }
    const QStringList sources = bench::titles(options);
    if (sources.isEmpty())
        return 1;
    // With --input or a single size, both names refer to the same file.
    const QString small = sources.first();
    const QString large = sources.last();
    // The copies lie beside the small title and need 20 times its size, about 2 GB at the default
    // 100 MB.
    const QStringList twenty = bench::titleSet(small, kTitles);
    if (twenty.isEmpty())
        return 1;
    // Projects, discs and copies go into the directory of the small title, which with --input is
    // the directory of the user's file.
    const QDir dir(QFileInfo(small).absolutePath());
    const QString oneProject = dir.filePath(S("cli-bench-one.json"));
    const QString manyProject = dir.filePath(S("cli-bench-20.json"));
    if (!writeProject(oneProject, {large}) || !writeProject(manyProject, twenty))
        return 1;
    const QString disc = dir.filePath(S("cli-bench.disc"));
    const QString copies = dir.filePath(S("cli-bench.copies"));
    // Either contender may have run last, so both outputs are removed. settle comes last so that
    // the effects of the deletion are also written back before the next clock starts.
    auto clean = [&] {
        QDir(disc).removeRecursively();
        QDir(copies).removeRecursively();
        bench::settle();
    };
    auto cp = [&](const QStringList& files) {
        // The returned function runs long after this call has ended, so it must hold its own copy
        // of files. It creates the directory again because clean removed it, and cp needs an
        // existing directory to take several files. mkpath runs before the timed part.
        return [files, copies] {
            QDir().mkpath(copies);
            return bench::runProgram(S("cp"), QStringList(files) << copies);
        };
    };
    auto program = [&](const QString& binary, const QStringList& arguments) {
        // Captured by value for the same reason: the arguments are often temporaries in the
        // contender lists below.
        return [binary, arguments] { return bench::runProgram(binary, arguments); };
    };
    // The files are read once, ahead of the comparisons. At the default sizes they come to at
    // least 4.2 GB, which the page cache has to hold for the runs to be warm.
    bench::warm(large);
    for (const QString& t : twenty)
        bench::warm(t);

    bool ok = true;
    {
        // cp stands first and is therefore the base. All builds write to the same disc path, which
        // works because clean empties it between runs.
        QVector<Contender> c{
            {S("cp"), cp({large}), {}},
            {S("bdforge build"), program(bdforge, {S("build"), oneProject, disc}), {}}};
        if (!reference.isEmpty())
            c.append(
                {S("reference build"), program(reference, {S("build"), oneProject, disc}), {}});
        ok = compare(QStringLiteral("== cli: bdforge build of one title of %1 MB against cp of it "
                                    "(target ratio <= 1.05x)")
                         .arg(QFileInfo(large).size() / 1e6, 0, 'f', 0),
                     c, options.rounds, clean) &&
             ok;
    }
    {
        QVector<Contender> c{
            {S("cp"), cp(twenty), {}},
            {S("bdforge build"), program(bdforge, {S("build"), manyProject, disc}), {}},
            {S("bdforge check"), program(bdforge, {S("check"), manyProject}), {}}};
        // With a reference there are five contenders, and each is still compared with cp, not with
        // its counterpart.
        if (!reference.isEmpty()) {
            c.append(
                {S("reference build"), program(reference, {S("build"), manyProject, disc}), {}});
            c.append({S("reference check"), program(reference, {S("check"), manyProject}), {}});
        }
        // compare stands to the left of && so that it runs even when an earlier comparison failed;
        // the other way round it would be skipped. The first arg call fills both places marked %1,
        // so kTitles is passed once.
        ok = compare(QStringLiteral("== cli: bdforge build of %1 titles of %2 MB against cp of the "
                                    "%1 files (target ratio <= 1.30x); check alone beside them")
                         .arg(kTitles)
                         .arg(QFileInfo(small).size() / 1e6, 0, 'f', 0),
                     c, options.rounds, clean) &&
             ok;
    }
    if (quick) {
        const QString ffmpeg = QStandardPaths::findExecutable(S("ffmpeg"));
        QString picture;
        // A missing ffmpeg and a failed phoneVideos both end as an empty list. picture is set only
        // when the videos succeeded, so it must not be used before the test below.
        const QStringList videos =
            ffmpeg.isEmpty() ? QStringList() : phoneVideos(dir, ffmpeg, &picture);
        if (videos.isEmpty()) {
            bench::say(S("quick: the phone videos cannot be made (ffmpeg)"));
            return 1;
        }
        const QString work = dir.filePath(S("cli-bench.quick"));
        // Unlike clean, this creates the directory anew, because ffmpeg does not make missing
        // directories for its output.
        auto cleanQuick = [&] {
            QDir(work).removeRecursively();
            QDir().mkpath(work);
            bench::settle();
        };
        // Programs one after another; the figures are their sums.
        auto sequence = [](const QVector<QPair<QString, QStringList>>& programs) {
            return [programs] {
                bench::Run total;
                // A Run starts with ok false, so it has to be set to true before the results are
                // combined. The sequence stops at the first failure, and the error text gathered
                // so far lets compareCpu report it.
                total.ok = true;
                for (const auto& p : programs) {
                    const bench::Run r = bench::runProgram(p.first, p.second);
                    total.seconds += r.seconds;
                    total.cpuSeconds += r.cpuSeconds;
                    total.errors += r.errors;
                    total.ok = total.ok && r.ok;
                    if (!r.ok)
                        break;
                }
                return total;
            };
        };
        // One ffmpeg command per video, writing t0.m2ts, t1.m2ts and so on, run one after another.
        QVector<QPair<QString, QStringList>> titles;
        for (int i = 0; i < videos.size(); ++i)
            titles.append({ffmpeg, ffmpegTitle(videos[i], QDir(work).filePath(
                                                              QStringLiteral("t%1.m2ts").arg(i)))});
        // A copy, so the menu clip appended next does not become part of the first contender.
        QVector<QPair<QString, QStringList>> withMenu = titles;
        withMenu.append({ffmpeg, ffmpegMenu(picture, QDir(work).filePath(S("menu.m2ts")))});
        // The destination disc comes before the videos on the command line.
        const QStringList quickArgs =
            QStringList{S("quick"), QDir(work).filePath(S("disc"))} + videos;
        // Ratios refer to the titles without the menu clip. The third contender shows on the same
        // scale what making that clip adds.
        QVector<Contender> c{{S("ffmpeg titles"), sequence(titles), {}},
                             {S("bdforge quick"), program(bdforge, quickArgs), {}},
                             {S("ffmpeg titles + menu clip"), sequence(withMenu), {}}};
        if (!reference.isEmpty())
            c.append({S("reference quick"), program(reference, quickArgs), {}});
        // At most three rounds are run here, since every run encodes video: the default of 5
        // becomes 3, while --rounds 2 stays 2.
        ok = compareCpu(S("== cli: CPU time of bdforge quick of three 10-second 1080p30 phone "
                          "videos against the ffmpeg CLI converting them alike (target ratio "
                          "<= 1.10x), and with the menu clip from a picture"),
                        c, std::min(options.rounds, 3), cleanQuick) &&
             ok;
        // Only the scratch directory goes. The titles, their copies, the phone videos and the
        // picture stay for the next run.
        QDir(work).removeRecursively();
    }
    return ok ? 0 : 1;
}
