/*
 * Builds a JSON tree out of a finished DiscReport, which it only reads. discReportJson walks the
 * report's lists in order and hands the elements to converters by type: object() for titles and
 * start objects, playlist() with its clips and their streams, menu() with its clips. Arrays keep
 * the order of the lists they come from, so a position in the JSON is the position in the report.
 * The key names and the kind words are what readers of the JSON depend on, so they cannot be
 * renamed freely.
 */
#include <bdforge/discview/reportjson.h>

#include <bdforge/util/jsonfields_p.h>

namespace bdforge {

using namespace json;

namespace {

// The kind is used directly as an index, so its values have to stay 0, 1 and 2 in the order of the
// table: a kind of 1 gives "movie". A further kind needs its word here, or the read goes past the
// array.
QJsonObject object(const VerifyObject& o) {
    static const char* const kinds[] = {"none", "movie", "bdj"};
    return QJsonObject{{"kind", kinds[o.kind]}, {"id", number(o.id)}};
}

QJsonObject stream(const VerifyStream& s) {
    static const char* const kinds[] = {"video", "audio", "subtitle", "menu"};
    // As in object(), the kind indexes the table, so 2 gives "subtitle" and the enumeration must
    // keep this order.
    QJsonObject o{{"kind", kinds[s.kind]}, {"codingType", s.codingType},
                  {"pid", s.pid},          {"format", s.format},
                  {"rate", s.rate},        {"lang", s.lang},
                  {"subPath", s.subPath}};
    // HEVC video of an Ultra HD disc only.
    if (s.dynamicRange >= 0) {
        // A negative range leaves out both keys rather than writing -1, so readers have to test
        // for the key.
        o[QStringLiteral("dynamicRange")] = s.dynamicRange;
        o[QStringLiteral("colorSpace")] = s.colorSpace;
    }
    return o;
}

QJsonObject playlist(const VerifyPlaylist& p) {
    QJsonArray clips, marks;
    for (const VerifyClip& c : p.clips) {
        QJsonArray streams;
        for (const VerifyStream& s : c.streams)
            streams << stream(s);
        clips << QJsonObject{{"id", c.id},
                             {"inTime", number(c.inTime)},
                             {"outTime", number(c.outTime)},
                             {"startTime", number(c.startTime)},
                             {"packets", number(c.packets)},
                             {"streams", streams}};
    }
    for (const VerifyMark& m : p.marks)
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

QJsonObject menu(const VerifyMenu& m) {
    QJsonArray clips;
    for (const VerifyMenuClip& c : m.clips) {
        QJsonArray types, pids;
        // A byte widens to int on its way into QJsonValue, so it is written as a number, not as a
        // character.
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
    return QJsonObject{{"playlist", number(m.playlist)},
                       {"streams", m.streams},
                       {"popup", m.popup},
                       {"clips", clips}};
}

} // namespace

QJsonObject discReportJson(const DiscReport& r) {
    QJsonArray titles, objects, playlists, menus;
    for (const VerifyObject& t : r.titles)
        titles << object(t);
    for (const QVector<BD_COMMAND>& commands : r.movieObjects) {
        // An object without commands still adds an empty array, which keeps the later objects at
        // their own index.
        QJsonArray list;
        for (const BD_COMMAND& c : commands)
            list << command(c);
        objects << list;
    }
    for (const VerifyPlaylist& p : r.playlists)
        playlists << playlist(p);
    for (const VerifyMenu& m : r.menus)
        menus << menu(m);
    // "playlistCount" comes from its own field, not from the size of "playlists", so the two may
    // differ. "ok" is worked out by r.ok() at this moment and is not stored.
    QJsonObject report{{"format", "bdforge-verify"},
                       {"version", kReportJsonVersion},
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
    // Without Ultra HD facts the whole key is missing. readUltraHdIndex sets the disc type, 4K
    // flag and HDR flags only together with `extension`, so a reader should look at that one
    // first.
    if (r.ultraHd.present)
        report[QStringLiteral("ultraHd")] =
            QJsonObject{{"version", r.ultraHd.version},
                        {"extension", r.ultraHd.extension},
                        {"discType", r.ultraHd.discType},
                        {"has4k", r.ultraHd.has4k},
                        {"hdrFlags", r.ultraHd.hdrFlags},
                        {"initialDynamicRange", r.ultraHd.initialDynamicRange}};
    return report;
}

} // namespace bdforge
