/*
 * Turns a burn request from the command line into one run of DiscBurner and maps its outcome to
 * text and an exit code. burnCommand has takeBurnOptions pull the known options out of a copy of
 * the arguments, rejects what is left unless it is a single image name, and hands over to
 * burnImage. burnImage sets up the burner, connects its progress to a printer, and runs it while
 * signals are turned into a cancel. Failures are reported on err, the summary of a success on out.
 */
#include "burncmd.h"

#include "progressprinter.h"
#include "stopsignals.h"

#include <bdforge/burn/discburner.h>

#include <QDir>
#include <QObject>

#include <cstdio>
#include <unistd.h>

namespace bdcli {

const char* const kBurnUsage =
    "Usage: bdforge burn IMAGE [--device DEV] [--speed N] [--dry-run]\n"
    "  Writes a disc image (as bdforge image or build --image make it) to a blank BD-R or\n"
    "  BD-RE with xorriso, then reads the disc back and compares it with the image.\n"
    "  --device names the drive (default: the first one xorriso finds) or a plain file\n"
    "  that stands in for one (a new or empty file; it ends up holding the image).\n"
    "  --speed N writes at N times the Blu-ray base speed (default: the drive's best).\n"
    "  --dry-run finds the drive and checks the disc and the image, and writes nothing.\n"
    "  A disc that is not blank or too small for the image is refused before writing.\n"
    "  Exit codes: 0 burned and read back equal, 1 the write or the read-back failed,\n"
    "  2 usage, 3 refused before writing (no drive, no blank disc, too small, no image);\n"
    "  stopped by a signal: 128 + its number.\n";

namespace {

enum { Ok = 0, Failed = 1, Usage = 2, Invalid = 3 };

QString stageText(DiscBurner::Stage stage) {
    switch (stage) {
    case DiscBurner::Inspecting:
        return QStringLiteral("Checking the drive and the disc");
    case DiscBurner::Writing:
        return QStringLiteral("Writing");
    case DiscBurner::Verifying:
        return QStringLiteral("Reading back");
    }
    return QString();
}

} // namespace

// Walks the list once and gathers what it does not know in rest, which replaces args only on
// success. On false args is as it was, but options may already hold new values. Of two --speed
// options the last one counts.
bool takeBurnOptions(QStringList* args, bool allowBurn, BurnOptions* options, QString* problem) {
    QStringList rest;
    for (int i = 0; i < args->size(); ++i) {
        const QString& a = args->at(i);
        if (a == QLatin1String("--dry-run")) {
            options->dryRun = true;
        } else if (allowBurn && a == QLatin1String("--burn")) {
            options->burn = true;
        } else if (a == QLatin1String("--device") || a == QLatin1String("--speed")) {
            if (i + 1 >= args->size()) {
                *problem = QStringLiteral("%1 needs a value").arg(a);
                return false;
            }
            // The increment also skips the value in the loop, so "--device -x" takes -x as the
            // device and not as an option.
            const QString value = args->at(++i);
            if (a == QLatin1String("--device")) {
                if (value.isEmpty()) {
                    *problem = QStringLiteral("--device needs a drive or a file name");
                    return false;
                }
                options->device = value;
            } else {
                bool ok = false;
                options->speed = value.toInt(&ok);
                // toInt gives 0 for text such as "4x", and ok tells that it failed. A typed 0 is
                // refused too, which leaves 0 to mean that no --speed was given.
                if (!ok || options->speed < 1 || options->speed > 64) {
                    *problem = QStringLiteral("--speed takes a whole number from 1 to 64, not "
                                              "\"%1\"")
                                   .arg(value);
                    return false;
                }
            }
        } else {
            // With allowBurn false, --burn lands here too, and burnCommand then reports it as an
            // unknown option.
            rest << a;
        }
    }
    *args = rest;
    return true;
}

int burnImage(const QString& image, const BurnOptions& options, QTextStream& out,
              QTextStream& err) {
    DiscBurner burner;
    burner.setImage(image);
    burner.setDevice(options.device);
    burner.setSpeed(options.speed);
    burner.setDryRun(options.dryRun);
    ProgressPrinter progress(stdout, isatty(fileno(stdout)) != 0);
    DiscBurner::Stage shown = DiscBurner::Inspecting;
    bool started = false;
    QObject::connect(&burner, &DiscBurner::progress, &progress,
                     [&](DiscBurner::Stage stage, double percent) {
                         if (stage == DiscBurner::Inspecting)
                             return;
                         // A heading is printed once per change of stage: the step from Writing to
                         // Verifying prints a new one, while further percents within a stage only
                         // reach show().
                         if (!started || stage != shown) {
                             progress.note(stageText(stage) + QStringLiteral(" ") +
                                           QDir::toNativeSeparators(burner.target()));
                             shown = stage;
                             started = true;
                         }
                         progress.show(percent);
                     });
    out << "Burning " << QDir::toNativeSeparators(image) << "\n";
    // Flushed now, or the line could sit in the stream's buffer until after the progress output.
    out.flush();
    int result = 0;
    int stopSignal = 0;
    {
        // The signal handling covers burn() alone and ends with this block; the signal number has
        // to be fetched while stop still exists.
        StopOnSignals stop([&burner] { burner.cancel(); });
        result = burner.burn();
        stopSignal = stop.signal();
    }
    progress.finish();
    // A signal that comes too late to stop the burn leaves BURN_OK, and the run counts as a
    // success. Otherwise SIGINT, number 2, gives exit code 130.
    if (stopSignal != 0 && result != BURN_OK) {
        err << "bdforge: the burn was stopped by signal " << stopSignal << ": "
            << burner.errorString() << "\n";
        err.flush();
        return 128 + stopSignal;
    }
    if (result != BURN_OK) {
        err << "bdforge: " << burner.errorString() << "\n";
        // Any other failure code counts as refused before writing, so a new code for a failure
        // during the write has to be listed here. BURN_STOPPED without a signal ends as Failed.
        const bool refused =
            result != BURN_WRITE_FAILED && result != BURN_VERIFY_FAILED && result != BURN_STOPPED;
        if (refused)
            err << "bdforge: nothing was written\n";
        err.flush();
        return refused ? Invalid : Failed;
    }
    const BurnMediaState media = burner.media();
    if (options.dryRun) {
        out << "Dry run: " << burner.imageBytes() << " bytes would be written to "
            << QDir::toNativeSeparators(burner.target()) << " (" << media.kind << ", "
            << media.freeBytes << " bytes free); nothing was written\n";
    } else {
        out << "Burned " << burner.imageBytes() << " bytes to "
            << QDir::toNativeSeparators(burner.target()) << " and read them back: equal\n";
    }
    out.flush();
    return Ok;
}

int burnCommand(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    auto usage = [&](const QString& problem) {
        err << "bdforge: " << problem << "\n" << kBurnUsage;
        err.flush();
        return int(Usage);
    };
    QStringList args = arguments;
    BurnOptions options;
    QString problem;
    if (!takeBurnOptions(&args, false, &options, &problem))
        return usage(problem);
    for (const QString& a : args) {
        // A lone "-" is short enough to pass as a file name, while "-x" is refused.
        if (a.size() > 1 && a.startsWith(QLatin1Char('-')))
            return usage(QStringLiteral("unknown option %1").arg(a));
    }
    if (args.size() != 1)
        return usage(QStringLiteral("burn takes one image file"));
    return burnImage(args.first(), options, out, err);
}

} // namespace bdcli
