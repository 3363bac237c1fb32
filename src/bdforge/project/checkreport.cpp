#include <bdforge/project/checkreport.h>

#include <bdforge/util/jsonfields_p.h>

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/inputanalyses.h>
#include <bdforge/authoring/titlestage.h>
#include <bdforge/discview/reportjson.h>
#include <bdforge/project/discfit.h>
#include <bdforge/project/project.h>
#include <bdforge/project/projectcheck.h>
#include <bdforge/project/tracks.h>

#include <QDir>

namespace bdforge {

using namespace json;

namespace {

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

} // namespace

QJsonObject checkReportJson(const QString& path, bool* valid, DISC_MEDIA_E media) {
    QJsonObject o{{"format", "bdforge-check"}, {"version", kReportJsonVersion}};
    o["project"] = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    Project project;
    QStringList problems;
    const bool loaded = loadProject(path, &project, &problems);
    o["loaded"] = loaded;
    if (!loaded) {
        o["valid"] = false;
        o["problems"] = strings(problems);
        if (valid)
            *valid = false;
        return o;
    }
    QVector<InputReport> reports;
    // What the checks read, for the subtitle warnings below.
    InputAnalyses analyses;
    const bool ok = checkProject(&project, &reports, &problems, &analyses);
    o["valid"] = ok;
    o["problems"] = strings(problems);
    o["notes"] = strings(project.notes);
    o["warnings"] = strings(subtitleWarnings(project, &analyses));

    QJsonArray titles;
    for (int j = 0; j < project.titles.size(); ++j) {
        const TitleSpec& t = project.titles[j];
        QJsonArray tracks;
        for (const InputReport& r : reports)
            if (r.where == QStringLiteral("titles[%1].video").arg(j))
                tracks = tracksJson(r.tracks);
        QJsonArray chapters;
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
    if (project.ultraHd)
        o["disc"] = QStringLiteral("uhd");

    // The records as the build gets them: state fields filled from the pictures present.
    CBDMixInfo job;
    QVector<QStringList> subtitles;
    applyProject(project, &job, &subtitles);
    QJsonArray menus;
    for (int m = 0; m < project.menus.size(); ++m) {
        const MenuSpec& menu = project.menus[m];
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
    for (const InputReport& r : reports)
        inputs << QJsonObject{{"where", r.where},
                              {"file", r.file},
                              {"streams", strings(r.streams)},
                              {"refusals", strings(r.refusals)}};
    o["inputs"] = inputs;
    o["layout"] = strings(discLayout(project));
    DiscSizeEstimate size;
    QString sizeError;
    if (ok && estimateProjectSize(project, &analyses, media, &size, &sizeError))
        o["size"] = discSizeJson(size);
    if (valid)
        *valid = ok;
    return o;
}

} // namespace bdforge
