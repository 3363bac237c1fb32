#ifndef BDFORGE_PROJECT_POPUP_H
#define BDFORGE_PROJECT_POPUP_H

/// \file
/// The commands of a pop-up menu's buttons, by name. A pop-up shows over a
/// playing title, so its commands act on that title: "playChapter" {chapter}
/// jumps to a chapter of it (counted from 1), "setAudio" {stream} and
/// "setSubtitle" {stream} choose its streams (counted from 1; subtitle stream 0
/// turns subtitles off), "close" hides the pop-up, "showMenu" {menu} shows a
/// menu keeping the title's place for a resume, and "playTitle" {title} starts
/// another title. Every other command encodes as on a menu button.

#include <bdforge/project/project.h>
#include <bdforge/util/bdforge_global.h>

#include <QJsonObject>
#include <QString>
#include <QVector>

namespace bdforge {

/// True for the names only a pop-up's buttons take ("playChapter", "setAudio",
/// "setSubtitle", "close").
BDFORGE_EXPORT bool isPopupCommand(const QString& name);

/// Encodes a command of a pop-up's button: the pop-up's own commands as above,
/// "showMenu" as a call that keeps the title's place, the rest as
/// encodeButtonCommand does. False with `errorString` set.
BDFORGE_EXPORT bool encodePopupCommand(const ButtonCommand& command, QVector<BD_COMMAND>* out,
                                       QString* errorString);

/// Appends a command to a pop-up's button, as addButtonCommand for menus.
BDFORGE_EXPORT bool addPopupCommand(ButtonSpec* button, const ButtonCommand& command,
                                    QString* errorString);

/// A pop-up command as the project file writes it ({"cmd": "close"},
/// {"cmd": "playChapter", "chapter": 3}, ...).
BDFORGE_EXPORT QJsonObject popupCommandJson(const ButtonCommand& command);

/// The chapters a pop-up's buttons jump to (playChapter, counted from 1), for
/// the checks against each title's chapters.
BDFORGE_EXPORT QVector<int> popupChapters(const MenuSpec& popup);

/// The pop-up of title `title`, or null when the title carries none.
BDFORGE_EXPORT const MenuSpec* popupOf(const Project& project, int title);

/// Puts the project's pop-ups into the job, one per title that carries it
/// (CBDMixInfo::setPopupMenu). applyProject calls it.
BDFORGE_EXPORT void applyPopups(const Project& project, CBDMixInfo* job);

} // namespace bdforge

#endif
