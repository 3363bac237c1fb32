#include <bdforge/project/popup.h>

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/bdnav/navcmd.h>

#include <cstring>

namespace bdforge {
namespace {

// Stream numbers of a playlist's stream table are counted from 1 in 8 and 12 bits.
const unsigned kMaxAudioStream = 0xFF;
const unsigned kMaxSubtitleStream = 0xFFF;
// The display flag of a stream command's subtitle operand.
const unsigned char kSubtitleDisplayBit = 0x40; // byte 6, bit 14 of the destination

BD_COMMAND encoded(int (*encode)(unsigned char*)) {
    BD_COMMAND c;
    std::memset(&c, 0, sizeof c);
    encode(c.bytes);
    return c;
}

const char* argumentOf(const QString& name) {
    if (name == QLatin1String("playChapter"))
        return "chapter";
    if (name == QLatin1String("setAudio") || name == QLatin1String("setSubtitle"))
        return "stream";
    return nullptr;
}

} // namespace

bool isPopupCommand(const QString& name) {
    return name == QLatin1String("close") || argumentOf(name) != nullptr;
}

bool encodePopupCommand(const ButtonCommand& command, QVector<BD_COMMAND>* out,
                        QString* errorString) {
    const QString& name = command.name;
    BD_COMMAND c;
    std::memset(&c, 0, sizeof c);
    if (name == QLatin1String("close")) {
        if (!command.args.isEmpty()) {
            *errorString = QStringLiteral("close takes no argument");
            return false;
        }
        out->append(encoded(VM_SetSystem_PopUpMenu_Off));
        return true;
    }
    if (name == QLatin1String("showMenu")) {
        if (command.args.size() != 1 || command.args[0] > 0xFFFF) {
            *errorString = QStringLiteral("showMenu takes one index from 0 to 65535");
            return false;
        }
        // A call, not a jump: the player keeps the title's place for a resume.
        VM_Set_Move(static_cast<unsigned short>(command.args[0]), 0, 0, BD_MENU_REGISTER, c.bytes);
        out->append(c);
        VM_Branch_CallTitle(BD_TOP_MENU_TITLE_INDEX, 0, 0, c.bytes);
        out->append(c);
        return true;
    }
    const char* argument = argumentOf(name);
    if (!argument)
        return encodeButtonCommand(command, out, errorString);
    const unsigned most = name == QLatin1String("playChapter") ? 999u
                          : name == QLatin1String("setAudio")  ? kMaxAudioStream
                                                               : kMaxSubtitleStream;
    const unsigned least = name == QLatin1String("setSubtitle") ? 0u : 1u;
    if (command.args.size() != 1 || command.args[0] < least || command.args[0] > most) {
        *errorString = QStringLiteral("%1 takes one %2 from %3 to %4")
                           .arg(name, QLatin1String(argument))
                           .arg(least)
                           .arg(most);
        return false;
    }
    const unsigned value = command.args[0];
    if (name == QLatin1String("playChapter")) {
        // A link within the playing playlist: chapter n is its mark n - 1.
        VM_Branch_Link_Mark(static_cast<unsigned short>(value - 1), 0, 0, c.bytes);
    } else if (name == QLatin1String("setAudio")) {
        VM_SetSystem_Set_Audio_Stream(static_cast<unsigned char>(value), 0, 0, c.bytes);
    } else if (value == 0) {
        VM_SetSystem_Set_TextST_Display(0, c.bytes);
    } else {
        // The stream and its display in one command: a player writes the display
        // flag with every stream command.
        VM_SetSystem_Set_TextST_Stream(static_cast<unsigned short>(value), 0, 0, c.bytes);
        c.bytes[6] |= kSubtitleDisplayBit;
    }
    out->append(c);
    return true;
}

bool addPopupCommand(ButtonSpec* button, const ButtonCommand& command, QString* errorString) {
    QVector<BD_COMMAND> list;
    if (!encodePopupCommand(command, &list, errorString))
        return false;
    for (int k = 0; k < list.size(); ++k)
        button->commandSources.append(button->commandList.size());
    button->commandList.append(command);
    button->commands += list;
    return true;
}

QJsonObject popupCommandJson(const ButtonCommand& command) {
    QJsonObject o{{QStringLiteral("cmd"), command.name}};
    if (const char* argument = argumentOf(command.name))
        o[QLatin1String(argument)] = double(command.args.value(0));
    return o;
}

QVector<int> popupChapters(const MenuSpec& popup) {
    QVector<int> chapters;
    for (const ButtonSpec& b : popup.buttons)
        for (const ButtonCommand& c : b.commandList)
            if (c.name == QLatin1String("playChapter") && !c.args.isEmpty())
                chapters << int(c.args.first());
    return chapters;
}

const MenuSpec* popupOf(const Project& project, int title) {
    if (!project.popup.present || title < 0 || title >= project.titles.size() ||
        !project.titles[title].popup || title >= project.popup.titles.size() ||
        project.popup.titles[title].buttons.isEmpty())
        return nullptr;
    return &project.popup.titles[title];
}

void applyPopups(const Project& project, CBDMixInfo* job) {
    for (int j = 0; j < project.titles.size(); ++j) {
        const MenuSpec* spec = popupOf(project, j);
        if (!spec)
            continue;
        CBDMenu* popup = new CBDMenu;
        popup->setPopup(true);
        popup->setPopupTimeout(project.popup.timeout);
        popup->setOpacityFromImages(spec->opacityFromImages);
        popup->setDefaultButton(spec->defaultButton);
        for (int i = 0; i < spec->buttons.size(); ++i) {
            const ButtonSpec& def = spec->buttons[i];
            CBDButton* button = popup->createButton();
            fillButtonHeader(def, i, button->buttonHeader());
            button->setNormalImage(def.normalImage);
            button->setSelectedImage(def.selectedImage);
            button->setActivatedImage(def.activatedImage);
            for (const BD_COMMAND& c : def.commands)
                button->addCommand(c);
        }
        popup->fillButtonStates();
        job->setPopupMenu(j, popup);
    }
}

} // namespace bdforge
