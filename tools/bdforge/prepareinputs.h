#ifndef BDFORGE_CLI_PREPAREINPUTS_H
#define BDFORGE_CLI_PREPAREINPUTS_H

#include "project.h"

#include <bdforge/prepare/mediaplan.h>

#include <QString>
#include <QStringList>
#include <QVector>

namespace bdcli {

// What the disc needs done to one title or menu background.
struct InputPlan {
    QString where; // "titles[0].video", "menus[1].background"
    QString file;
    QStringList audio;   // a menu's audio files, muxed into its clip
    bool still = false;  // a picture made into a clip
    bool needed = false; // the input is prepared before the build
    MediaPlan plan;      // of the video (not for stills)
    QStringList lines;   // what happens to each stream, and why
    int code = 0;        // BD_PREPARE_* when the input cannot be prepared
    QString error;
};

PrepareSettings prepareSettings(const PrepareSpec& section);

// Plans one input the way the build prepares it. With `audio`, the video's own
// sound is left out unless `keepVideoAudio`.
InputPlan planInput(const QString& where, const QString& file, const QStringList& audio, bool still,
                    double seconds, const Project& project, bool keepVideoAudio = false);

// The format a still background is made in: 1920x1080 at the rate most titles
// share as the disc will carry them (interlaced at 25 and 29.97).
BdVideoFormat stillFormat(const Project& project);

} // namespace bdcli

#endif
