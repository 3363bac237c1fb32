/*
 * Builds the tool's two machine-readable reports as Qt JSON objects. checkJson loads and checks a
 * project and writes the result to the stream itself; discReportJson only converts a finished
 * DiscReport and leaves printing to its caller. The small helpers turn one record into one object
 * and nest in each other, from command up to button or from stream up to playlist. Both reports
 * carry the same kJsonReportVersion, so raising it for one raises it for the other.
 */
#include "jsonreport.h"

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/inputanalyses.h>
#include <bdforge/authoring/titlestage.h>
#include <bdforge/project/project.h>
#include <bdforge/project/projectcheck.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

namespace bdcli {

namespace {

QJsonArray strings(const QStringList& list) {
    return QJsonArray::fromStringList(list);
}

// n must not exceed what bytes points to. Each byte becomes two lowercase digits, so the 12 bytes
// of a command give 24 characters.
QString hex(const unsigned char* bytes, int n) {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), n).toHex());
}

QJsonObject command(const BD_COMMAND& c) {
    return QJsonObject{{"bytes", hex(c.bytes, 12)}, {"text", bdforge::describeCommand(c)}};
}

// Ticks and counts stay below 2^53, which a JSON number holds exactly.
QJsonValue number(uint64_t v) {
    // Past that bound neighbours merge: 9007199254740993 would come out as 9007199254740992.
    return QJsonValue(double(v));
}

// header must point to at least CBDButton::HeaderSize bytes; checkJson takes it from the built
// job, while the rest comes from the project's own button. The size reported is that of the
// selected picture.
QJsonObject button(const bdforge::ButtonSpec& b, const unsigned char* header) {
    QJsonArray commands;
    for (const BD_COMMAND& c : b.commands)
        commands << command(c);
    return QJsonObject{{"x", b.x},
                       {"y", b.y},
                       {"width", b.selectedImage.width()},
                       {"height", b.selectedImage.height()},
                       {"selectValue", b.selectValue},
                       {"autoAction", b.autoAction},
                       {"up", b.up},
                       {"down", b.down},
                       {"left", b.left},
                       {"right", b.right},
                       {"label", b.label},
                       {"header", hex(header, CBDButton::HeaderSize)},
                       {"commands", commands}};
}

QJsonObject object(const bdforge::VerifyObject& o) {
    // The position of each name has to match the value of o.kind: 0 is none, 1 movie, 2 bdj. A
    // kind added to the library needs its name added here.
    static const char* const kinds[] = {"none", "movie", "bdj"};
    return QJsonObject{{"kind", kinds[o.kind]}, {"id", number(o.id)}};
}

QJsonObject stream(const bdforge::VerifyStream& s) {
    // The same rule as in object(): s.kind picks the name by position, so 2 gives subtitle.
    static const char* const kinds[] = {"video", "audio", "subtitle", "menu"};
    return QJsonObject{{"kind", kinds[s.kind]}, {"codingType", s.codingType},
                       {"pid", s.pid},          {"format", s.format},
                       {"rate", s.rate},        {"lang", s.lang},
                       {"subPath", s.subPath}};
}

// Streams are nested in their clip and clips in the playlist, in the order the report holds them.
// Times are written as the report's own counts, with no conversion to seconds.
QJsonObject playlist(const bdforge::VerifyPlaylist& p) {
    QJsonArray clips, marks;
    for (const bdforge::VerifyClip& c : p.clips) {
        QJsonArray streams;
        for (const bdforge::VerifyStream& s : c.streams)
            streams << stream(s);
        clips << QJsonObject{{"id", c.id},
                             {"inTime", number(c.inTime)},
                             {"outTime", number(c.outTime)},
                             {"startTime", number(c.startTime)},
                             {"packets", number(c.packets)},
                             {"streams", streams}};
    }
    for (const bdforge::VerifyMark& m : p.marks)
        marks << QJsonObject{
            {"start", number(m.start)}, {"clip", number(m.clip)}, {"entry", m.entry}};
    return QJsonObject{{"number", number(p.number)},
                       {"duration", number(p.duration)},
                       {"chapters", number(p.chapters)},
                       {"menuStreams", p.menuStreams},
                       {"playedBy", strings(p.playedBy)},
                       {"clips", clips},
                       {"marks", marks},
                       {"subPathClips", strings(p.subPathClips)}};
}

QJsonObject menu(const bdforge::VerifyMenu& m) {
    QJsonArray clips;
    for (const bdforge::VerifyMenuClip& c : m.clips) {
        QJsonArray types, pids;
        // uint8_t is promoted to int here, so the array gets numbers and not characters.
        for (uint8_t t : c.codingTypes)
            types << t;
        for (uint16_t p : c.pids)
            pids << p;
        clips << QJsonObject{{"id", c.id},
                             {"read", c.read},
                             {"codingTypes", types},
                             {"pids", pids},
                             {"sourcePackets", number(c.sourcePackets)}};
    }
    return QJsonObject{{"playlist", number(m.playlist)}, {"streams", m.streams}, {"clips", clips}};
}

// QJsonObject keeps its keys sorted, so the text does not follow the order in which callers set
// them.
void print(QTextStream& out, const QJsonObject& o) {
    out << QJsonDocument(o).toJson(QJsonDocument::Indented);
    out.flush();
}

} // namespace

