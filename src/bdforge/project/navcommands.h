#ifndef BDFORGE_PROJECT_NAVCOMMANDS_H
#define BDFORGE_PROJECT_NAVCOMMANDS_H

/// \file
/// The HDMV commands a button may run, by name: a static table of the VM_*
/// encoders with their arguments and the largest value each keeps. Read-only,
/// safe on any thread.

#include <bdforge/bdnav/bd_command.h>
#include <bdforge/util/bdforge_global.h>

#include <QString>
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

/// Pages of one menu: page ids are 8 bits.
constexpr unsigned kMaxMenuPages = 255;

/// showPage: the command that shows page `page` of the menu on screen with
/// the page's default button selected (the page flag set, the button flag
/// clear). A player ignores it for the page already shown.
BDFORGE_EXPORT BD_COMMAND showPageCommand(unsigned page);

} // namespace bdforge

#endif
