/*
 * Encodes pop-up button commands into HDMV commands and tells which of them the project file
 * writes in a pop-up form. encodePopupCommand handles the pop-up's own cases first, then passes
 * named commands and the remaining ones to their encoders. A playChapter carrying
 * kPopupCurrentTitle stays unresolved in the project and gets a real title index only while it is
 * encoded.
 */
#include <bdforge/project/popup.h>

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/bdnav/navbuild_p.h>
#include <bdforge/bdnav/navcmd.h>
#include <bdforge/project/navcommands.h>

#include <cstring>

namespace bdforge {
namespace {

// The size is tested before args[0] is read, so a playChapter with missing arguments is just not
// this form.
bool currentChapter(const ButtonCommand& command) {
    return command.name == QLatin1String("playChapter") && command.args.size() == 2 &&
           command.args[0] == kPopupCurrentTitle;
}

} // namespace

bool isPopupCommand(const QString& name) {
    return name == QLatin1String("close");
}

bool encodePopupCommand(const ButtonCommand& command, int title, const QStringList& audioLanguages,
                        const QStringList& subtitleLanguages, QVector<BD_COMMAND>* out,
                        QString* errorString) {
    BD_COMMAND c;
    std::memset(&c, 0, sizeof c);
    if (command.name == QLatin1String("close")) {
        if (!command.args.isEmpty()) {
            *errorString = QStringLiteral("close takes no argument");
            return false;
        }
        VM_SetSystem_PopUpMenu_Off(c.bytes);
        out->append(c);
        return true;
    }
    if (command.name == QLatin1String("showMenu")) {
        if (command.args.size() != 1 || command.args[0] > 0xFFFF) {
            *errorString = QStringLiteral("showMenu takes one index from 0 to 65535");
            return false;
        }
        // A call, not a jump: the player keeps the title's place for a resume.
        out->append(nav::setRegister(BD_MENU_REGISTER, command.args[0]));
        // The register is set before the call because the call hands control to another title.
        VM_Branch_CallTitle(BD_TOP_MENU_TITLE_INDEX, 0, 0, c.bytes);
        out->append(c);
        return true;
    }
    if (isNamedNavCommand(command.name)) {
        NavButtonContext context;
        context.popupTitle = title;
        context.audioLanguages = audioLanguages;
        context.subtitleLanguages = subtitleLanguages;
        QVector<unsigned> args = command.args;
        // Only the local copy changes: over title 2, {65535, 4} becomes {2, 4}. The title then
        // equals context.popupTitle, which selects the link to a mark.
        if (currentChapter(command))
            args[0] = unsigned(title);
        return encodeNamedNavCommand(command.name, args, context, out, errorString);
    }
    return encodeButtonCommand(command, out, errorString);
}

// A command that fails to encode leaves the button untouched.
bool addPopupCommand(ButtonSpec* button, const ButtonCommand& command, QString* errorString) {
    QVector<BD_COMMAND> list;
    if (!encodePopupCommand(command, 0, QStringList(), QStringList(), &list, errorString))
        return false;
    // Each encoded command records the index its source is about to get, so this runs before the
    // append. With one command already listed, a showMenu encoding to two adds 1, 1.
    for (int k = 0; k < list.size(); ++k)
        button->commandSources.append(button->commandList.size());
    button->commandList.append(command);
    button->commands += list;
    return true;
}

bool isPopupOwnCommand(const ButtonCommand& command) {
    return isPopupCommand(command.name) || currentChapter(command);
}

QJsonObject popupCommandJson(const ButtonCommand& command) {
    QJsonObject o{{QStringLiteral("cmd"), command.name}};
    if (currentChapter(command))
        o[QStringLiteral("chapter")] = double(command.args[1]);
    return o;
}

// The result points into `project`, so it must not outlive it. The pop-up list may be shorter than
// the title list, hence both bounds.
const MenuSpec* popupOf(const Project& project, int title) {
    if (!project.popup.present || title < 0 || title >= project.titles.size() ||
        !project.titles[title].popup || title >= project.popup.titles.size() ||
        project.popup.titles[title].buttons.isEmpty())
        return nullptr;
    return &project.popup.titles[title];
}

} // namespace bdforge
