#ifndef BDFORGE_CLI_BURNCMD_H
#define BDFORGE_CLI_BURNCMD_H

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace bdcli {

// What `bdforge help burn` prints.
extern const char* const kBurnUsage;

// The options of a burn, shared by `burn` and `build --image ... --burn`.
struct BurnOptions {
    bool burn = false; // --burn (build only)
    QString device;    // empty: the first drive found
    int speed = 0;
    bool dryRun = false;
};

// Takes --device, --speed, --dry-run and, when allowBurn, --burn out of args.
// False with `problem` set for a missing or wrong value.
bool takeBurnOptions(QStringList* args, bool allowBurn, BurnOptions* options, QString* problem);

// Burns the image with progress, SIGINT, SIGTERM and SIGHUP stopping xorriso
// cleanly. 0 burned and read back equal (or with --dry-run: would burn), 1 the
// write or the read-back failed, 3 refused before writing (no drive, a disc
// not blank or too small, an image that cannot be read), 128 + the signal's
// number when stopped.
int burnImage(const QString& image, const BurnOptions& options, QTextStream& out, QTextStream& err);

// `bdforge burn IMAGE [--device DEV] [--speed N] [--dry-run]`; args are those
// after "burn". As burnImage, 2 for a wrong command line.
int burnCommand(const QStringList& args, QTextStream& out, QTextStream& err);

} // namespace bdcli

#endif