// Returns whether the project is valid and writes one JSON object either way, with the problems
// inside it.
bool checkJson(const QString& path, QTextStream& out) {
    QJsonObject o{{"format", "bdforge-check"}, {"version", kJsonReportVersion}};
    // A relative path is taken from the current directory and tidied: run in /work/disc, ../a/./p
    // becomes /work/a/p.
    o["project"] = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    bdforge::Project project;
    QStringList problems;
    const bool loaded = bdforge::loadProject(path, &project, &problems);
    o["loaded"] = loaded;
    // A project that did not load gets this short form without titles, menus, inputs and layout,
    // so a reader of the JSON must look at loaded before using them.
    if (!loaded) {
        o["valid"] = false;
        o["problems"] = strings(problems);
        print(out, o);
        return false;
    }
    QVector<bdforge::InputReport> reports;
    // What the checks read, for the subtitle warnings below.
    InputAnalyses analyses;
    // An invalid project is still described in full below; the verdict only goes into valid and
    // the return value. This call has to come before the warnings and the inputs, which use the
    // analyses and reports it is given to fill.
    const bool valid = bdforge::checkProject(&project, &reports, &problems, &analyses);
    o["valid"] = valid;
    o["problems"] = strings(problems);
    o["notes"] = strings(project.notes);
    o["warnings"] = strings(bdforge::subtitleWarnings(project, &analyses));

    QJsonArray titles;
    for (const bdforge::TitleSpec& t : project.titles) {
        QJsonArray chapters;
        // Cast directly and not through number(), whose unsigned parameter would lose a negative
        // sign.
        for (qint64 ms : t.chapters)
            chapters << double(ms);
        titles << QJsonObject{
            {"video", t.video},
            {"chapters", chapters},
            {"picture", QJsonObject{{"width", t.picture.width},
                                    {"height", t.picture.height},
                                    {"fps", t.picture.fps}}},
            {"subtitles", strings(fillSubtitlePlaceholders(bdforge::subtitleStageLines(t),
                                                           t.picture.width, t.picture.height))}};
    }
    o["titles"] = titles;

    // The records as the build gets them: state fields filled from the pictures present.
    CBDMixInfo job;
    QVector<QStringList> subtitles;
    // Has to run before the menu loop, which takes the button headers out of job.
    bdforge::applyProject(project, &job, &subtitles);
    QJsonArray menus;
    // The project and the job are walked with the same m and b, so both must hold menus and
    // buttons in the same order; otherwise a header would be paired with the wrong button.
    for (int m = 0; m < project.menus.size(); ++m) {
        const bdforge::MenuSpec& menu = project.menus[m];
        QJsonArray buttons;
        for (int b = 0; b < menu.buttons.size(); ++b)
            buttons << button(menu.buttons[b], job.menu(m)->button(b)->buttonHeader());
        menus << QJsonObject{{"video", menu.video},
                             {"background", menu.background},
                             {"defaultButton", menu.defaultButton},
                             {"keepSelection", menu.keepSelection},
                             {"opacityFromImages", menu.opacityFromImages},
                             {"buttons", buttons}};
    }
    o["menus"] = menus;

    QJsonArray inputs;
    for (const bdforge::InputReport& r : reports)
        inputs << QJsonObject{{"where", r.where},
                              {"file", r.file},
                              {"streams", strings(r.streams)},
                              {"refusals", strings(r.refusals)}};
    o["inputs"] = inputs;
    o["layout"] = strings(bdforge::discLayout(project));
    print(out, o);
    return valid;
}

QJsonObject discReportJson(const bdforge::DiscReport& r) {
    QJsonArray titles, objects, playlists, menus;
    for (const bdforge::VerifyObject& t : r.titles)
        titles << object(t);
    // A movie object without commands still adds an empty array, so positions in the outer array
    // stay equal to the indices in the report.
    for (const QVector<BD_COMMAND>& commands : r.movieObjects) {
        QJsonArray list;
        for (const BD_COMMAND& c : commands)
            list << command(c);
        objects << list;
    }
    for (const bdforge::VerifyPlaylist& p : r.playlists)
        playlists << playlist(p);
    for (const bdforge::VerifyMenu& m : r.menus)
        menus << menu(m);
    return QJsonObject{{"format", "bdforge-verify"},
                       {"version", kJsonReportVersion},
                       {"disc", r.disc},
                       {"ok", r.ok()},
                       {"indexRead", r.indexRead},
                       {"hdmvTitles", number(r.hdmvTitles)},
                       {"bdjTitles", number(r.bdjTitles)},
                       {"firstPlay", object(r.firstPlay)},
                       {"topMenu", object(r.topMenu)},
                       {"titles", titles},
                       {"movieObjectsRead", r.movieObjectsRead},
                       {"movieObjects", objects},
                       {"playlistCount", r.playlistCount},
                       {"playlists", playlists},
                       {"menusListed", r.menusListed},
                       {"menus", menus},
                       {"problems", strings(r.problems)},
                       {"libblurayMessages", strings(r.libblurayMessages)}};
}

} // namespace bdcli
