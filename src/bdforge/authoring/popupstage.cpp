/*
 * Checks a job's pop-up menus, writes the playlists of titles with or without one, and makes each
 * pop-up's interactive-graphics clip. checkPopups works from the job alone, while writePopupClips
 * also needs the titles' stream records, since a page takes its size and frame rate from the
 * title's first video stream. The playlist and the clip agree only through bd_popup_clip: both
 * sides call it with the menu count, title count and title index, so those counts must stay the
 * same between the calls. Failures go into the BuildError, whose title and button indexes are set
 * during the loops and return to -1 on success.
 */
#include <bdforge/authoring/popupstage_p.h>

#include <bdforge/authoring/bdfolders.h>
#include <bdforge/authoring/builderror_p.h>
#include <bdforge/bdnav/clipinfo_ig.h>
#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/igmenu/ig_m2ts.h>
#include <bdforge/util/bdcodes.h>
#include <bdforge/util/videotables.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QSize>

namespace {

// The interactive-graphics decoder's buffer of decoded objects.
const qint64 kDecodedObjectBytes = qint64(16) << 20;

QString tr(const char* text) {
    return QCoreApplication::translate("bdforge", text);
}

// The text shows the path with the platform's separators; the error's own path argument keeps it
// unchanged.
int writeFailed(BuildError& error, const QString& path) {
    return buildFailure(error, BD_BUILD_WRITE_FAILED, "write-failed",
                        tr("Can not write %1.").arg(QDir::toNativeSeparators(path)), path);
}

// The picture of a title's first video stream; an empty size when it has none.
QSize titlePicture(const tagPLAYLIST_VIDEO& record, unsigned char* rate) {
    // The first video stream decides, and later ones are not tried even if its format code is
    // unknown. `rate` is written only once a video stream is found, so the caller must give it a
    // starting value.
    for (int i = 0; i < record.stream_count; ++i) {
        const tagPLAYLIST_STREAM& s = record.streams[i];
        if (s.stream_class != BD_STREAM_CLASS_VIDEO)
            continue;
        const BD_VIDEO_FORMAT* format = bd_video_format(s.format);
        *rate = s.rate;
        return format ? QSize(format->width, format->height) : QSize();
    }
    return QSize();
}

// The pop-up laid out on the menu page, scaled to a title's picture `page`:
// positions and pictures by the ratio of the sizes in each direction.
void scaledPopup(CBDMenu& popup, const QSize& page, CBDMenu* out) {
    // The two ratios are independent. On a title two thirds as wide as the menu page, a button at
    // x 300 moves to 200, while y follows the heights alone.
    const double sx = double(page.width()) / BD_MENU_PAGE_WIDTH;
    const double sy = double(page.height()) / BD_MENU_PAGE_HEIGHT;
    // The pop-up flag, page size and frame rate are not copied here, because writePopupClips sets
    // them afterwards on whichever menu it builds.
    out->setOpacityFromImages(popup.opacityFromImages());
    out->setKeepSelection(popup.keepSelection());
    out->setDefaultButton(popup.defaultButton());
    out->setUserTimeout(popup.userTimeout());
    out->setPageCount(popup.pageCount());
    // Starts at 1, so a menu with a single page copies nothing here.
    for (int p = 1; p < popup.pageCount(); ++p)
        out->setPageDefaultButton(p, popup.pageDefaultButton(p));
    for (int b = 0; b < popup.buttonCount(); ++b) {
        // Position and pictures are changed on this copy; writing through popup.button(b) would
        // alter the job, and a second build would then scale again.
        CBDButton* button = new CBDButton(*popup.button(b));
        button->setWord(BD_BUTTON_X, quint16(qRound(button->word(BD_BUTTON_X) * sx)));
        button->setWord(BD_BUTTON_Y, quint16(qRound(button->word(BD_BUTTON_Y) * sy)));
        // Steps through the states by enumerator value, so they must stay consecutive, from normal
        // to activated.
        for (int state = CBDButton::NormalState; state <= CBDButton::ActivatedState; ++state) {
            const auto which = CBDButton::PictureState(state);
            const ButtonPicture picture = button->picture(which);
            if (picture.isNull())
                continue;
            // A thin picture must not round away: 1 pixel at a ratio of 0.375 rounds to 0, and
            // scaling to an empty size would give a null image. The floor of 1 keeps it.
            const QSize size(qMax(1, qRound(picture.width() * sx)),
                             qMax(1, qRound(picture.height() * sy)));
            // The aspect ratio is ignored because the two ratios may differ; keeping it would
            // leave the picture smaller than `size` in one direction.
            const QImage image =
                picture.image().scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (which == CBDButton::NormalState)
                button->setNormalImage(image);
            else if (which == CBDButton::SelectedState)
                button->setSelectedImage(image);
            else
                button->setActivatedImage(image);
        }
        out->addButton(button);
    }
}

} // namespace

