#ifndef BDFORGE_PROJECT_MENUGEN_H
#define BDFORGE_PROJECT_MENUGEN_H

/// \file
/// The parts of a menu the project does not list one by one: its heading, its
/// pages with previous and next buttons where the buttons do not fit on one,
/// and the pictures of thumbnail buttons (a frame of a title or chapter with
/// the label under it). A menu of the project, or one made in code (a quick
/// disc's, a pop-up's), goes through expandMenu once its own buttons are
/// read. Drawing needs a QGuiApplication (fonts) and its thread.

#include <bdforge/util/bdforge_global.h>

#include <bdforge/project/project.h>

#include <QImage>
#include <QJsonArray>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

namespace bdforge {

/// Texts of the buttons that turn the pages.
///@{
BDFORGE_EXPORT QString previousPageLabel();
BDFORGE_EXPORT QString nextPageLabel();
///@}

/// The heading's picture: the text in the style's font, half again as large,
/// in its normal text colour with a dark shadow, on full transparency.
BDFORGE_EXPORT QImage drawHeading(const QString& text, const ButtonStyle& style);

/// The three pictures of a thumbnail button from its frame (fitted into the
/// thumbnail's 16:9 box): the frame with the label under it, framed in the
/// style's outline colour of each state. `thumbnailWidth` is the box's width.
BDFORGE_EXPORT void drawThumbnailButton(const QImage& frame, const QString& label,
                                        const ButtonStyle& style, int thumbnailWidth,
                                        QImage* normal, QImage* selected, QImage* activated);

/// The frame of `thumbnail` from the titles' videos (chapter starts and ends
/// from the title's chapters), drawn into the button's three pictures with
/// its label. False with `problem` set when the title or chapter is not on
/// the disc or its video cannot be read.
BDFORGE_EXPORT bool makeThumbnailButton(ButtonSpec* button, const QVector<TitleSpec>& titles,
                                        QString* problem);

/// The buttons of a scene menu of title `title` ("chaptersOf"), as project
/// JSON: a thumbnail per chapter, labelled "Chapter N", that plays it, then
/// "Back" showing menu `back`. A pop-up over the title itself takes the same.
BDFORGE_EXPORT QJsonArray chapterButtonsJson(const QVector<TitleSpec>& titles, int title, int back);

/// The audio and subtitle languages of a title's video, in stream order (""
/// where a stream names none); false when the file cannot be read.
BDFORGE_EXPORT bool trackLanguages(const QString& video, QStringList* audio,
                                   QStringList* subtitles);

/// The buttons of an audio and subtitle menu ("languages": true), as project
/// JSON: "Audio: English" and so on for every audio language the titles'
/// disc streams carry (their "audio" and "subtitles" lists where they give
/// them, else every track of their videos), "Subtitles: ..." for every
/// subtitle language, "Subtitles off", then "Back" showing menu `back`.
BDFORGE_EXPORT QJsonArray languageButtonsJson(const QVector<TitleSpec>& titles, int back);

/// "English" for "eng"; the code itself where the language table has no name.
BDFORGE_EXPORT QString languageName(const QString& code);

/// Where the buttons of a page may go: the page without the heading's band at
/// the top (when `heading`) and the band of the page buttons at the bottom
/// (when `pageButtons`), both of the usual size (expandMenu makes them taller
/// for a heading or page buttons of a large style).
BDFORGE_EXPORT QRect menuContentArea(bool heading, bool pageButtons);

/// Lays out and completes a menu whose buttons are read (pictures drawn,
/// thumbnails made): with a layout, each page's buttons are placed in the
/// content area, and buttons that do not fit on one page are spread over as
/// many pages as they need (menu->pageCount); then each page gets the heading
/// and, with more than one page, "Previous" and "Next" buttons that show the
/// pages beside it, with the arrow keys leading to them. Generated buttons come
/// after the menu's own, whose indexes stay. False with `problems` ("field:
/// problem" under `where`) when the buttons cannot be placed or a showPage
/// names a page the menu lacks.
BDFORGE_EXPORT bool expandMenu(MenuSpec* menu, const QString& where, QStringList* problems);

/// The same for a menu whose background replays: with `pageRegister` (a
/// general-purpose register, 0 for none) a menu of several pages keeps the page
/// last turned to there and comes back to it when its background starts again.
BDFORGE_EXPORT bool expandMenu(MenuSpec* menu, const QString& where, unsigned pageRegister,
                               QStringList* problems);

} // namespace bdforge

#endif
