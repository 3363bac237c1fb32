// A host with a function of its own named like one of the library's. The library
// keeps calling its own: the disc it builds has the library's file names. The host
// also names the tsMuxeR program to run.
//   symbols CLIP.m2ts DESTINATION TSMUXER
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/util/textutil.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

// Not the library's: the host's own numbering, which must not reach the disc.
QString BuildBDFileName(int number) {
    return QStringLiteral("host%1").arg(number);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    const QString clip = QString::fromLocal8Bit(argv[1]);
    const QString destination = QString::fromLocal8Bit(argv[2]);
    setTsMuxerProgram(QString::fromLocal8Bit(argv[3]));
    if (tsMuxerProgram() != QDir::toNativeSeparators(QString::fromLocal8Bit(argv[3])))
        return 3;
    // The host's own calls reach its own function.
    if (BuildBDFileName(7) != QLatin1String("host7"))
        return 4;

    CBDMixInfo job;
    job.addVideo(clip);
    QVector<QStringList> subtitles;
    const int rc = job.createBDMovie(destination, subtitles);
    if (rc != 0) {
        std::fprintf(stderr, "build: %d %s\n", rc, qPrintable(job.errorMessage()));
        return 5;
    }
    const QDir bdmv(destination + QStringLiteral("/BDMV"));
    for (const char* name : {"STREAM/00000.m2ts", "CLIPINF/00000.clpi", "PLAYLIST/00000.mpls"}) {
        if (!QFileInfo(bdmv.filePath(QString::fromLatin1(name))).isFile()) {
            std::fprintf(stderr, "missing BDMV/%s: %s\n", name,
                         qPrintable(QDir(bdmv.filePath(QStringLiteral("STREAM")))
                                        .entryList(QDir::Files)
                                        .join(QLatin1Char(' '))));
            return 6;
        }
    }
    std::puts("symbols ok");
    return 0;
}
