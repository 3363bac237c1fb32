// The project as JSON: every field the reader takes, written so that reading it
// back gives the same project.

#include <bdforge/project/popup.h>
#include <bdforge/project/project.h>

#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/bdnav/movieobject.h>
#include <bdforge/project/navcommands.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>

namespace bdforge {
namespace {

// The digits stand in the order red, green, blue, alpha. Qt's own eight-digit colour names put
// alpha first, so this text must not be handed to QColor as it is. Each part is padded to two
// digits: red 255, green 128, blue 0 and alpha 64 give "#FF800040".
QString colourText(const QColor& c) {
    return QStringLiteral("#%1%2%3%4")
        .arg(c.red(), 2, 16, QLatin1Char('0'))
        .arg(c.green(), 2, 16, QLatin1Char('0'))
        .arg(c.blue(), 2, 16, QLatin1Char('0'))
        .arg(c.alpha(), 2, 16, QLatin1Char('0'))
        .toUpper();
}

QJsonObject stateJson(const StateColours& c) {
    return QJsonObject{{QStringLiteral("text"), colourText(c.text)},
                       {QStringLiteral("fill"), colourText(c.fill)},
                       {QStringLiteral("outline"), colourText(c.outline)}};
}

// Each field is written whatever its value, so a style read back does not depend on the defaults
// of that time.
QJsonObject styleJson(const ButtonStyle& s) {
    return QJsonObject{{QStringLiteral("font"), s.font},
                       {QStringLiteral("size"), s.size},
                       {QStringLiteral("bold"), s.bold},
                       {QStringLiteral("padding"), s.padding},
                       {QStringLiteral("radius"), s.radius},
                       {QStringLiteral("outlineWidth"), s.outlineWidth},
                       {QStringLiteral("width"), s.width},
                       {QStringLiteral("height"), s.height},
                       {QStringLiteral("normal"), stateJson(s.normal)},
                       {QStringLiteral("selected"), stateJson(s.selected)},
                       {QStringLiteral("activated"), stateJson(s.activated)}};
}

// None gives an empty text, which does not reach the project: menuJson and popupJson call
// layoutJson only when there is a layout. The switch has no default, so a compiler can point out a
// kind that was added without a text here.
const char* layoutType(LayoutKind kind) {
    switch (kind) {
    case LayoutKind::Column:
        return "column";
    case LayoutKind::Row:
        return "row";
    case LayoutKind::Grid:
        return "grid";
    case LayoutKind::None:
        break;
    }
    return "";
}

QJsonObject layoutJson(const MenuLayoutSpec& l) {
    QJsonObject o{{QStringLiteral("type"), QLatin1String(layoutType(l.kind))},
                  {QStringLiteral("x"), l.x},
                  {QStringLiteral("y"), l.y},
                  {QStringLiteral("anchor"), l.anchor},
                  {QStringLiteral("spacing"), l.spacing}};
    // Zero or less means that no number of columns was given, so the field stays out.
    if (l.columns > 0)
        o[QStringLiteral("columns")] = l.columns;
    return o;
}

// The commands by name, with the fields they are read from.
QJsonObject namedCommandJson(const ButtonCommand& c) {
    // A command that matches no branch below is written as "cmd" alone. value() gives 0 for an
    // argument the list lacks, so a short list is not read past its end.
    QJsonObject o{{QStringLiteral("cmd"), c.name}};
    if (c.name == QLatin1String("playChapter")) {
        // QJsonValue has no constructor for unsigned numbers, and a double holds each 32-bit value
        // exactly, hence the casts.
        o[QStringLiteral("title")] = double(c.args.value(0));
        o[QStringLiteral("chapter")] = double(c.args.value(1));
    } else if (c.name == QLatin1String("showPage")) {
        o[QStringLiteral("page")] = double(c.args.value(0));
    } else if (c.name == QLatin1String("setAudio") || c.name == QLatin1String("setSubtitle")) {
        // Room for three letters and the closing zero. The first argument says how to read the
        // second: not at all for off, as a stream number, or else as a language packed into a
        // number, which bd_language_code unpacks. At most one of the three fields is written.
        char code[4];
        const unsigned kind = c.args.value(0);
        if (kind == NavChoiceOff)
            o[QStringLiteral("off")] = true;
        else if (kind == NavChoiceStream)
            o[QStringLiteral("stream")] = double(c.args.value(1));
        else if (bd_language_code(c.args.value(1), code))
            o[QStringLiteral("language")] = QLatin1String(code);
    }
    return o;
}

// The order of the tests matters: the pop-up's own commands go to their own writer first, and a
// name that none of the tests claims ends as a raw command with its numbers in "args".
QJsonObject commandJson(const ButtonCommand& c) {
    if (isPopupOwnCommand(c))
        return popupCommandJson(c);
    // namedCommandJson has no branch for these two, so the title or menu number would be lost if
    // they went on to it.
    if (c.name == QLatin1String("playTitle") || c.name == QLatin1String("showMenu")) {
        const bool title = c.name == QLatin1String("playTitle");
        return QJsonObject{
            {QStringLiteral("cmd"), c.name},
            {title ? QStringLiteral("title") : QStringLiteral("menu"), double(c.args.value(0))}};
    }
    if (isNamedNavCommand(c.name))
        return namedCommandJson(c);
    QJsonArray args;
    for (unsigned v : c.args)
        args.append(double(v));
    return QJsonObject{{QStringLiteral("cmd"), c.name}, {QStringLiteral("args"), args}};
}

// `laidOut` leaves out the position, which the menu's layout gives, and an `own` of 0 or more
// leaves out the neighbours. Callers pass a count of buttons for `own`, but only its sign is used
// here. The first of thumbnail, label and pictures that is set decides the form of the button.
QJsonObject buttonJson(const ButtonSpec& b, bool laidOut, int own = -1) {
    QJsonObject o;
    // Titles and chapters count from 0, so a negative number stands for not set. The time is kept
    // in milliseconds and written in seconds: an atMs of 1500 becomes 1.5.
    if (b.thumbnail.title >= 0) {
        QJsonObject t{{QStringLiteral("title"), b.thumbnail.title},
                      {QStringLiteral("width"), b.thumbnail.width}};
        if (b.thumbnail.chapter >= 0)
            t[QStringLiteral("chapter")] = b.thumbnail.chapter;
        if (b.thumbnail.atMs >= 0)
            t[QStringLiteral("at")] = double(b.thumbnail.atMs) / 1000.0;
        o[QStringLiteral("thumbnail")] = t;
        if (!b.label.isEmpty())
            o[QStringLiteral("label")] = b.label;
        o[QStringLiteral("style")] = styleJson(b.style);
    } else if (!b.label.isEmpty()) {
        o[QStringLiteral("label")] = b.label;
        o[QStringLiteral("style")] = styleJson(b.style);
    } else {
        // The normal picture may be missing and is then left out, while the other two fields are
        // written even when empty.
        if (!b.normalImagePath.isEmpty())
            o[QStringLiteral("normalImage")] = b.normalImagePath;
        o[QStringLiteral("selectedImage")] = b.selectedImagePath;
        o[QStringLiteral("activatedImage")] = b.activatedImagePath;
    }
    if (!laidOut) {
        o[QStringLiteral("x")] = b.x;
        o[QStringLiteral("y")] = b.y;
    }
    // All four, so that a layout's own choice and a given one read back alike;
    // a menu whose pages are laid out again leaves them to its layout.
    if (own < 0)
        o[QStringLiteral("neighbours")] = QJsonObject{{QStringLiteral("up"), b.up},
                                                      {QStringLiteral("down"), b.down},
                                                      {QStringLiteral("left"), b.left},
                                                      {QStringLiteral("right"), b.right}};
    QJsonObject sounds;
    if (!b.selectSoundPath.isEmpty())
        sounds[QStringLiteral("select")] = b.selectSoundPath;
    if (!b.activateSoundPath.isEmpty())
        sounds[QStringLiteral("activate")] = b.activateSoundPath;
    if (!sounds.isEmpty())
        o[QStringLiteral("sounds")] = sounds;
    o[QStringLiteral("selectValue")] = b.selectValue;
    o[QStringLiteral("autoAction")] = b.autoAction;
    QJsonArray commands;
    for (const ButtonCommand& c : b.commandList)
        commands.append(commandJson(c));
    o[QStringLiteral("commands")] = commands;
    return o;
}

// Generated buttons are filtered out, and what they were made from is written in their place: the
// explicit pages, or the fields kept in madeBy. The fields up to the time-out are common to both
// forms; after them a menu with explicit pages returns early.
QJsonObject menuJson(const MenuSpec& m) {
    QJsonObject o;
    // The length in seconds goes with a still background only, so it is not written beside a
    // video.
    if (!m.background.isEmpty()) {
        o[QStringLiteral("background")] = m.background;
        o[QStringLiteral("seconds")] = m.seconds;
    } else {
        o[QStringLiteral("video")] = m.video;
    }
    if (!m.audio.isEmpty())
        o[QStringLiteral("audio")] = QJsonArray::fromStringList(m.audio);
    o[QStringLiteral("keepBackgroundAudio")] = m.keepBackgroundAudio;
    o[QStringLiteral("keepSelection")] = m.keepSelection;
    o[QStringLiteral("defaultButton")] = m.defaultButton;
    o[QStringLiteral("opacity")] =
        m.opacityFromImages ? QStringLiteral("image") : QStringLiteral("half");
    const bool laidOut = m.layout.kind != LayoutKind::None;
    if (laidOut)
        o[QStringLiteral("layout")] = layoutJson(m.layout);
    // A menu with generated parts: its own buttons only, the rest made again.
    int own = 0;
    for (const ButtonSpec& b : m.buttons)
        own += b.generated == GeneratedButton::None ? 1 : 0;
    // One generated button is enough, and so are explicit pages. With 6 buttons of which 4 are the
    // menu's own, 4 differs from 6 and the menu's style is written, as the generated buttons have
    // no entry of their own to carry one.
    const bool expanded = own != m.buttons.size() || m.explicitPages;
    if (expanded)
        o[QStringLiteral("style")] = styleJson(m.style);
    if (!m.heading.isEmpty())
        o[QStringLiteral("heading")] = m.heading;
    if (m.timeout > 0) {
        o[QStringLiteral("timeout")] = m.timeout;
        o[QStringLiteral("timeoutButton")] = m.timeoutButton;
    }
    // The hidden page in front (of a time-out, of marks, of a page kept).
    int hidden = 0;
    // A single Timer button shows that page 0 is the hidden one. With a pageCount of 3 the loop
    // below then writes pages 1 and 2; without the shift, page 0 would be written as a page of the
    // project too.
    for (const ButtonSpec& b : m.buttons)
        hidden = b.generated == GeneratedButton::Timer ? 1 : hidden;
    if (m.explicitPages) {
        QJsonArray pages;
        for (int p = hidden; p < m.pageCount; ++p) {
            QJsonArray buttons;
            for (const ButtonSpec& b : m.buttons)
                if (b.generated == GeneratedButton::None && b.page == p)
                    buttons.append(buttonJson(b, laidOut, laidOut ? own : -1));
            pages.append(QJsonObject{{QStringLiteral("buttons"), buttons}});
        }
        o[QStringLiteral("pages")] = pages;
        // The buttons are inside their pages now, so neither the madeBy fields nor a flat
        // "buttons" list may follow.
        return o;
    }
    // These fields go back under the keys they are kept by, and before "buttons", which is set
    // last and would win over an equal key.
    for (auto it = m.madeBy.begin(); it != m.madeBy.end(); ++it)
        o[it.key()] = it.value();
    QJsonArray buttons;
    // madeFrom is the index where the made buttons begin, negative when there are none. With
    // madeFrom 3 and 10 buttons, only 0 to 2 are looked at; the other 7 are left to the madeBy
    // fields.
    const int given = m.madeFrom >= 0 ? m.madeFrom : int(m.buttons.size());
    for (int i = 0; i < given; ++i)
        if (m.buttons[i].generated == GeneratedButton::None)
            buttons.append(buttonJson(m.buttons[i], laidOut, expanded && laidOut ? own : -1));
    // A menu without made buttons keeps its list even when it is empty; one with made buttons gets
    // the list only if it has some of its own as well.
    if (!buttons.isEmpty() || m.madeFrom < 0)
        o[QStringLiteral("buttons")] = buttons;
    return o;
}

// The pop-up as given: its own buttons (not the chapters' of each title).
QJsonObject popupJson(const PopupSpec& p) {
    const MenuSpec& m = p.menu;
    QJsonObject o;
    o[QStringLiteral("defaultButton")] = m.defaultButton;
    o[QStringLiteral("opacity")] =
        m.opacityFromImages ? QStringLiteral("image") : QStringLiteral("half");
    const bool laidOut = m.layout.kind != LayoutKind::None;
    if (laidOut)
        o[QStringLiteral("layout")] = layoutJson(m.layout);
    QJsonArray buttons;
    // No `own` is passed, so each button keeps its neighbours, with a layout or without.
    for (const ButtonSpec& b : m.buttons)
        buttons.append(buttonJson(b, laidOut));
    o[QStringLiteral("buttons")] = buttons;
    if (p.chaptersOfCurrent)
        o[QStringLiteral("chaptersOf")] = QStringLiteral("current");
    if (p.timeout > 0)
        o[QStringLiteral("timeout")] = p.timeout;
    return o;
}

// The result is a value and not an object because a subtitle given as one line goes back as that
// plain string, and its other fields are then not looked at. In the object form, `source` counts
// only when there are no files.
QJsonValue subtitleJson(const SubtitleSpec& s) {
    if (!s.line.isEmpty())
        return s.line;
    QJsonObject o;
    if (s.files.isEmpty())
        o[QStringLiteral("source")] = s.source;
    else
        o[QStringLiteral("file")] = s.files.value(0);
    if (!s.lang.isEmpty())
        o[QStringLiteral("lang")] = s.lang;
    if (s.isDefault)
        o[QStringLiteral("default")] = true;
    if (s.forced)
        o[QStringLiteral("forced")] = true;
    if (!s.charset.isEmpty())
        o[QStringLiteral("charset")] = s.charset;
    if (!s.style.isEmpty())
        o[QStringLiteral("style")] = s.style;
    // Text subtitles' look is their style; PGS pictures keep their place or move.
    if (!s.text && s.bottomOffset >= 0)
        o[QStringLiteral("bottomOffset")] = s.bottomOffset;
    return o;
}

QJsonObject audioJson(const AudioSpec& a) {
    QJsonObject o;
    if (a.file.isEmpty())
        o[QStringLiteral("source")] = a.source;
    else
        o[QStringLiteral("file")] = a.file;
    if (!a.lang.isEmpty())
        o[QStringLiteral("lang")] = a.lang;
    if (a.isDefault)
        o[QStringLiteral("default")] = true;
    // The test is for not zero rather than above zero, so a negative offset is written too.
    if (a.offsetMs != 0)
        o[QStringLiteral("offsetMs")] = a.offsetMs;
    return o;
}

QJsonObject titleJson(const TitleSpec& t) {
    QJsonObject o{{QStringLiteral("video"), t.video}};
    // Whether a list was given is kept apart from what is in it: a given but empty list is written
    // as [], which a reader can tell from a missing field.
    if (t.audioListed) {
        QJsonArray audio;
        for (const AudioSpec& a : t.audio)
            audio.append(audioJson(a));
        o[QStringLiteral("audio")] = audio;
    }
    if (!t.chapters.isEmpty()) {
        QJsonArray times;
        // Times are kept in milliseconds and written in seconds: 90500 becomes 90.5.
        for (qint64 ms : t.chapters)
            times.append(double(ms) / 1000.0);
        o[QStringLiteral("chapters")] = times;
    }
    // Having the pop-up is the plain case, so only a title without it gets the field.
    if (!t.popup)
        o[QStringLiteral("popup")] = false;
    if (!t.subtitles.isEmpty()) {
        QJsonArray subs;
        for (const SubtitleSpec& s : t.subtitles)
            subs.append(subtitleJson(s));
        o[QStringLiteral("subtitles")] = subs;
    }
    // With another value the field stays out, which leaves the choice to whatever a missing field
    // means to the reader.
    if (t.after == BD_TITLE_AFTER_NEXT || t.after == BD_TITLE_AFTER_STOP)
        o[QStringLiteral("after")] =
            t.after == BD_TITLE_AFTER_NEXT ? QStringLiteral("next") : QStringLiteral("stop");
    return o;
}

QJsonObject prepareJson(const PrepareSpec& p) {
    QJsonObject o{
        {QStringLiteral("crf"), p.crf},
        {QStringLiteral("preset"), p.preset},
        {QStringLiteral("keepLongGop"), p.keepLongGop},
        {QStringLiteral("audio"), p.lpcm ? QStringLiteral("lpcm") : QStringLiteral("ac3")}};
    // A bitrate of 0 stands for none given and is not written as a number.
    if (p.bitrateKbps > 0)
        o[QStringLiteral("bitrate")] = p.bitrateKbps;
    return o;
}

} // namespace

// Optional fields stay out when they are empty, while "prepare" and "titles" are written in each
// case. The lists must keep their order, since commands and thumbnails name titles and menus by
// their place in them.
QJsonDocument projectJson(const Project& project) {
    QJsonObject root;
    if (!project.volumeLabel.isEmpty())
        root[QStringLiteral("volumeLabel")] = project.volumeLabel;
    if (project.ultraHd)
        root[QStringLiteral("disc")] = QStringLiteral("uhd");
    if (!project.fit.isEmpty())
        root[QStringLiteral("fit")] = project.fit;
    root[QStringLiteral("prepare")] = prepareJson(project.prepare);
    if (!project.subtitleStyle.isEmpty())
        root[QStringLiteral("subtitleStyle")] = project.subtitleStyle;
    QJsonArray titles;
    for (const TitleSpec& t : project.titles)
        titles.append(titleJson(t));
    root[QStringLiteral("titles")] = titles;
    if (!project.firstPlay.isEmpty())
        root[QStringLiteral("firstPlay")] = project.firstPlay;
    if (!project.menus.isEmpty()) {
        QJsonArray menus;
        for (const MenuSpec& m : project.menus)
            menus.append(menuJson(m));
        root[QStringLiteral("menus")] = menus;
    }
    if (project.popup.present)
        root[QStringLiteral("popup")] = popupJson(project.popup);
    return QJsonDocument(root);
}

// QSaveFile writes to a temporary file and puts it in place of the target in commit(), so a failed
// save leaves an earlier project as it was. The steps stop at the first that fails, and without
// commit() the temporary file is dropped. `errorString` is written without a test, so it must not
// be null on failure.
bool saveProject(const Project& project, const QString& path, QString* errorString) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(projectJson(project).toJson()) < 0 ||
        !file.commit()) {
        *errorString = QStringLiteral("%1: cannot be written (%2)")
                           .arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
}

} // namespace bdforge
