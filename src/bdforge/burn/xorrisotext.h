#ifndef BDFORGE_BURN_XORRISOTEXT_H
#define BDFORGE_BURN_XORRISOTEXT_H

/// \file
/// Reading what xorriso prints: the drives it finds, the state of the medium in
/// one, and the progress lines of a write.

#include <bdforge/util/bdforge_global.h>

#include <QString>
#include <QStringList>

/// The medium in a drive (or a file standing in for one) as xorriso's table of
/// contents and media-space report describe it.
struct BurnMediaState {
    bool present = false;    ///< a "Media current:" line naming a medium
    QString kind;            ///< "BD-R sequential recording", "BD-RE", "stdio file, overwriteable"
    bool blank = false;      ///< "Media status : is blank"
    QString status;          ///< the status text, "is written , is closed"
    qint64 freeBytes = -1;   ///< "Media space : Ns" in bytes; -1 when not reported
    bool fileTarget = false; ///< a stdio: file rather than a drive
    /// BD-R or BD-RE, or a file standing in for a drive.
    bool isBluRay() const { return fileTarget || kind.startsWith(QLatin1String("BD-R")); }
};

/// The device addresses in the report of `xorriso -devices`, in its order
/// ("/dev/sr0").
BDFORGE_EXPORT QStringList xorrisoDrives(const QString& report);

/// The state of the medium from the report of `xorriso -outdev DEV -toc
/// -tell_media_space`.
BDFORGE_EXPORT BurnMediaState xorrisoMediaState(const QString& report);

/// The percentage of a write progress line ("xorriso : UPDATE :   16 of   28 MB
/// written ..."), or -1 for any other line.
BDFORGE_EXPORT double xorrisoWriteProgress(const QString& line);

#endif
