#ifndef BDFORGE_DISCVIEW_POPUPPREVIEW_H
#define BDFORGE_DISCVIEW_POPUPPREVIEW_H

/// \file
/// Pop-up menu preview: libbluray plays each title of a disc, the pop-up key
/// brings up the title's pop-up menu, and the interactive-graphics plane as
/// decoded is laid over the first frame of the title's clip.

#include <bdforge/discview/menupreview.h>
#include <bdforge/util/bdforge_global.h>

#include <QSize>
#include <QString>
#include <QStringList>

namespace bdforge {

/// What writePopupPreviews did for one title.
struct PopupPreviewReport {
    int title = 0;         ///< the title number as the disc counts it, from 1
    unsigned playlist = 0; ///< the playlist the title plays
    bool popup = false;    ///< the title carries a pop-up menu
    bool ok = false;       ///< its picture was made and written
    QString error;         ///< why not ("" when it was, or when the title has no pop-up)
    QSize page;            ///< the pop-up's graphics plane
    QString written;       ///< the picture, "titleN-popup.png" in the folder
    QStringList notes;     ///< what libbluray noted while playing
};

/// For every title of the disc, its pop-up menu as first shown, drawn over the
/// first frame of the title's clip, as "titleN-popup.png" in `outDir` (which
/// must exist). Titles without a pop-up get a report with `popup` false. -1 with
/// `error` set when the disc cannot be opened (or, isolated, the reader crashed);
/// else the number of reports.
BDFORGE_EXPORT int writePopupPreviews(const QString& disc, const QString& outDir,
                                      QVector<PopupPreviewReport>* reports, QString* error,
                                      const PreviewOptions& options = PreviewOptions());

} // namespace bdforge

#endif
