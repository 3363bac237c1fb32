// The tsMuxeR probe-report parser on arbitrary report text. The controller reads
// a report only from a tsMuxeR run, so the build puts a fake tsMuxeR beside the
// target (fake_tsmuxer.c) that prints the canned report, error text and exit
// code of each input;
// the probe then runs exactly as it runs against the real program, through the
// process runner and its capture files. The title it fills goes on through the
// meta-file generator. The runner's own line splitting and error filters also
// get the text directly.

#include "fuzz_support.h"
#include "meta_check.h"

#include <bdforge/muxer/shellprocess.h>
#include <bdforge/muxer/tsmuxer.h>

#include <QDir>
#include <QFile>
#include <QRegExp>
#include <QTemporaryDir>

namespace {

const char* const kNames[] = {"film.ts",       "movie.m2ts",     "a b.mkv",   "cut, part 2.m2ts",
                              "say \"hi\".ts", "line\nbreak.ts", "00001.mpls"};
const char* const kLanguages[] = {"eng", "", "fre"};

QTemporaryDir* workDir() {
    static QTemporaryDir dir;
    return &dir;
}

void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate), path);
    FUZZ_CHECK(f.write(data) == data.size(), path);
}

// The runner's helpers that split console text into lines and pick out errors.
void splitDirectly(const QString& text) {
    ShellProcess runner(QStringLiteral("/bin/true"), QStringList(), ShellProcess::CatchBySignals);
    QStringList lines;
    runner.stringToList(text, lines);
    for (const QString& line : std::as_const(lines))
        FUZZ_CHECK(!line.isEmpty() && line == line.trimmed(), fuzz::visible(line));
    runner.parseError(text);
    for (const QString& line : std::as_const(runner.procStdError()))
        FUZZ_CHECK(line.startsWith(QLatin1String("ERR:")) ||
                       line.startsWith(QLatin1String("**ERROR:")),
                   fuzz::visible(line));
    QStringList any;
    MatchString(text, QRegExp(QStringLiteral("Stream (\\w+):")), any);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::application(argc, argv);
    FUZZ_CHECK(QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/tsMuxeR")),
               QStringLiteral("the fake tsMuxeR is built beside the target"));
    FUZZ_CHECK(workDir()->isValid(), QString());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Control values come from the end of the input, the report is the rest:
    // a seed is a canned report followed by its control bytes.
    FuzzedDataProvider in(data, size);
    const int exitPick = in.ConsumeIntegralInRange<int>(0, 7);
    const int exitCode = exitPick < 6 ? 0 : exitPick - 5;
    const bool subtitle = in.ConsumeBool();
    const int delay = in.ConsumeIntegral<int>();
    QString name = fuzz::takeChoiceOrText(in, kNames, 24);
    // The name stays inside the work folder, where the fake finds the report.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QChar(0), QLatin1Char('_'));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("film.ts");
    const QString language = fuzz::takeChoiceOrText(in, kLanguages, 6);
    const bool reportToStderr = in.ConsumeBool();
    const std::string report = in.ConsumeRemainingBytesAsString();
    const std::string errors = reportToStderr ? report : std::string();

    const QString dir = workDir()->path();
    writeFile(dir + QStringLiteral("/probe.report"), QByteArray::fromStdString(report));
    writeFile(dir + QStringLiteral("/probe.stderr"), QByteArray::fromStdString(errors));
    writeFile(dir + QStringLiteral("/probe.exit"), QByteArray::number(exitCode));
    const QString file = dir + QLatin1Char('/') + name;

    splitDirectly(QString::fromLocal8Bit(report.data(), static_cast<int>(report.size())));

    TSMuxer mux;
    mux.setTemporaryDir(dir);
    TitleObject* title = mux.addTitleObject();
    mux.setCurrentTitleObject(title);
    const int result =
        subtitle ? mux.addSubtitle(file, language, delay) : mux.addVideo(file, language);
    FUZZ_CHECK(result == exitCode, QStringLiteral("result %1, exit %2: %3")
                                       .arg(result)
                                       .arg(exitCode)
                                       .arg(mux.errorMesage().join(QStringLiteral(" | "))));
    if (result != 0) {
        FUZZ_CHECK(title->codecInfoCount() == 0, QString());
    } else {
        const QString source = mux.reportedFiles().isEmpty() ? file : mux.reportedFiles().first();
        for (int i = 0; i < title->codecInfoCount(); ++i) {
            const CodecInfo* info = title->codecInfo(i);
            FUZZ_CHECK(info->codecType() >= 1 && info->codecType() <= 3, info->displayName());
            FUZZ_CHECK(info->fileList() == QStringList{source},
                       fuzz::visible(info->fileList().join(QLatin1Char('|'))));
            if (!subtitle && info->codecType() == CODEC_TYPE_AUDIO)
                FUZZ_CHECK(!info->lang().isEmpty() || language.isEmpty(), QString());
        }
        if (subtitle && title->codecInfoCount() > 0) {
            FUZZ_CHECK(title->lastCodecInfo()->lang() == language, QString());
            FUZZ_CHECK(title->lastCodecInfo()->delay() == delay, QString());
        }
        fuzz::checkMetaText(*title, dir + QStringLiteral("/probe.meta"));
    }
    // The capture files are gone after every run.
    FUZZ_CHECK(!QFile::exists(dir + QStringLiteral("/__output.txt")) &&
                   !QFile::exists(dir + QStringLiteral("/__error.txt")),
               QString());
    mux.deleteTitleObject(title);
    return 0;
}
