// The `bdforge` command itself on a project, start-up, checks and all, against
// cp of the project's title files: `bdforge build` of one title (the largest
// --sizes value), `bdforge build` of 20 titles (copies of a title of the first
// --sizes value) and `bdforge check` of the 20-title project alone.
//
//   cli_bench [--dir DIR] [--sizes MB,...] [--rounds N] [--reference BDFORGE]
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

#include <functional>

namespace {

const int kTitles = 20;

QString S(const char* text) {
    return QString::fromLatin1(text);
}

bool writeProject(const QString& path, const QStringList& titles) {
    QJsonArray list;
    for (const QString& t : titles)
        list.append(QJsonObject{{S("video"), QFileInfo(t).absoluteFilePath()}});
    QFile f(path);
    return f.open(QIODevice::WriteOnly) &&
           f.write(QJsonDocument(QJsonObject{{S("titles"), list}}).toJson()) > 0;
}

QStringList titleSet(const QString& title) {
    QStringList set;
    const QFileInfo info(title);
    for (int i = 0; i < kTitles; ++i) {
        const QString copy = info.dir().filePath(QStringLiteral("%1-%2.m2ts")
                                                     .arg(info.completeBaseName())
                                                     .arg(i, 2, 10, QLatin1Char('0')));
        if (QFileInfo(copy).size() != info.size()) {
            QFile::remove(copy);
            if (!QFile::copy(title, copy))
                return {};
        }
        set << copy;
    }
    return set;
}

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
            Contender& c = contenders[(turn + r) % contenders.size()];
            clean();
            const bench::Run run = c.run();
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
    const Contender& base = contenders.first();
    for (const Contender& c : contenders) {
        QString line = QStringLiteral("%1: best %2 median %3")
                           .arg(c.name, bench::seconds(bench::best(c.times)),
                                bench::seconds(bench::median(c.times)));
        if (&c != &base)
            line +=
                QStringLiteral(" | ratio to %1 best %2 median %3")
                    .arg(base.name, bench::ratio(bench::best(c.times) / bench::best(base.times)),
                         bench::ratio(bench::median(c.times) / bench::median(base.times)));
        bench::say(line);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    QString reference;
    const int at = args.indexOf(S("--reference"));
    if (at > 0 && at + 1 < args.size()) {
        reference = QFileInfo(args[at + 1]).absoluteFilePath();
        args.erase(args.begin() + at, args.begin() + at + 2);
    }
    bench::Options options;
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
    const QString small = sources.first();
    const QString large = sources.last();
    const QStringList twenty = titleSet(small);
    if (twenty.isEmpty())
        return 1;
    const QDir dir(QFileInfo(small).absolutePath());
    const QString oneProject = dir.filePath(S("cli-bench-one.json"));
    const QString manyProject = dir.filePath(S("cli-bench-20.json"));
    if (!writeProject(oneProject, {large}) || !writeProject(manyProject, twenty))
        return 1;
    const QString disc = dir.filePath(S("cli-bench.disc"));
    const QString copies = dir.filePath(S("cli-bench.copies"));
    auto clean = [&] {
        QDir(disc).removeRecursively();
        QDir(copies).removeRecursively();
        bench::settle();
    };
    auto cp = [&](const QStringList& files) {
        return [files, copies] {
            QDir().mkpath(copies);
            return bench::runProgram(S("cp"), QStringList(files) << copies);
        };
    };
    auto program = [&](const QString& binary, const QStringList& arguments) {
        return [binary, arguments] { return bench::runProgram(binary, arguments); };
    };
    bench::warm(large);
    for (const QString& t : twenty)
        bench::warm(t);

    bool ok = true;
    {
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
        if (!reference.isEmpty()) {
            c.append(
                {S("reference build"), program(reference, {S("build"), manyProject, disc}), {}});
            c.append({S("reference check"), program(reference, {S("check"), manyProject}), {}});
        }
        ok = compare(QStringLiteral("== cli: bdforge build of %1 titles of %2 MB against cp of the "
                                    "%1 files (target ratio <= 1.30x); check alone beside them")
                         .arg(kTitles)
                         .arg(QFileInfo(small).size() / 1e6, 0, 'f', 0),
                     c, options.rounds, clean) &&
             ok;
    }
    return ok ? 0 : 1;
}
