#ifndef BDFORGE_PROJECT_NAVCOMMANDS_H
#define BDFORGE_PROJECT_NAVCOMMANDS_H

/// \file
/// The HDMV commands a button may run, by name: a static table of the VM_*
/// encoders with their arguments and the largest value each keeps. Read-only,
/// safe on any thread.

#include <bdforge/bdnav/bd_command.h>
#include <bdforge/util/bdforge_global.h>

#include <QString>
#include <QStringList>
#include <QVector>

namespace bdforge {

/// What an immediate argument refers to, for the checks against the disc's
/// own titles, playlists and movie objects.
enum class NavRef { None, Title, Playlist, PlayItem, Mark, MovieObject };

/// One argument of a command: its name in the encoder's signature.
struct NavArg {
    const char* name;
    unsigned max; ///< largest value the encoder keeps whole; 1 marks a flag
    NavRef ref;   ///< meaning of the value in the immediate form
};

/// One HDMV command the project may put on a button, named after its encoder.
struct NavCommand {
    const char* name;
    int argCount;
    NavArg args[8];
    int useRegisterArg; ///< index of the argument that selects the register form, or -1
    int arity;          ///< the encoder's own argument count, before the output buffer
    int (*encode)(const unsigned* args, unsigned char* out);
};

/// Every command a button may run, in the encoders' order.
BDFORGE_EXPORT const QVector<NavCommand>& navCommands();
/// The command of that name ("VM_Branch_Play_List"), or null.
BDFORGE_EXPORT const NavCommand* findNavCommand(const QString& name);

/// "titleIndex, useRegister, reg"
BDFORGE_EXPORT QString navArgList(const NavCommand& command);

/// The commands a button runs by name, beside the VM_* ones and "playTitle" /
/// "showMenu". Their values, as ButtonCommand::args holds them:
///
/// \verbatim
///   playAll                  none
///   playChapter              title index, chapter (both from 0)
///   setAudio, setSubtitle    NavChoice, then the language value (bd_language_value)
///                            or the stream number (from 1); nothing more for off
///   resume                   none
///   showPage                 page (from 0)
/// \endverbatim
///
/// They write the registers that discnumbering.h lists and jump to a title,
/// whose movie object reads them: a menu may not change the playlist itself.
///@{
enum NavChoice : unsigned { NavChoiceLanguage = 0, NavChoiceStream = 1, NavChoiceOff = 2 };
///@}

/// Where a button lives, for the commands that do something else there.
struct NavButtonContext {
    /// The title (index) a pop-up menu is shown over; -1 for a menu of its own.
    /// There playChapter of that title links to the mark in the playing playlist.
    int popupTitle = -1;
    /// In a pop-up, the languages ("fra") of the title's audio and subtitle
    /// streams in stream order: setAudio and setSubtitle then also switch the
    /// playing stream at once. Empty: only the choice is kept for the next title.
    QStringList audioLanguages;
    QStringList subtitleLanguages;
};

/// The names, "playAll" to "showPage".
BDFORGE_EXPORT const QStringList& namedNavCommands();
/// Whether `name` is one of them.
BDFORGE_EXPORT bool isNamedNavCommand(const QString& name);

/// Encodes a command by name with its values (as listed above) into `out`;
/// false with `errorString` set when the values do not fit. Titles, chapters
/// and pages are not checked against a disc here.
BDFORGE_EXPORT bool encodeNamedNavCommand(const QString& name, const QVector<unsigned>& args,
                                          const NavButtonContext& context, QVector<BD_COMMAND>* out,
                                          QString* errorString);

/// Largest values the encoders take: stream numbers of a choice, button pages.
///@{
constexpr unsigned kMaxAudioStreamChoice = 32;
constexpr unsigned kMaxSubtitleStreamChoice = 255;
constexpr unsigned kMaxButtonPage = 254;
constexpr unsigned kMaxChapter = 998;
///@}

} // namespace bdforge

#endif
