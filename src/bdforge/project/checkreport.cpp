/*
 * Reports on a project file without building the disc, once as JSON and once as lines of text.
 * Both forms construct a CheckedProject, which loads and checks the project and fills a job with
 * its menu records, and then merely format what it holds. Specs, input reports and job records are
 * kept apart and joined here: inputs by their "where" key, menus and buttons by index. A project
 * that does not load yields just its flags and problems, while an invalid one still gets the full
 * report without a size.
 */
#include <bdforge/project/checkreport.h>

#include <bdforge/util/jsonfields_p.h>

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/inputanalyses.h>
#include <bdforge/authoring/titlestage.h>
#include <bdforge/discview/reportjson.h>
#include <bdforge/project/chapters.h>
#include <bdforge/project/discfit.h>
#include <bdforge/project/project.h>
#include <bdforge/project/projectcheck.h>
#include <bdforge/project/tracks.h>

#include <QDir>

namespace bdforge {

using namespace json;

namespace {

// Joins two views of one button: position, links and commands come from the project's spec, the
// header bytes from the job's record. `header` must point to at least CBDButton::HeaderSize bytes.
// Width and height are those of the selected image.
QJsonObject button(const ButtonSpec& b, const unsigned char* header) {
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

// One check of a project file, as both reports give it: the project read and
// checked, what the checks read of its inputs (kept for the warnings and the
// size), the records as the build gets them (state fields filled from the
// pictures present) and, for a valid project, the size.
struct CheckedProject {
    // Passed to the checks by pointer, so the reports should read this copy after the constructor
    // has finished.
    Project project;
    bool loaded = false;
    bool valid = false;
    QStringList problems;
    QStringList warnings;
    QVector<InputReport> reports;
    InputAnalyses analyses;
    CBDMixInfo job;
    bool sized = false;
    DiscSizeEstimate size;

    // The order matters: checkProject receives the analyses that the warnings and the size
    // estimate are given afterwards. Loading and checking add to the same problem list. If loading
    // fails, the remaining members keep their defaults and the job has no menus to look up.
    CheckedProject(const QString& path, DISC_MEDIA_E media) {
        loaded = loadProject(path, &project, &problems);
        if (!loaded)
            return;
        valid = checkProject(&project, &reports, &problems, &analyses);
        warnings = subtitleWarnings(project, &analyses);
        QVector<QStringList> subtitles;
        // Runs for an invalid project too, because both reports read button headers from the job
        // whatever the verdict. The subtitle lists are an output the reports have no use for.
        applyProject(project, &job, &subtitles);
        QString sizeError;
        // The && keeps the estimate from running on an invalid project. Its error text is dropped;
        // a failed estimate shows as a report without a size.
        sized = valid && estimateProjectSize(project, &analyses, media, &size, &sizeError);
    }
};

} // namespace

QJsonObject checkReportJson(const QString& path, bool* valid, DISC_MEDIA_E media) {
    QJsonObject o{{"format", "bdforge-check"}, {"version", kReportJsonVersion}};
    o["project"] = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    CheckedProject c(path, media);
    const Project& project = c.project;
    o["loaded"] = c.loaded;
    o["valid"] = c.valid;
    o["problems"] = strings(c.problems);
    // Written before the early return below, so the caller gets false for a project that did not
    // load. The pointer may be null.
    if (valid)
        *valid = c.valid;
    if (!c.loaded)
        return o;
    o["notes"] = strings(project.notes);
    o["warnings"] = strings(c.warnings);

    QJsonArray titles;
    for (int j = 0; j < project.titles.size(); ++j) {
        const TitleSpec& t = project.titles[j];
        QJsonArray tracks;
        // Input reports are found by their key, "titles[0].video" for the first title. Without a
        // match the track list stays an empty array.
        for (const InputReport& r : c.reports)
            if (r.where == QStringLiteral("titles[%1].video").arg(j))
                tracks = tracksJson(r.tracks);
        QJsonArray chapters;
        // JSON numbers are doubles, which hold whole milliseconds exactly up to 2^53.
        for (qint64 ms : t.chapters)
            chapters << double(ms);
        titles << QJsonObject{
            {"video", t.video},
            {"chapters", chapters},
            {"picture", QJsonObject{{"width", t.picture.width},
                                    {"height", t.picture.height},
                                    {"fps", t.picture.fps}}},
            {"subtitles", strings(fillSubtitlePlaceholders(subtitleStageLines(t), t.picture.width,
                                                           t.picture.height))},
            {"tracks", tracks}};
    }
    o["titles"] = titles;
    // The key is present for Ultra HD projects alone; a reader has to take its absence as the
    // other case.
    if (project.ultraHd)
        o["disc"] = QStringLiteral("uhd");

    QJsonArray menus;
    for (int m = 0; m < project.menus.size(); ++m) {
        const MenuSpec& menu = project.menus[m];
        QJsonArray buttons;
        // The same m and b index the project and the job, so applyProject has to have created the
        // menus and buttons in project order. A change to that order would pair a button with
        // another one's header.
        for (int b = 0; b < menu.buttons.size(); ++b)
            buttons << button(menu.buttons[b], c.job.menu(m)->button(b)->buttonHeader());
        menus << QJsonObject{{"video", menu.video},
                             {"background", menu.background},
                             {"defaultButton", menu.defaultButton},
                             {"keepSelection", menu.keepSelection},
                             {"opacityFromImages", menu.opacityFromImages},
                             {"buttons", buttons}};
    }
    o["menus"] = menus;

    QJsonArray inputs;
    // Lists the inputs of titles and menus alike, with the refusals that the text report does not
    // print in its lines.
    for (const InputReport& r : c.reports)
        inputs << QJsonObject{{"where", r.where},
                              {"file", r.file},
                              {"streams", strings(r.streams)},
                              {"refusals", strings(r.refusals)}};
    o["inputs"] = inputs;
    o["layout"] = strings(discLayout(project));
    // Left out, not set to zero, when there is no estimate, so a missing key cannot be mistaken
    // for an empty disc.
    if (c.sized)
        o["size"] = discSizeJson(c.size);
    return o;
}

namespace {

// What the disc will carry of an input, as the checks found it.
void streamLines(const QVector<InputReport>& reports, const QString& where, QStringList* out) {
    // Matches on the same "where" keys as the JSON report, such as "titles[0].video" or
    // "menus[0].video". An input without a report adds no lines.
    for (const InputReport& report : reports)
        if (report.where == where)
            for (const QString& stream : report.streams)
                *out << QStringLiteral("    ") + stream;
}

} // namespace

// Problems, notes and warnings are returned in lists of their own, so the caller can place them
// apart from the report lines. For a project that did not load, `report` stays empty.
CheckReportText checkReportText(const QString& path, DISC_MEDIA_E media) {
    CheckedProject c(path, media);
    const Project& project = c.project;
    const QVector<InputReport>& reports = c.reports;
    CheckReportText r;
    r.loaded = c.loaded;
    r.valid = c.valid;
    r.problems = c.problems;
    if (!r.loaded)
        return r;
    r.notes = project.notes;
    r.warnings = c.warnings;

    // A reference, so that each line appended below lands in the returned struct.
    QStringList& o = r.report;
    o << QStringLiteral("Project: ") + QDir::toNativeSeparators(project.file);
    if (project.ultraHd)
        o << QStringLiteral("Disc: ") + ultraHdDiscText();
    o << QStringLiteral("Titles: %1").arg(project.titles.size());
    for (int j = 0; j < project.titles.size(); ++j) {
        // The key counts from 0 and must be spelled as the checks spell it, or the title's streams
        // and tracks silently drop out of the report.
        const QString where = QStringLiteral("titles[%1].video").arg(j);
        o << QStringLiteral("  title %1: ").arg(j) +
                 QDir::toNativeSeparators(project.titles[j].video);
        streamLines(reports, where, &o);
        for (const InputReport& report : reports)
            if (report.where == where)
                for (const QString& line : trackLines(report.tracks, report.file))
                    o << QStringLiteral("    track: ") + line;
        // As tsMuxeR will read them, once the build has placed them on the picture.
        const Picture& picture = project.titles[j].picture;
        for (const QString& line :
             fillSubtitleSize(subtitleStageLines(project.titles[j]), picture.width, picture.height))
            o << QStringLiteral("    subtitle: ") + line;
        // A title without chapters gets no line at all, not an empty one.
        if (!project.titles[j].chapters.isEmpty()) {
            QStringList times;
            for (qint64 ms : project.titles[j].chapters)
                times << clockText(ms);
            o << QStringLiteral("    chapters: ") + times.join(QStringLiteral(", "));
        }
    }
    o << QStringLiteral("Menus: %1").arg(project.menus.size());
    for (int m = 0; m < project.menus.size(); ++m) {
        const MenuSpec& menu = project.menus[m];
        // A menu that opens on a hidden page (a time-out's, marks', a page kept)
        // passes it again at every repeat, which selects the button again.
        bool opening = false;
        // One Timer button is enough: a menu with keepSelection set and such a button is reported
        // as selecting again at each repeat.
        for (const ButtonSpec& b : menu.buttons)
            opening = opening || b.generated == GeneratedButton::Timer;
        // Names and labels are joined, not put in with arg(): they may hold "%1".
        o << QStringLiteral("  menu %1: ").arg(m) +
                 QDir::toNativeSeparators(menu.background.isEmpty() ? menu.video
                                                                    : menu.background) +
                 QStringLiteral(", %1 button(s), enters on button %2")
                     .arg(menu.buttons.size())
                     .arg(menu.defaultButton) +
                 (menu.keepSelection && !opening
                      ? QStringLiteral(", keeps the selection while the background repeats")
                      : QStringLiteral(", selects it again whenever the background repeats")) +
                 (menu.opacityFromImages ? QString() : QStringLiteral(", half-opaque colours"));
        streamLines(reports, QStringLiteral("menus[%1].video").arg(m), &o);
        for (int b = 0; b < menu.buttons.size(); ++b) {
            const ButtonSpec& btn = menu.buttons[b];
            // Points into the job's record, which `c` owns, so it stays good for the whole
            // function.
            const unsigned char* header = c.job.menu(m)->button(b)->buttonHeader();
            // arg() fills the lowest numbered marker left, so the calls must stay in the order %1
            // to %11. The seventh is empty for a button without auto action, which closes up the
            // text after the select value.
            o << QStringLiteral("    button %1: %2x%3 at (%4, %5), select value %6%7, up %8 down "
                                "%9 left %10 right %11")
                     .arg(b)
                     .arg(btn.selectedImage.width())
                     .arg(btn.selectedImage.height())
                     .arg(btn.x)
                     .arg(btn.y)
                     .arg(btn.selectValue)
                     .arg(btn.autoAction ? QStringLiteral(", auto action") : QString())
                     .arg(btn.up)
                     .arg(btn.down)
                     .arg(btn.left)
                     .arg(btn.right);
            if (!btn.label.isEmpty())
                o << QStringLiteral("      label: \"") + btn.label + QStringLiteral("\" in ") +
                         btn.style.font + QStringLiteral(" %1 px").arg(btn.style.size);
            o << QStringLiteral("      header: ") + hex(header, CBDButton::HeaderSize);
            // Inside this loop `c` is the command and hides the checked project of the same name.
            // The bytes and the description go in through one two-argument arg(), so a "%1" within
            // either would not be replaced.
            for (const BD_COMMAND& c : btn.commands)
                o << QStringLiteral("      command: %1  %2")
                         .arg(hex(c.bytes, 12), describeCommand(c));
        }
    }
    // Printed for invalid projects as well; the size below needs a valid one and a successful
    // estimate.
    o << QStringLiteral("Disc layout:");
    for (const QString& line : discLayout(project))
        o << QStringLiteral("  ") + line;
    if (c.sized) {
        o << QStringLiteral("Size:");
        for (const QString& line : describeDiscSize(c.size))
            o << QStringLiteral("  ") + line;
    }
    return r;
}

} // namespace bdforge