// Stops at the first problem: conditions on the whole job come first, then each pop-up in title
// order.
int checkPopups(CBDMixInfo& job, BuildError& error) {
    bool any = false;
    for (int j = 0; j < job.videoCount(); ++j)
        any = any || job.popupMenu(j);
    if (!any)
        return 0;
    if (job.menuCount() == 0)
        return buildFailure(error, BD_BUILD_BAD_MENU, "popup-needs-menu",
                            tr("A pop-up menu needs a disc with menus: only there does each "
                               "title play a playlist of its own that can carry it."));
    const unsigned menus = unsigned(job.menuCount()), titles = unsigned(job.videoCount());
    // Only the last title's number is tested, whether or not that title has a pop-up. `titles - 1`
    // cannot wrap below zero, since a pop-up was found on at least one title. The text adds 1 to
    // turn the highest number into a count that includes 0.
    if (bd_popup_clip(menus, titles, titles - 1) > BD_MAX_FILE_NUMBER)
        return buildFailure(error, BD_BUILD_TOO_MANY_TITLES, "too-many-clips",
                            tr("%1 menus and %2 titles with pop-up menus need more clips than "
                               "the disc can number (at most %3).")
                                .arg(menus)
                                .arg(titles)
                                .arg(BD_MAX_FILE_NUMBER + 1));
    for (int j = 0; j < job.videoCount(); ++j) {
        CBDMenu* popup = job.popupMenu(j);
        if (!popup)
            continue;
        // Set before the checks, so each failure below carries the title. The index counts from 0,
        // the texts from 1.
        error.title = j;
        if (popup->buttonCount() == 0)
            return buildFailure(error, BD_BUILD_BAD_MENU, "popup-no-buttons",
                                tr("The pop-up menu of title %1 has no buttons.").arg(j + 1));
        if (popup->buttonCount() > BD_MENU_MAX_BUTTONS)
            return buildFailure(error, BD_BUILD_BAD_MENU, "popup-too-many-buttons",
                                tr("The pop-up menu of title %1 has %2 buttons; a menu can hold "
                                   "at most %3.")
                                    .arg(j + 1)
                                    .arg(popup->buttonCount())
                                    .arg(BD_MENU_MAX_BUTTONS));
        // An empty string means no problem; otherwise it is the reason, put into the text as it
        // is.
        const QString commands = validateMenuCommands(popup);
        if (!commands.isEmpty())
            return buildFailure(error, BD_BUILD_BAD_MENU, "popup-too-many-commands",
                                tr("The pop-up menu of title %1: %2").arg(j + 1).arg(commands));
        for (int b = 0; b < popup->buttonCount(); ++b) {
            const QString problem = popup->button(b)->pictureProblem();
            if (!problem.isEmpty()) {
                error.button = b;
                return buildFailure(error, BD_BUILD_BAD_MENU, "button-picture-refused",
                                    tr("The pop-up menu of title %1, button %2: %3")
                                        .arg(j + 1)
                                        .arg(b + 1)
                                        .arg(problem));
            }
        }
    }
    // Without this, a later failure that sets neither index would seem to belong to the last title
    // checked.
    error.title = -1;
    error.button = -1;
    return 0;
}

int writeTitleOwnPlaylist(CBDMixInfo& job, const QString& path, tagPLAYLIST_VIDEO& record,
                          unsigned int clip, const std::vector<tagPLAYLIST_MARK>& marks, int title,
                          const tagPLAYLIST_UHD* uhd) {
    // Held in a variable so that the pointer from constData() stays valid during the playlist
    // call.
    const QByteArray file = path.toLocal8Bit();
    // The writer without a pop-up takes arrays of titles; here it gets one record and one clip
    // number.
    if (!job.popupMenu(title))
        return playlist_build_titles_uhd(file.constData(), &record, &clip, 1, marks.data(),
                                         unsigned(marks.size()), uhd);
    const unsigned popupClip =
        bd_popup_clip(unsigned(job.menuCount()), unsigned(job.videoCount()), unsigned(title));
    return playlist_build_title_popup_uhd(file.constData(), &record, clip, marks.data(),
                                          unsigned(marks.size()), popupClip, uhd);
}

