#ifndef BDFORGE_PROJECT_POPUP_H
#define BDFORGE_PROJECT_POPUP_H

/// \file
/// The commands of a pop-up menu's buttons. A pop-up shows over a playing
/// title, so its commands act on that title: "close" hides the pop-up,
/// "playChapter" without a title jumps to a chapter of the title it shows over
/// (a link to the mark in the playing playlist), "setAudio" and "setSubtitle"
/// switch the playing streams at once, "showMenu" {menu} shows a menu keeping
/// the title's place for a "resume", "playTitle" starts another title. They are
/// encoded per title (navcommands.h, NavButtonContext).

#include <bdforge/project/project.h>
#include <bdforge/util/bdforge_global.h>

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

namespace bdforge {

/// The title of a pop-up's "playChapter" that names none: the title the pop-up
/// shows over.
constexpr unsigned kPopupCurrentTitle = 0xFFFF;

/// True for the names only a pop-up's buttons take ("close").
BDFORGE_EXPORT bool isPopupCommand(const QString& name);

/// Encodes a command of the pop-up shown over title `title` (its audio
/// languages in `audioLanguages`, its subtitles' in `subtitleLanguages`):
/// "close", "showMenu" as a call that keeps the title's place, playChapter of
/// the current title as a link to its mark, the other commands by name with
/// the pop-up as their context, the rest as encodeButtonCommand does. False
/// with `errorString` set.
BDFORGE_EXPORT bool encodePopupCommand(const ButtonCommand& command, int title,
                                       const QStringList& audioLanguages,
                                       const QStringList& subtitleLanguages,
                                       QVector<BD_COMMAND>* out, QString* errorString);

/// Appends a command to a pop-up's button, as addButtonCommand for menus (encoded
/// as over title 0; applyPopups encodes it again for each title).
BDFORGE_EXPORT bool addPopupCommand(ButtonSpec* button, const ButtonCommand& command,
                                    QString* errorString);

/// Whether the project file writes the command the pop-up's own way
/// (popupCommandJson): "close", and "playChapter" of the current title.
BDFORGE_EXPORT bool isPopupOwnCommand(const ButtonCommand& command);

/// {"cmd": "close"}, {"cmd": "playChapter", "chapter": 2} (no title: the current one).
BDFORGE_EXPORT QJsonObject popupCommandJson(const ButtonCommand& command);

/// The pop-up of title `title`, or null when the title carries none.
BDFORGE_EXPORT const MenuSpec* popupOf(const Project& project, int title);

/// Puts the project's pop-ups into the job, one per title that carries it
/// (CBDMixInfo::setPopupMenu), their commands encoded for that title.
/// applyProject calls it.
BDFORGE_EXPORT void applyPopups(const Project& project, CBDMixInfo* job);

} // namespace bdforge

#endif
