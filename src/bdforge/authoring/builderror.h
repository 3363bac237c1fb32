#ifndef BDFORGE_BUILDERROR_H
#define BDFORGE_BUILDERROR_H

#include <bdforge/authoring/buildresult.h>

#include <QString>

/// \file
/// BuildError: one failure of a disc build with what it concerns.

/// One failure of a disc build, as a host can act on it: what went wrong (the
/// result code and a message id that never changes between releases), the text
/// that errorMessage() shows, and the part of the job it concerns. Indices count
/// from 0 as the model does (title j is CBDMixInfo::video(j)); -1 where the
/// failure concerns no title, menu or button.
///
/// The texts the build makes itself are translated with the context "bdforge"
/// (QCoreApplication::translate) when they are made, so a host that installs a
/// translator gets them in its language; without one they are the English texts.
/// Texts that come from the programs and readers a build runs (tsMuxeR, FFmpeg,
/// MediaInfo) stay as those give them: a host that shows its own words goes by
/// messageId and the fields instead.
struct BuildError {
    int code = BD_BUILD_OK; ///< BD_BUILD_RESULT_E
    QString messageId;      ///< e.g. "input-missing", "destination-busy"
    QString text;           ///< the message as errorMessage() holds it
    int title = -1;         ///< title concerned, from 0; -1 for none
    int menu = -1;          ///< menu concerned, from 0; -1 for none
    int button = -1;        ///< button of that menu, from 0; -1 for none
    QString file;           ///< the input, picture, destination or disc file it concerns, if any
};

#endif
