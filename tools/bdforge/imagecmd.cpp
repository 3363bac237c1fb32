/*
 * Parses the image command line, loads a disc folder into a DiscImage and writes it out, turning
 * the outcome into an exit code. imageCommand has takeImageOptions strip the options, counts what
 * is left, sets up the image and passes it to writeImage. There prepare() comes before write(), so
 * that a refused tree is reported while nothing has been written.
 */
#include "imagecmd.h"

#include "progressprinter.h"

#include <QDir>
#include <QObject>

#include <cstdio>
#include <unistd.h>

namespace bdcli {

namespace {

enum { Ok = 0, Failed = 1, Usage = 2, Invalid = 3 };

const char* kImageUsage =
    "Usage: bdforge image DISCFOLDER IMAGE [--media bd25|bd50|bd66|bd100|none] [--pad]\n"
    "                     [--label TEXT]\n";

} // namespace

// Options are filled in as they are met, so a failure can leave some of them set, while args is
// replaced only on success. A repeated option keeps its last value, and unknown arguments stay in
// args, in order, for the caller to judge.
bool takeImageOptions(QStringList* args, bool allowImage, ImageOptions* options, QString* problem) {
    QStringList rest;
    for (int i = 0; i < args->size(); ++i) {
        const QString& a = args->at(i);
        const bool takesValue = a == QLatin1String("--media") || a == QLatin1String("--label") ||
                                (allowImage && a == QLatin1String("--image"));
        if (a == QLatin1String("--pad")) {
            options->pad = true;
            continue;
        }
        if (!takesValue) {
            rest << a;
            continue;
        }
        if (i + 1 >= args->size()) {
            *problem = QStringLiteral("%1 needs a value").arg(a);
            return false;
        }
        // Whatever follows is the value, even with leading dashes: "--label --pad" gives the label
        // "--pad" and no padding.
        const QString value = args->at(++i);
        if (a == QLatin1String("--media")) {
            if (!DiscImage::mediaFromName(value, &options->media)) {
                *problem = QStringLiteral("--media takes bd25, bd50, bd66, bd100 or none, not "
                                          "\"%1\"")
                               .arg(value);
                return false;
            }
        } else if (a == QLatin1String("--label")) {
            if (value.isEmpty()) {
                *problem = QStringLiteral("--label needs a non-empty value");
                return false;
            }
            options->label = value;
        } else {
            options->image = value;
        }
    }
    // Checked after the loop so that --pad may stand before --media.
    if (options->pad && options->media == DISC_MEDIA_NONE) {
        *problem = QStringLiteral("--pad needs --media with the size to pad to");
        return false;
    }
    *args = rest;
    return true;
}

int writeImage(DiscImage& image, const QString& path, QTextStream& out, QTextStream& err) {
    const int prepared = image.prepare();
    if (prepared != UDF_IMAGE_OK) {
        err << "bdforge: " << image.errorString() << "\n"
            << "bdforge: nothing was written\n";
        err.flush();
        return prepared == UDF_IMAGE_READ_FAILED ? Failed : Invalid;
    }
    out << "Writing the image " << QDir::toNativeSeparators(path) << " (" << image.imageSize()
        << " bytes, label \"" << image.volumeLabel() << "\")\n";
    // The progress printer is given stdout itself, so text still held in this stream's buffer
    // could otherwise come out after the progress.
    out.flush();

    ProgressPrinter progress(stdout, isatty(fileno(stdout)) != 0);
    // With progress as the context object the connection ends when it is destroyed on return, so
    // the captured reference is not used later although image lives on.
    QObject::connect(&image, &DiscImage::progress, &progress,
                     [&progress](qint64 done, qint64 total) {
                         // A total of 0 counts as complete, which avoids the division; 50 of 200
                         // bytes gives 25.0.
                         progress.show(total > 0 ? 100.0 * double(done) / double(total) : 100.0);
                     });
    const int result = image.write(path);
    progress.finish();
    if (result != UDF_IMAGE_OK) {
        err << "bdforge: " << image.errorString() << "\n";
        err.flush();
        return result == UDF_IMAGE_BAD_TREE || result == UDF_IMAGE_TOO_BIG ? Invalid : Failed;
    }
    out << "Image written to " << QDir::toNativeSeparators(path) << "\n";
    out.flush();
    return Ok;
}

int imageCommand(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    auto usage = [&](const QString& problem) {
        err << "bdforge: " << problem << "\n" << kImageUsage;
        err.flush();
        return int(Usage);
    };
    QStringList args = arguments;
    ImageOptions options;
    QString problem;
    if (!takeImageOptions(&args, false, &options, &problem))
        return usage(problem);
    // Options not taken above end up here, --image among them because allowImage is false.
    for (const QString& a : args) {
        if (a.startsWith(QLatin1String("--")))
            return usage(QStringLiteral("unexpected argument \"%1\"").arg(a));
    }
    if (args.size() != 2)
        return usage(QStringLiteral("image takes a disc folder and an image file"));

    DiscImage image;
    image.setMedia(options.media);
    image.setPadToMedia(options.pad);
    if (!options.label.isEmpty())
        image.setVolumeLabel(options.label);
    if (!image.addDiscFolder(args.at(0))) {
        err << "bdforge: " << image.errorString() << "\n";
        err.flush();
        return Invalid;
    }
    return writeImage(image, args.at(1), out, err);
}

} // namespace bdcli