int writePopupClips(CBDMixInfo& job, const QString& root,
                    const std::vector<tagPLAYLIST_VIDEO>& records, BuildError& error) {
    // Ends at the shorter of the job's titles and `records`, so no index runs past the records.
    for (int j = 0; j < job.videoCount() && size_t(j) < records.size(); ++j) {
        CBDMenu* popup = job.popupMenu(j);
        if (!popup)
            continue;
        error.title = j;
        // The page lies on the title's picture, at its rate.
        unsigned char rate = 0;
        const QSize page = titlePicture(records[size_t(j)], &rate);
        // Also reached when the video stream's format code has no known picture size.
        if (page.isEmpty())
            return buildFailure(
                error, BD_BUILD_BAD_MENU, "popup-no-picture",
                tr("Title %1 has no video a pop-up menu could show over.").arg(j + 1));
        // Laid out on the menu page; a title of another picture size gets it
        // scaled to its own, in a copy (the job keeps its buttons as they are).
        CBDMenu scaled;
        const bool scale = page != QSize(BD_MENU_PAGE_WIDTH, BD_MENU_PAGE_HEIGHT);
        if (scale) {
            // `scaled` lives until the end of this title's pass, so `popup` may point to it for
            // all the steps below.
            scaledPopup(*popup, page, &scaled);
            popup = &scaled;
        }
        // Without scaling these settings land on the job's own menu, otherwise on the copy.
        popup->setPopup(true);
        popup->setWidth(page.width());
        popup->setHeight(page.height());
        popup->setFrameRate(static_cast<BD_VIDEO_RATE_E>(rate));
        for (int b = 0; b < popup->buttonCount(); ++b) {
            CBDButton* button = popup->button(b);
            // Checked after scaling, so the figures in the message are pixels of the title's
            // picture. On a 1280 wide picture, a button 100 wide fits at x 1180, ending exactly at
            // the edge, and is refused at 1181. States without a picture are passed over.
            const int x = button->word(BD_BUTTON_X), y = button->word(BD_BUTTON_Y);
            for (int state = CBDButton::NormalState; state <= CBDButton::ActivatedState; ++state) {
                const QSize size = button->picture(CBDButton::PictureState(state)).size();
                if (size.isEmpty() ||
                    (x + size.width() <= page.width() && y + size.height() <= page.height()))
                    continue;
                error.button = b;
                return buildFailure(error, BD_BUILD_BAD_MENU, "popup-button-off-page",
                                    tr("The pop-up menu of title %1, button %2 (%3x%4 at %5,%6) "
                                       "does not fit on the title's %7x%8 picture.")
                                        .arg(j + 1)
                                        .arg(b + 1)
                                        .arg(size.width())
                                        .arg(size.height())
                                        .arg(x)
                                        .arg(y)
                                        .arg(page.width())
                                        .arg(page.height()));
            }
        }
        // The decoder holds every object of the stream decoded, a byte a pixel.
        qint64 decoded = 0;
        // Every state's picture counts, even if two are alike. Eight pictures of 1920x1080 make
        // 16,588,800 bytes and fit in the 16,777,216 allowed; a ninth brings 18,662,400, reported
        // as 17.8 MiB.
        for (int b = 0; b < popup->buttonCount(); ++b)
            for (int state = CBDButton::NormalState; state <= CBDButton::ActivatedState; ++state) {
                const QSize size = popup->button(b)->picture(CBDButton::PictureState(state)).size();
                // One factor is widened first, so the product is worked out in 64 bits.
                decoded += qint64(size.width()) * size.height();
            }
        if (decoded > kDecodedObjectBytes)
            return buildFailure(error, BD_BUILD_BAD_MENU, "popup-too-large",
                                tr("The pop-up menu of title %1 holds %2 MiB of pictures; a "
                                   "player's interactive-graphics decoder holds %3 MiB. Use "
                                   "fewer or smaller buttons.")
                                    .arg(j + 1)
                                    .arg(double(decoded) / (1 << 20), 0, 'f', 1)
                                    .arg(kDecodedObjectBytes >> 20));
        // Runs on the menu as it will be built, with its final positions, page size and rate.
        const QString problem = validateMenuGraphics(popup);
        if (!problem.isEmpty())
            return buildFailure(error, BD_BUILD_BAD_MENU, "popup-bad-graphics",
                                tr("The pop-up menu of title %1: %2").arg(j + 1).arg(problem));

        const int clip =
            int(bd_popup_clip(unsigned(job.menuCount()), unsigned(job.videoCount()), unsigned(j)));
        const QString stream = bdStreamPath(root, clip);
        unsigned int size = 0;
        const int built = m2ts_build(stream.toLocal8Bit().constData(), popup, &size);
        // An m2ts stream consists of 192-byte packets, so an empty file or one ending in a partial
        // packet counts as a failed write even when m2ts_build returns 0.
        if (built != 0 || size == 0 || size % 192 != 0)
            return writeFailed(error, stream);
        const QString clipInfo = bdClipInfoPath(root, clip);
        // The pop-up's clip information is in the disc's version.
        const unsigned version =
            job.ultraHd() ? BD_FILE_VERSION_ULTRA_HD : BD_FILE_VERSION_STANDARD;
        // Must follow the stream, whose size gives the packet count: 384,000 bytes are 2,000
        // packets.
        if (clipinfo_build_ig_version(clipInfo.toLocal8Bit().constData(), size / 192, version) != 0)
            return writeFailed(error, clipInfo);
    }
    error.title = -1;
    error.button = -1;
    return 0;
}
