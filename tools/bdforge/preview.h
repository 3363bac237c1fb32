#ifndef BDFORGE_CLI_PREVIEW_H
#define BDFORGE_CLI_PREVIEW_H

#include <bdforge/discview/menupreview.h>

#include <QStringList>
#include <QTextStream>

namespace bdcli {

using bdforge::firstVideoFrame;
using bdforge::MenuPreview;
using bdforge::PreviewButton;
using bdforge::previewMenu;
using bdforge::previewMenuCount;
using bdforge::PreviewPicture;

// `bdforge preview OUTDIR [--menu N] [--out DIR]`; args are those after
// "preview". Result: 0 pictures written, 1 a menu could not be previewed or a
// picture not written, 2 wrong command line, 3 no disc or no such menu, or the
// picture folder cannot be made.
int previewCommand(const QStringList& args, QTextStream& out, QTextStream& err);

extern const char* kPreviewUsage;

} // namespace bdcli

#endif
