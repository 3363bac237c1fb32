// The tsMuxeR stand-in, run as a program the way the library runs tsMuxeR: probe reports
// read with the controller's key rules, muxed files read back with ffprobe.

#include "support/testclips.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

QString standinPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/tsMuxeR");
}

// Blocks until the program ends and then hands back its exit code and both output texts. Arguments
// go to the process as a list, without a shell in between. A relative name in them is resolved by
// the child against workDir, or against the test's own folder when workDir is empty.
Run runStandin(const QStringList& args, const QString& workDir = QString()) {
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(standinPath(), args);
    Run r;
    if (!p.waitForStarted(10000)) {
        r.err = QStringLiteral("could not start ") + standinPath();
        return r;
    }
    // Standard input stays open: a source name must never be read from it.
    if (!p.waitForFinished(120000)) {
        // The process is reaped after the kill so that the QProcess is not destroyed while its
        // child still runs. Output gathered up to the timeout is dropped; the result carries the
        // reason in err and keeps the exit code -1.
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("timed out");
        return r;
    }
    // After a crash exitCode() says nothing useful, so it is mapped to -1, the same value as for a
    // run that did not start.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// One track of a probe report, read the way the muxing controller reads it: the keys with
// their exact blanks anywhere in a line, a Track ID line opening a track.
struct ReportTrack {
    int id = 0;
    QString type, streamId, info, lang;
    int delay = 0;
};

// Walks through the report once and fills the track opened last; lines ahead of the first Track ID
// line belong to no track and are skipped. A key that is missing leaves its field at the default,
// so a report without a delay line reads as delay 0. Errors are gathered in a second pass, which
// works even when no track was found.
QList<ReportTrack> parseReport(const QString& out, QStringList* errors = nullptr) {
    QList<ReportTrack> tracks;
    const QStringList lines = out.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // Puts the rest of the line after the key into the target and tells whether the key was
        // there. Without the key the target keeps its old text, so v may be used only behind a
        // true result.
        auto value = [&](const QString& key, QString& into) {
            const int at = line.indexOf(key);
            if (at >= 0)
                into = line.mid(at + key.size());
            return at >= 0;
        };
        QString v;
        // The blanks are part of the key: a report with one blank more or less after the colon no
        // longer matches here, or leaves a blank at the front of the value.
        if (value(QStringLiteral("Track ID:    "), v)) {
            tracks.append(ReportTrack());
            tracks.last().id = v.toInt();
        }
        if (tracks.isEmpty())
            continue;
        // Fetched anew for each line, because appending a track can move the list's elements and
        // leave an older reference dangling.
        ReportTrack& t = tracks.last();
        if (value(QStringLiteral("Stream type: "), v))
            t.type = v;
        if (value(QStringLiteral("Stream ID:   "), v))
            t.streamId = v;
        if (value(QStringLiteral("Stream info: "), v))
            t.info = v;
        if (value(QStringLiteral("Stream lang: "), v))
            t.lang = v;
        if (value(QStringLiteral("Stream delay: "), v))
            t.delay = v.toInt();
    }
    if (errors)
        for (const QString& line : lines)
            if (line.startsWith(QStringLiteral("Error: ")))
                errors->append(line.mid(7));
    return tracks;
}

// The number right after a key: digits, points and minus signs, no blank skipped.
double numberAfter(const QString& text, const QString& key) {
    // Only the first place where the key occurs is looked at. With the key "@", the text "@4.1 x"
    // gives 4.1. A missing key gives 0, and so does a run of characters that is no number, such as
    // "1.2.3" or a blank right after the key.
    const int at = text.indexOf(key);
    if (at < 0)
        return 0;
    int end = at + key.size();
    while (end < text.size() &&
           (text[end].isDigit() || text[end] == QLatin1Char('.') || text[end] == QLatin1Char('-')))
        ++end;
    return text.mid(at + key.size(), end - at - key.size()).toDouble();
}

// What the controller takes out of a stream-information text.
QMap<QString, QString> infoFields(const ReportTrack& t) {
    // Entries are added only for what the text holds: picture values need "Resolution: ", sound
    // values need "Sample Rate: ". Tests can therefore tell a missing field from a wrong one.
    QMap<QString, QString> f;
    const QString& d = t.info;
    if (d.contains(QStringLiteral("Resolution: "))) {
        const int w = int(numberAfter(d, QStringLiteral("Resolution: ")) + 0.5);
        // The height is found by using the width as key. For "Resolution: 1920:1080p" the width is
        // 1920, the key becomes "1920:" and the number after it is 1080. Adding 0.5 before the cut
        // to int rounds to the nearest whole number.
        const int h = int(numberAfter(d, QString::number(w) + QStringLiteral(":")) + 0.5);
        // The scan letter is the one character right behind "width:height", so "1920:1080p" gives
        // "p" and "720:576i" gives "i".
        const int scanAt = d.indexOf(QStringLiteral("%1:%2").arg(w).arg(h));
        f[QStringLiteral("w")] = QString::number(w);
        f[QStringLiteral("h")] = QString::number(h);
        f[QStringLiteral("scan")] = d.mid(scanAt + QStringLiteral("%1:%2").arg(w).arg(h).size(), 1);
        // QString::number writes a double with up to six significant digits and no trailing zeros:
        // 25.000 becomes "25" and 23.976 stays "23.976". The expected values in probeReport_data
        // have to be written in that form.
        f[QStringLiteral("fps")] = QString::number(numberAfter(d, QStringLiteral("Frame rate: ")));
        f[QStringLiteral("level")] = QString::number(numberAfter(d, QStringLiteral("@")));
    }
    if (d.contains(QStringLiteral("Sample Rate: "))) {
        // Bit rate, sample rate and channel count are cut to whole numbers, so a fraction in the
        // report does not show up in a comparison.
        f[QStringLiteral("br")] = QString::number(int(numberAfter(d, QStringLiteral("Bitrate: "))));
        f[QStringLiteral("sr")] =
            QString::number(int(numberAfter(d, QStringLiteral("Sample Rate: "))));
        f[QStringLiteral("ch")] =
            QString::number(int(numberAfter(d, QStringLiteral("Channels: "))));
    }
    if (!t.lang.isEmpty())
        f[QStringLiteral("lang")] = t.lang;
    return f;
}

// Runs ffprobe with JSON output and returns the top-level object. Text that is no JSON object
// gives an empty one, from which the callers read empty arrays and zeros; tests therefore compare
// counts or codec names as well as times.
QJsonObject ffprobeJson(const QStringList& args) {
    QStringList all{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-of"),
                    QStringLiteral("json")};
    all << args;
    return QJsonDocument::fromJson(testclips::ffprobe(all).toUtf8()).object();
}

QJsonArray probeStreams(const QString& file) {
    return ffprobeJson({QStringLiteral("-show_streams"), file})
        .value(QStringLiteral("streams"))
        .toArray();
}

// ffprobe writes a transport stream's PID as a hexadecimal string such as "0x1100", which toInt
// accepts with base 16. If no stream has the PID, the result is an empty object, and startOf gives
// 0 for that.
QJsonObject streamWithPid(const QJsonArray& streams, int pid) {
    for (const QJsonValue& v : streams)
        if (v.toObject().value(QStringLiteral("id")).toString().toInt(nullptr, 16) == pid)
            return v.toObject();
    return QJsonObject();
}

// ffprobe writes times as strings, so the way goes through toString(); asking the JSON value for a
// double directly would give 0.
double startOf(const QJsonObject& stream) {
    return stream.value(QStringLiteral("start_time")).toString().toDouble();
}

// Packets come in file order, which for video is decoding order, not display order. The select
// text is an ffprobe stream specifier, such as "v" for video or "s" for subtitles.
QJsonArray packets(const QString& file, const QString& select) {
    return ffprobeJson(
               {QStringLiteral("-show_packets"), QStringLiteral("-select_streams"), select, file})
        .value(QStringLiteral("packets"))
        .toArray();
}

// What ffmpeg complains about while decoding a whole file; empty for a clean stream.
QString ffmpegDecodeErrors(const QString& file) {
    QProcess ff;
    // The null output decodes the streams and throws the result away, so damage in them surfaces
    // as messages; the log level keeps warnings and statistics out of the text.
    ff.start(testclips::ffmpegPath(),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
              QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    // A failed run gets a text of its own, so it cannot look like a clean stream even when ffmpeg
    // printed nothing.
    if (!ff.waitForFinished(120000) || ff.exitCode() != 0)
        return QStringLiteral("ffmpeg failed: ") +
               QString::fromLocal8Bit(ff.readAllStandardError());
    return QString::fromLocal8Bit(ff.readAllStandardError()).trimmed();
}

// ---- A hand-made PGS subtitle file: display sets of PCS, WDS, PDS, ODS and END ----

void put16(QByteArray& b, int v) {
    // High byte first, as PGS wants its numbers: 1920 is 0x0780 and is written as 07 80. Bits
    // above the lowest sixteen are lost.
    b.append(char((v >> 8) & 0xFF));
    b.append(char(v & 0xFF));
}

// Builds one segment as a .sup file stores it: a header of 13 bytes (2 for the mark, 4 for each of
// the two time stamps, 1 for the type, 2 for the length) and then the payload. Times are in units
// of 1/90000 s. The length counts the payload alone, so an END segment has length 0, and a payload
// must stay below 65536 bytes.
QByteArray segment(quint32 pts, quint8 type, const QByteArray& payload) {
    QByteArray s("PG");
    for (int i = 3; i >= 0; --i)
        s.append(char((pts >> (8 * i)) & 0xFF));
    s.append(4, '\0'); // decoding time stamp: unused
    s.append(char(type));
    put16(s, payload.size());
    return s + payload;
}

// Describes what is on screen from this display set on. With show set it lists one object and
// takes 19 bytes; without it the object count is 0, the payload ends after 11 bytes, and the
// picture is cleared. The object, window and palette numbers used here must match the ones makeSup
// and windowSegment write.
QByteArray compositionSegment(int number, bool show, int x, int y) {
    QByteArray p;
    put16(p, 1920);
    put16(p, 1080);
    p.append(char(0x10)); // 23.976
    put16(p, number);
    p.append(char(show ? 0x80 : 0x00)); // epoch start, or a normal case that clears
    p.append(char(0));                  // no palette-only update
    p.append(char(0));                  // palette 0
    p.append(char(show ? 1 : 0));
    if (show) {
        put16(p, 0);       // object 0
        p.append(char(0)); // window 0
        p.append(char(0)); // not cropped
        // The position is counted in pixels of the 1920 by 1080 frame given at the start of the
        // segment.
        put16(p, x);
        put16(p, y);
    }
    return p;
}

// Declares one window with id 0, the one the composition refers to, followed by its position and
// size. makeSup passes the object's own rectangle, so the picture fills its window exactly.
QByteArray windowSegment(int x, int y, int w, int h) {
    QByteArray p;
    p.append(char(1));
    p.append(char(0));
    put16(p, x);
    put16(p, y);
    put16(p, w);
    put16(p, h);
    return p;
}

// Display sets: one shown from `on` to `off` seconds for each pair.
QByteArray makeSup(const QList<QPair<double, double>>& shows) {
    // The box lies inside the 1920 by 1080 frame: it reaches to 760 + 400 = 1160 across and 900 +
    // 60 = 960 down.
    const int x = 760, y = 900, w = 400, h = 60;
    QByteArray sup;
    // Runs on over the whole file and goes up by two for each pair, one for the set that shows and
    // one for the set that clears.
    int number = 0;
    for (const auto& s : shows) {
        // Seconds become 90 kHz ticks, so 3.5 s is 315000. Rounding keeps a decimal fraction that
        // has no exact binary form from ending one tick early.
        const quint32 on = quint32(std::lround(s.first * 90000));
        const quint32 off = quint32(std::lround(s.second * 90000));
        QByteArray palette;
        palette.append(char(0));
        palette.append(char(0));
        palette.append(QByteArray::fromHex("01eb8080ff")); // entry 1: white, opaque
        QByteArray rle;
        for (int line = 0; line < h; ++line) {
            rle.append(char(0));
            // One run covers a whole line: a zero byte, two flag bits for a long run with a
            // colour, 14 bits of length, then the colour number. For w = 400, which is 0x190, this
            // writes 00 C1 90 01, and with the end-of-line mark a line takes 6 bytes. A width
            // above 16383 would spill into the flag bits.
            rle.append(char(0xC0 | (w >> 8)));
            rle.append(char(w & 0xFF));
            rle.append(char(1));
            rle.append(2, '\0'); // end of line
        }
        QByteArray object;
        put16(object, 0);
        object.append(char(0));
        object.append(char(0xC0)); // first and last fragment
        // The length field takes in the width and height fields, which are 4 bytes, besides the
        // run data: 60 lines of 6 bytes give 360, so 364 is written. The field is three bytes
        // wide, hence the single high byte ahead of put16.
        const int dataLength = rle.size() + 4;
        object.append(char((dataLength >> 16) & 0xFF));
        put16(object, dataLength & 0xFFFF);
        put16(object, w);
        put16(object, h);
        object += rle;
        // The order within a display set is fixed: composition first, END last, palette and object
        // in between. This set has five segments and the clearing one below has three;
        // muxFromMatroska counts on these numbers.
        sup += segment(on, 0x16, compositionSegment(number++, true, x, y));
        sup += segment(on, 0x17, windowSegment(x, y, w, h));
        sup += segment(on, 0x14, palette);
        sup += segment(on, 0x15, object);
        sup += segment(on, 0x80, QByteArray());
        // The clearing set carries no palette and no object, because its composition lists nothing
        // to draw.
        sup += segment(off, 0x16, compositionSegment(number++, false, x, y));
        sup += segment(off, 0x17, windowSegment(x, y, w, h));
        sup += segment(off, 0x80, QByteArray());
    }
    return sup;
}

// Replaces a file that is already there. A short write counts as failure just like a file that
// cannot be opened.
bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// First line of the meta files in these tests, unless a row of muxRefused_data brings its own
// option line.
const QString kOptionLine =
    QStringLiteral("MUXOPT --no-pcr-on-video-pid --new-audio-pes --vbr  --vbv-len=500");

// Every source packet of a Blu-ray stream: 4-byte arrival time stamp, then a TS packet.
bool allSourcePackets(const QString& path, int packetSize, QString* why) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot open");
        return false;
    }
    const QByteArray d = f.readAll();
    // An empty file has to be refused here: its size divides evenly and the loop below would find
    // nothing wrong with it.
    if (d.isEmpty() || d.size() % packetSize != 0) {
        *why = QStringLiteral("size %1 is no multiple of %2").arg(d.size()).arg(packetSize);
        return false;
    }
    // A TS packet is 188 bytes long and starts with the sync byte. What is left of the packet size
    // lies in front of it: 4 bytes for 192, none for 188, so plain transport streams can be
    // checked too.
    const int sync = packetSize - 188;
    for (int off = 0; off < d.size(); off += packetSize)
        if (quint8(d[off + sync]) != 0x47) {
            *why = QStringLiteral("no sync byte at %1").arg(off + sync);
            return false;
        }
    return true;
}

} // namespace

// QtTest calls initTestCase first, then each test slot, once per row where a slot of the same name
// ending in _data exists. The clips made at the start are shared by the tests and must not be
// changed by them; a test that puts a source at risk or needs another name works on a copy, and
// mux output goes into a temporary folder of the test.
class TestStandin : public QObject {
    Q_OBJECT

private:
    QString m_h264Ac3;   // 1080p 23.976 H.264 + AC-3, audio language ger
    // This clip also serves as the source with reordered video frames in muxRawVideo and as the
    // time reference in muxFromMatroska.
    QString m_delayed;   // audio starting half a second after the video
    QString m_mpeg2Lpcm; // interlaced MPEG-2 + Blu-ray LPCM
    QString m_eac3Dts;   // H.264 + E-AC-3 5.1 + DTS
    QString m_sup;       // two subtitles: 1-2 s and 3-3.5 s
    // One cue from 1 to 2 s, used for a probe and for the refusal of text subtitles.
    QString m_srt;
    // Its tracks are addressed as 1, 2 and 3 for video, sound and graphics, not by PID.
    QString m_mkv;     // the delayed clip and the subtitles in Matroska
    QString m_latePgs; // graphics that begin 30 s into a transport stream

    // Returns an empty path on failure, after printing ffmpeg's message. The caller has to check
    // for that itself, since a QVERIFY in a helper would leave only the helper and not the test.
    QString clip(const QString& name, const QStringList& args) {
        QString err;
        const QString path = testclips::generate(name, args, &err);
        if (path.isEmpty())
            qWarning("ffmpeg failed for %s: %s", qPrintable(name), qPrintable(err));
        return path;
    }

    // Gives just the input arguments; the encoder comes from x264(). The rate is a text so that a
    // fraction like 24000/1001 can be passed. The pattern has no end of its own, so the command
    // needs a -t.
    static QStringList h264Source(int w, int h, const QString& rate) {
        return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc2=size=%1x%2:rate=%3").arg(w).arg(h).arg(rate)};
    }
    // A mono tone without an end: the command sets the length with -t and, where it matters, the
    // channel count with -ac.
    static QStringList sine() {
        return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("sine=frequency=440:sample_rate=48000")};
    }
    // A key frame comes at least every 25 frames, which is once a second in the clips made at 25
    // frames per second.
    static QStringList x264() {
        return {QStringLiteral("-c:v"),     QStringLiteral("libx264"),  QStringLiteral("-preset"),
                QStringLiteral("veryfast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                QStringLiteral("-g"),       QStringLiteral("25")};
    }

    QString writeMeta(const QTemporaryDir& dir, const QStringList& trackLines) {
        const QString path = dir.filePath(QStringLiteral("test.meta"));
        QStringList lines{kOptionLine};
        lines << trackLines;
        writeFile(path, lines.join(QLatin1Char('\n')).toLocal8Bit());
        return path;
    }

private slots:
    // Makes the sources that the tests share. If a check fails here, QtTest does not run the test
    // slots, so they need not ask whether a clip exists.
    void initTestCase() {
        QVERIFY2(QFileInfo(standinPath()).isExecutable(), qPrintable(standinPath()));
        QVERIFY(!testclips::ffmpegPath().isEmpty());

        const QString base = testclips::h264Ac3(QStringLiteral("standin_base.m2ts"), 1920, 1080,
                                                QStringLiteral("24000/1001"), 2.0);
        QVERIFY(!base.isEmpty());
        // The base clip is copied stream by stream, not encoded again; the pass exists to put the
        // language on the sound track, which the probe must report and muxVideoAudioSubtitles must
        // override.
        QStringList lang{QStringLiteral("-i"),
                         base,
                         QStringLiteral("-map"),
                         QStringLiteral("0"),
                         QStringLiteral("-c"),
                         QStringLiteral("copy"),
                         QStringLiteral("-metadata:s:a:0"),
                         QStringLiteral("language=ger")};
        m_h264Ac3 =
            clip(QStringLiteral("standin_h264_ac3.m2ts"), lang << testclips::m2tsMuxArgs(1));
        QVERIFY(!m_h264Ac3.isEmpty());

        QStringList delayed = h264Source(640, 360, QStringLiteral("25"));
        // An -itsoffset applies to the input that follows it, so its place between the two inputs
        // matters: ahead of the video source it would delay the picture instead of the sound.
        delayed << QStringLiteral("-itsoffset") << QStringLiteral("0.5") << sine()
                << QStringLiteral("-t") << QStringLiteral("3") << x264() << QStringLiteral("-c:a")
                << QStringLiteral("ac3") << testclips::m2tsMuxArgs(1);
        m_delayed = clip(QStringLiteral("standin_delayed.m2ts"), delayed);
        QVERIFY(!m_delayed.isEmpty());

        QStringList mpeg2{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("testsrc2=size=720x576:rate=25")};
        // The interlace flags make the encoder work in fields, and -top 1 puts the top field
        // first. The probe is expected to report this clip with scan "i".
        mpeg2 << sine() << QStringLiteral("-t") << QStringLiteral("1") << QStringLiteral("-c:v")
              << QStringLiteral("mpeg2video") << QStringLiteral("-flags")
              << QStringLiteral("+ilme+ildct") << QStringLiteral("-top") << QStringLiteral("1")
              << QStringLiteral("-c:a") << QStringLiteral("pcm_bluray") << QStringLiteral("-ac")
              << QStringLiteral("2") << testclips::m2tsMuxArgs(1);
        m_mpeg2Lpcm = clip(QStringLiteral("standin_mpeg2_lpcm.m2ts"), mpeg2);
        QVERIFY(!m_mpeg2Lpcm.isEmpty());

        QStringList dolby = h264Source(640, 360, QStringLiteral("25"));
        // Without the -map options ffmpeg would pick a single sound track. Their order also fixes
        // the PIDs the probe table expects: 4113 for the video, 4352 for E-AC-3 and 4353 for DTS.
        // The -strict -2 is there because ffmpeg's DTS encoder counts as experimental.
        dolby << sine() << sine() << QStringLiteral("-map") << QStringLiteral("0")
              << QStringLiteral("-map") << QStringLiteral("1") << QStringLiteral("-map")
              << QStringLiteral("2") << QStringLiteral("-t") << QStringLiteral("1") << x264()
              << QStringLiteral("-c:a:0") << QStringLiteral("eac3") << QStringLiteral("-ac:a:0")
              << QStringLiteral("6") << QStringLiteral("-c:a:1") << QStringLiteral("dca")
              << QStringLiteral("-strict") << QStringLiteral("-2") << QStringLiteral("-ac:a:1")
              << QStringLiteral("2") << testclips::m2tsMuxArgs(2);
        m_eac3Dts = clip(QStringLiteral("standin_eac3_dts.m2ts"), dolby);
        QVERIFY(!m_eac3Dts.isEmpty());

        // The subtitle files are written next to the generated clips, so they outlast a single
        // test and can be read by several.
        QDir clips(QFileInfo(m_h264Ac3).absolutePath());
        m_sup = clips.filePath(QStringLiteral("standin_subs.sup"));
        QVERIFY(writeFile(m_sup, makeSup({{1.0, 2.0}, {3.0, 3.5}})));
        m_srt = clips.filePath(QStringLiteral("standin_subs.srt"));
        QVERIFY(writeFile(m_srt, "1\n00:00:01,000 --> 00:00:02,000\nHello\n"));
        // Stream copy keeps the coded frames of the delayed clip, which lets muxFromMatroska
        // compare its output with that clip packet by packet.
        m_mkv = clip(QStringLiteral("standin_av_pgs.mkv"),
                     {QStringLiteral("-i"), m_delayed, QStringLiteral("-i"), m_sup,
                      QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"),
                      QStringLiteral("1"), QStringLiteral("-c"), QStringLiteral("copy")});
        QVERIFY(!m_mkv.isEmpty());
        QStringList late = h264Source(320, 180, QStringLiteral("25"));
        // The offset belongs to the subtitle input behind it, so the video still starts at the
        // beginning. The 35 s of output leave room for both subtitles after the 30 s shift. The
        // -streamid options set the PIDs that the test looks for, 0x1011 and 0x1200.
        late << QStringLiteral("-itsoffset") << QStringLiteral("30") << QStringLiteral("-i")
             << m_sup << QStringLiteral("-map") << QStringLiteral("0") << QStringLiteral("-map")
             << QStringLiteral("1") << QStringLiteral("-t") << QStringLiteral("35") << x264()
             << QStringLiteral("-c:s") << QStringLiteral("copy") << QStringLiteral("-f")
             << QStringLiteral("mpegts") << QStringLiteral("-mpegts_m2ts_mode")
             << QStringLiteral("1") << QStringLiteral("-streamid") << QStringLiteral("0:0x1011")
             << QStringLiteral("-streamid") << QStringLiteral("1:0x1200");
        m_latePgs = clip(QStringLiteral("standin_late_pgs.m2ts"), late);
        QVERIFY(!m_latePgs.isEmpty());
    }

    // ---- probe runs ----

    void probeReport_data() {
        // A row names a clip and lists its tracks in report order. The last part holds only the
        // fields to be compared, so a value left out of it, such as the DTS bit rate, is not
        // checked.
        QTest::addColumn<QString>("clip");
        // Per track: id | Stream type | Stream ID | fields the controller reads from it.
        QTest::addColumn<QStringList>("expected");
        // Track ids are the PIDs in decimal: 4113 is 0x1011 and 4352 is 0x1100.
        QTest::newRow("H.264 + AC-3, PIDs as track ids")
            << QStringLiteral("h264Ac3")
            << QStringList{
                   QStringLiteral("4113|H.264|V_MPEG4/ISO/AVC|w=1920,h=1080,scan=p,fps=23.976,"
                                  "level=4.1"),
                   QStringLiteral("4352|AC3|A_AC3|sr=48,ch=2,br=192,lang=ger")};
        QTest::newRow("interlaced MPEG-2 + LPCM")
            << QStringLiteral("mpeg2Lpcm")
            << QStringList{QStringLiteral("4113|MPEG-2|V_MPEG-2|w=720,h=576,scan=i,fps=25"),
                           QStringLiteral("4352|LPCM|A_LPCM|sr=48,ch=2")};
        // E-AC-3 differs from AC-3 in the stream type alone; its stream ID is A_AC3 as well.
        QTest::newRow("E-AC-3 5.1 + DTS")
            << QStringLiteral("eac3Dts")
            << QStringList{QStringLiteral("4113|H.264|V_MPEG4/ISO/AVC|w=640,h=360,scan=p,fps=25"),
                           QStringLiteral("4352|AC3-PLUS|A_AC3|sr=48,ch=6"),
                           QStringLiteral("4353|DTS|A_DTS|sr=48,ch=2")};
        // A file without PIDs numbers its track 1. The bar at the end must stay: it yields the
        // empty fourth part that probeReport splits into fields.
        QTest::newRow("PGS subtitle file")
            << QStringLiteral("sup") << QStringList{QStringLiteral("1|PGS|S_HDMV/PGS|")};
        QTest::newRow("text subtitle file")
            << QStringLiteral("srt") << QStringList{QStringLiteral("1|SRT|S_TEXT/UTF8|")};
    }

    void probeReport() {
        QFETCH(QString, clip);
        QFETCH(QStringList, expected);
        const QMap<QString, QString> clips{{QStringLiteral("h264Ac3"), m_h264Ac3},
                                           {QStringLiteral("mpeg2Lpcm"), m_mpeg2Lpcm},
                                           {QStringLiteral("eac3Dts"), m_eac3Dts},
                                           {QStringLiteral("sup"), m_sup},
                                           {QStringLiteral("srt"), m_srt}};
        const Run r = runStandin({clips.value(clip)});
        QCOMPARE(r.exitCode, 0);
        QStringList errors;
        const QList<ReportTrack> tracks = parseReport(r.out, &errors);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
        // The count has to match before the loop, which indexes both lists with the same number.
        QCOMPARE(tracks.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            const QStringList e = expected[i].split(QLatin1Char('|'));
            const ReportTrack& t = tracks[i];
            QCOMPARE(t.id, e[0].toInt());
            QCOMPARE(t.type, e[1]);
            QCOMPARE(t.streamId, e[2]);
            const QMap<QString, QString> fields = infoFields(t);
            // Empty parts are skipped, so a row without fields runs through no comparison here. An
            // entry like "w=1920" splits into the key w and the value 1920, and the two are
            // compared as text.
            for (const QString& kv : e[3].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QString key = kv.section(QLatin1Char('='), 0, 0);
                QVERIFY2(fields.contains(key), qPrintable(key + QStringLiteral(" in ") + t.info));
                QCOMPARE(fields.value(key), kv.section(QLatin1Char('='), 1));
            }
            QVERIFY2(!t.info.isEmpty(), "every track has a stream information line");
        }
    }

    // The report's delay is what a mux needs as time shift to keep the tracks in step.
    void probeReportsAudioDelay() {
        const Run r = runStandin({m_delayed});
        QCOMPARE(r.exitCode, 0);
        const QList<ReportTrack> tracks = parseReport(r.out);
        QCOMPARE(tracks.size(), 2);
        QCOMPARE(tracks[0].delay, 0);
        const QJsonArray src = probeStreams(m_delayed);
        // The expected delay is measured with ffprobe and not taken as 500 ms from the command
        // line. Starts at 1.4 s and 1.9 s, for example, would give 500.
        const int sourceDelay = int(std::lround(
            (startOf(streamWithPid(src, 0x1100)) - startOf(streamWithPid(src, 0x1011))) * 1000));
        // Makes sure the clip really has a delay; otherwise two zeros would match and the test
        // would show nothing.
        QVERIFY(sourceDelay > 400);
        QCOMPARE(tracks[1].delay, sourceDelay);
    }

    // Graphics that begin after the demuxer's first look: their delay is their first
    // display set, and a mux with it as time shift puts them back where they were.
    void lateGraphicsKeepTheirPlace() {
        // Time from the first video frame to the first graphics frame, in seconds. Measuring from
        // the video start makes source and output comparable even if the two files begin at
        // different times. Without graphics it gives -1, which fails the checks below.
        auto firstShown = [](const QString& file) {
            const QJsonArray frames =
                ffprobeJson({QStringLiteral("-show_frames"), QStringLiteral("-select_streams"),
                             QStringLiteral("s"), file})
                    .value(QStringLiteral("frames"))
                    .toArray();
            const double video = startOf(streamWithPid(probeStreams(file), 0x1011));
            return frames.isEmpty() ? -1.0
                                    : frames[0]
                                              .toObject()
                                              .value(QStringLiteral("pts_time"))
                                              .toString()
                                              .toDouble() -
                                          video;
        };
        const double offset = firstShown(m_latePgs);
        QVERIFY(offset > 25);
        const QList<ReportTrack> tracks = parseReport(runStandin({m_latePgs}).out);
        QCOMPARE(tracks.size(), 2);
        QCOMPARE(tracks[1].type, QStringLiteral("PGS"));
        QCOMPARE(tracks[1].delay, int(std::lround(offset * 1000)));

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath(QStringLiteral("late.m2ts"));
        // Both lines name the same source and pick their track by PID, 4113 being 0x1011 and 4608
        // being 0x1200. The time shift is needed because a mux without one starts the tracks
        // together, which would move the graphics to the front.
        const QString meta =
            writeMeta(dir, {QStringLiteral("V_MPEG4/ISO/AVC, \"%1\", track=4113").arg(m_latePgs),
                            QStringLiteral("S_HDMV/PGS, \"%1\", timeshift=%2ms, track=4608")
                                .arg(m_latePgs)
                                .arg(tracks[1].delay)});
        const Run r = runStandin({meta, out});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // The shift is given in whole milliseconds, so up to half a millisecond is lost in
        // rounding; 2 ms leaves room for that and for clock ticks.
        QVERIFY2(std::fabs(firstShown(out) - offset) < 0.002,
                 qPrintable(QStringLiteral("%1 vs %2").arg(firstShown(out)).arg(offset)));
    }

    void probeFailure_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("missing file") << QStringLiteral("missing");
        QTest::newRow("not a media file") << QStringLiteral("text");
        QTest::newRow("folder") << QStringLiteral("folder");
        QTest::newRow("protocol-like name") << QStringLiteral("pipe");
    }

    // A failed probe has to show itself in three ways: an exit code above 0, no track in the
    // report, and at least one "Error: " line on standard output.
    void probeFailure() {
        QFETCH(QString, what);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString arg;
        if (what == QLatin1String("missing")) {
            arg = dir.filePath(QStringLiteral("nothing-here.m2ts"));
        } else if (what == QLatin1String("text")) {
            arg = dir.filePath(QStringLiteral("notes.m2ts"));
            QVERIFY(writeFile(arg, QByteArray("just some text, no media\n").repeated(200)));
        } else if (what == QLatin1String("folder")) {
            arg = dir.path();
        } else {
            arg = QStringLiteral("pipe:0"); // must be a (missing) file, never standard input
        }
        const Run r = runStandin({arg}, dir.path());
        QVERIFY2(r.exitCode > 0, qPrintable(r.err));
        QStringList errors;
        QVERIFY(parseReport(r.out, &errors).isEmpty());
        QVERIFY2(!errors.isEmpty(), qPrintable(r.out));
    }

    // ---- mux runs ----

    void muxVideoAudioSubtitles() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath(QStringLiteral("00001_subtitle.m2ts"));
        // The line starting with # names a file that does not exist, so the mux succeeds with
        // three streams only if that line is skipped. The subtitle line has no track number, since
        // its file holds a single track.
        const QString meta = writeMeta(
            dir, {QStringLiteral("V_MPEG4/ISO/AVC, \"%1\", insertSEI, contSPS, track=4113")
                      .arg(m_h264Ac3),
                  QStringLiteral("A_AC3, \"%1\", track=4352, lang=fre").arg(m_h264Ac3),
                  QStringLiteral("#A_AC3, \"%1\", track=4353, lang=eng")
                      .arg(dir.filePath(QStringLiteral("switched-off.m2ts"))),
                  QStringLiteral("S_HDMV/PGS, \"%1\", fps=23.976, lang=eng").arg(m_sup)});
        const Run r = runStandin({meta, out});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));

        QString why;
        QVERIFY2(allSourcePackets(out, 192, &why), qPrintable(why));
        const QJsonArray streams = probeStreams(out);
        QCOMPARE(streams.size(), 3);
        const QJsonObject v = streamWithPid(streams, 0x1011);
        const QJsonObject a = streamWithPid(streams, 0x1100);
        const QJsonObject s = streamWithPid(streams, 0x1200);
        QCOMPARE(v.value(QStringLiteral("codec_name")).toString(), QStringLiteral("h264"));
        QCOMPARE(v.value(QStringLiteral("width")).toInt(), 1920);
        QCOMPARE(a.value(QStringLiteral("codec_name")).toString(), QStringLiteral("ac3"));
        QCOMPARE(s.value(QStringLiteral("codec_name")).toString(),
                 QStringLiteral("hdmv_pgs_subtitle"));
        // The line's language wins over the source's; graphics get theirs in the program map.
        QCOMPARE(
            a.value(QStringLiteral("tags")).toObject().value(QStringLiteral("language")).toString(),
            QStringLiteral("fre"));
        QCOMPARE(
            s.value(QStringLiteral("tags")).toObject().value(QStringLiteral("language")).toString(),
            QStringLiteral("eng"));

        // Subtitles keep their times from the start of the film (the first video frame).
        const QJsonArray frames =
            ffprobeJson({QStringLiteral("-show_frames"), QStringLiteral("-select_streams"),
                         QStringLiteral("s"), out})
                .value(QStringLiteral("frames"))
                .toArray();
        // Pairs of time since the first video frame and number of pictures on screen. Clearing
        // sets show up as frames with no picture, so two subtitles give four entries: 1 at 1.0 s,
        // 0 at 2.0 s, 1 at 3.0 s and 0 at 3.5 s.
        QList<QPair<double, int>> shown;
        for (const QJsonValue& f : frames)
            shown.append(
                {f.toObject().value(QStringLiteral("pts_time")).toString().toDouble() - startOf(v),
                 f.toObject().value(QStringLiteral("num_rects")).toInt()});
        QCOMPARE(shown.size(), 4);
        const double at[] = {1.0, 2.0, 3.0, 3.5};
        for (int i = 0; i < 4; ++i) {
            QVERIFY2(std::fabs(shown[i].first - at[i]) < 0.002,
                     qPrintable(QString::number(shown[i].first)));
            QCOMPARE(shown[i].second, i % 2 == 0 ? 1 : 0);
        }

        // Progress the way a caller reads it, ending at 100.
        const QStringList progress =
            r.out.split(QLatin1Char('\n'))
                .filter(QRegularExpression(QStringLiteral("^\\d+\\.\\d% complete$")));
        // A progress line must stand alone between line feeds and have one decimal. Output that
        // overwrites itself with carriage returns would not match the pattern.
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), QStringLiteral("100.0% complete"));

        // The stand-in reads its own output back with the PIDs as track ids.
        const QList<ReportTrack> back = parseReport(runStandin({out}).out);
        // The count is compared before the tracks are indexed. The PIDs must also come back in
        // this order: video, sound, graphics.
        QCOMPARE(back.size(), 3);
        QCOMPARE(back[0].id, 0x1011);
        QCOMPARE(back[1].id, 0x1100);
        QCOMPARE(back[2].id, 0x1200);
        QCOMPARE(back[2].lang, QStringLiteral("eng"));
    }

    // Tracks are placed by their time shifts; the shift the probe reports keeps them in step.
    void muxTimeShift_data() {
        // An empty shift writes no time shift option at all, which is a different case from a
        // shift of 0.
        QTest::addColumn<QString>("shift"); // "probe": the delay the probe reported
        QTest::newRow("no shift: tracks start together") << QString();
        QTest::newRow("shift from the probe: source offset kept") << QStringLiteral("probe");
        QTest::newRow("negative shift") << QStringLiteral("-200");
    }

    void muxTimeShift() {
        QFETCH(QString, shift);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QJsonArray src = probeStreams(m_delayed);
        // How far the sound starts after the video in the source, in seconds. It is the expected
        // result for the shift taken from the probe, while the row without a shift expects 0
        // although the source has this gap.
        const double sourceOffset =
            startOf(streamWithPid(src, 0x1100)) - startOf(streamWithPid(src, 0x1011));
        double expected = 0;
        QString option;
        if (shift == QLatin1String("probe")) {
            const QList<ReportTrack> tracks = parseReport(runStandin({m_delayed}).out);
            QCOMPARE(tracks.size(), 2);
            option = QStringLiteral(", timeshift=%1ms").arg(tracks[1].delay);
            expected = sourceOffset;
        } else if (!shift.isEmpty()) {
            // The row's number goes into the meta line in milliseconds and is compared in seconds:
            // -200 becomes -0.2, so the sound has to start before the video.
            option = QStringLiteral(", timeshift=%1ms").arg(shift);
            expected = shift.toDouble() / 1000.0;
        }
        const QString out = dir.filePath(QStringLiteral("shift.m2ts"));
        const QString meta =
            writeMeta(dir, {QStringLiteral("V_MPEG4/ISO/AVC, \"%1\", track=4113").arg(m_delayed),
                            QStringLiteral("A_AC3, \"%1\"%2, track=4352").arg(m_delayed, option)});
        const Run r = runStandin({meta, out});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const QJsonArray streams = probeStreams(out);
        const double offset =
            startOf(streamWithPid(streams, 0x1100)) - startOf(streamWithPid(streams, 0x1011));
        // Start times are compared as a difference between the two tracks, so the point at which
        // the output's clock begins does not matter.
        QVERIFY2(std::fabs(offset - expected) < 0.002,
                 qPrintable(QStringLiteral("audio starts %1 s after the video, expected %2")
                                .arg(offset)
                                .arg(expected)));
    }

    // Files joined with "+" play one after the other; the result decodes without errors.
    void muxJoinedFiles() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath(QStringLiteral("joined.m2ts"));
        // The same clip is joined to itself, each name in its own quotes with the plus sign
        // between them. Both track lines get this list, so sound and video pass through the same
        // join.
        const QString files = QStringLiteral("\"%1\"+\"%1\"").arg(m_delayed);
        const QString meta =
            writeMeta(dir, {QStringLiteral("V_MPEG4/ISO/AVC, %1, track=4113").arg(files),
                            QStringLiteral("A_AC3, %1, track=4352").arg(files)});
        const Run r = runStandin({meta, out});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        auto duration = [](const QString& f) {
            return ffprobeJson({QStringLiteral("-show_format"), f})
                .value(QStringLiteral("format"))
                .toObject()
                .value(QStringLiteral("duration"))
                .toString()
                .toDouble();
        };
        const double one = duration(m_delayed);
        // The wide margin is enough to tell a joined file of about 6 s from a single one of about
        // 3 s. The exact check of the join is the packet count further down.
        QVERIFY2(std::fabs(duration(out) - 2 * one) < 0.6,
                 qPrintable(QStringLiteral("%1 vs 2 x %2").arg(duration(out)).arg(one)));
        QCOMPARE(ffmpegDecodeErrors(out), QString());
        // Video frames of both parts, none lost or doubled at the join.
        auto videoPackets = [](const QString& f) {
            // Has ffprobe read the whole file and count the video packets, one per frame. The 3 s
            // source at 25 frames per second has 75, so the joined file must have 150.
            return ffprobeJson({QStringLiteral("-count_packets"), QStringLiteral("-select_streams"),
                                QStringLiteral("v"), QStringLiteral("-show_entries"),
                                QStringLiteral("stream=nb_read_packets"), f})
                .value(QStringLiteral("streams"))
                .toArray()
                .at(0)
                .toObject()
                .value(QStringLiteral("nb_read_packets"))
                .toString()
                .toInt();
        };
        QCOMPARE(videoPackets(out), 2 * videoPackets(m_delayed));
    }

    // Matroska leaves the first decoding times of reordered video out and stores a whole
    // graphics display set per block; disc players want one segment per packet.
    void muxFromMatroska() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath(QStringLiteral("mkv.m2ts"));
        // Here the track numbers are Matroska's, in the order in which initTestCase mapped the
        // streams.
        const QString meta =
            writeMeta(dir, {QStringLiteral("V_MPEG4/ISO/AVC, \"%1\", track=1").arg(m_mkv),
                            QStringLiteral("A_AC3, \"%1\", track=2").arg(m_mkv),
                            QStringLiteral("S_HDMV/PGS, \"%1\", track=3, lang=ger").arg(m_mkv)});
        const Run r = runStandin({meta, out});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(ffmpegDecodeErrors(out), QString());

        // Decoding runs ahead of display exactly as in the transport stream the Matroska
        // file was made from, which gives every time.
        const QJsonArray video = packets(out, QStringLiteral("v"));
        const QJsonArray reference = packets(m_delayed, QStringLiteral("v"));
        // Equal counts are needed first, because the loop below pairs packets of both files by
        // index.
        QCOMPARE(video.size(), reference.size());
        // Time between decoding and display of one packet. As a difference it does not depend on
        // where either file's clock starts; the margin of 1.5 ms allows for times rounded to
        // milliseconds.
        auto gap = [](const QJsonValue& p) {
            const QJsonObject o = p.toObject();
            return o.value(QStringLiteral("pts_time")).toString().toDouble() -
                   o.value(QStringLiteral("dts_time")).toString().toDouble();
        };
        for (int i = 0; i < video.size(); ++i)
            QVERIFY2(std::fabs(gap(video[i]) - gap(reference[i])) < 0.0015,
                     qPrintable(QStringLiteral("packet %1: %2 s between decoding and display, "
                                               "%3 s in the source")
                                    .arg(i)
                                    .arg(gap(video[i]))
                                    .arg(gap(reference[i]))));
        const QJsonArray graphics = packets(out, QStringLiteral("s"));
        QCOMPARE(graphics.size(), 16); // 2 x (5 + 3) segments
        // The source must hold fewer graphics packets than the output. This proves that the
        // display sets were split by the mux and had not been single segments from the start.
        QVERIFY(packets(m_mkv, QStringLiteral("s")).size() < graphics.size());
        const QJsonArray frames =
            ffprobeJson({QStringLiteral("-show_frames"), QStringLiteral("-select_streams"),
                         QStringLiteral("s"), out})
                .value(QStringLiteral("frames"))
                .toArray();
        QCOMPARE(frames.size(), 4);
        QCOMPARE(frames[0].toObject().value(QStringLiteral("num_rects")).toInt(), 1);
    }

    // A run stopped half-way leaves no output that could pass for a finished one.
    void muxInterruptedRemovesOutput() {
        // Starts its own process instead of using runStandin, which returns only after the end of
        // a run, and so can stop the mux in the middle.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath(QStringLiteral("long.m2ts"));
        QStringList files;
        // The clip is listed 60 times to make the run long enough to be caught while it is still
        // writing.
        for (int i = 0; i < 60; ++i)
            files << QStringLiteral("\"%1\"").arg(m_h264Ac3);
        const QString meta = writeMeta(
            dir,
            {QStringLiteral("V_MPEG4/ISO/AVC, %1, track=4113").arg(files.join(QLatin1Char('+'))),
             QStringLiteral("A_AC3, %1, track=4352").arg(files.join(QLatin1Char('+')))});
        QProcess p;
        p.start(standinPath(), {meta, out});
        QVERIFY(p.waitForStarted());
        // The output grows while the run goes on.
        qint64 seen = 0;
        // Waits until 4 MiB are written, so the stop hits a file that has real content. The short
        // waitForFinished lets QProcess notice an end of the run and paces the loop; a new
        // QFileInfo is made each time because an existing one may keep an old size.
        while (p.state() == QProcess::Running && seen < 4 * 1024 * 1024) {
            p.waitForFinished(5);
            seen = QFileInfo(out).size();
        }
        // The loop also ends when the program does. Such a run says nothing about interruption, so
        // it fails with a message of its own.
        QVERIFY2(p.state() == QProcess::Running, "the run ended before it could be stopped");
        // On Unix this sends SIGTERM, which a program can handle; kill() would leave it no chance
        // to remove its output. The checks below ask for a normal exit with an error code, so
        // being ended by the signal itself does not count.
        p.terminate();
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY(p.exitCode() != 0);
        QVERIFY(!QString::fromLocal8Bit(p.readAllStandardError()).trimmed().isEmpty());
        QVERIFY(!QFileInfo::exists(out));
    }

    // Raw video streams have no time stamps: frames are numbered when none is reordered,
    // and the stream is refused when display order cannot be known.
    void muxRawVideo_data() {
        // The second column says whether the encoder stored frames out of display order, and with
        // that whether the mux must be refused.
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("reorders");
        QTest::newRow("no reordered frames") << QStringLiteral("h264Ac3") << false;
        QTest::newRow("reordered frames") << QStringLiteral("delayed") << true;
    }

    void muxRawVideo() {
        QFETCH(QString, source);
        QFETCH(bool, reorders);
        const QString from = source == QLatin1String("delayed") ? m_delayed : m_h264Ac3;
        // The name contains the source, so the two rows do not share a raw file. The frames are
        // copied unchanged, and only the container with its time stamps is lost.
        const QString raw =
            clip(QStringLiteral("standin_raw_%1.264").arg(source),
                 {QStringLiteral("-i"), from, QStringLiteral("-map"), QStringLiteral("0:v"),
                  QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"),
                  QStringLiteral("h264")});
        QVERIFY(!raw.isEmpty());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath(QStringLiteral("raw.m2ts"));
        const QString meta = writeMeta(
            dir, {QStringLiteral("V_MPEG4/ISO/AVC, \"%1\", insertSEI, contSPS").arg(raw)});
        const Run r = runStandin({meta, out});
        // A refusal must name the reason and leave no output behind. The row ends here, since
        // there is nothing to compare.
        if (reorders) {
            QVERIFY(r.exitCode > 0);
            QVERIFY2(r.err.contains(QStringLiteral("no time stamps")), qPrintable(r.err));
            QVERIFY(!QFileInfo::exists(out));
            return;
        }
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const QJsonArray written = packets(out, QStringLiteral("v"));
        const QJsonArray original = packets(from, QStringLiteral("v"));
        QCOMPARE(written.size(), original.size());
        // A frame apart at the source's rate, as in the stream the raw one was taken from.
        auto span = [](const QJsonArray& p) {
            // Time between the first and the last packet. Packets come in decoding order, so this
            // is the display span only because no frame is reordered in the row that gets this
            // far.
            return p.last().toObject().value(QStringLiteral("pts_time")).toString().toDouble() -
                   p.first().toObject().value(QStringLiteral("pts_time")).toString().toDouble();
        };
        QVERIFY2(std::fabs(span(written) - span(original)) < 0.002,
                 qPrintable(QStringLiteral("%1 vs %2").arg(span(written)).arg(span(original))));
        QCOMPARE(ffmpegDecodeErrors(out), QString());
    }

    void muxPacketSize_data() {
        // The extension of the output decides the packet size: 192 bytes with the arrival time
        // stamp for .m2ts and .MTS, 188 without it for .ts. The upper-case row shows that the
        // letters' case must not change the outcome.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("packetSize");
        QTest::newRow(".m2ts") << QStringLiteral("out.m2ts") << 192;
        QTest::newRow(".MTS") << QStringLiteral("out.MTS") << 192;
        QTest::newRow(".ts") << QStringLiteral("out.ts") << 188;
    }

    void muxPacketSize() {
        QFETCH(QString, name);
        QFETCH(int, packetSize);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath(name);
        const QString meta =
            writeMeta(dir, {QStringLiteral("V_MPEG4/ISO/AVC, \"%1\", track=4113").arg(m_delayed)});
        const Run r = runStandin({meta, out});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QString why;
        QVERIFY2(allSourcePackets(out, packetSize, &why), qPrintable(why));
    }

    // Names come from the meta file and are only ever opened as files.
    void muxOddFileNames() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The comma and the quotes would break a meta parser that splits without regard to the
        // double quotes around the name. The shell signs would run a command if the name ever
        // reached a shell, and that command would leave a file called pwned.
        const QString odd = dir.filePath(QStringLiteral("clip, $(touch pwned) 'x'; `id`.m2ts"));
        QVERIFY(QFile::copy(m_delayed, odd));
        const QString out = dir.filePath(QStringLiteral("odd out.m2ts"));
        const QString meta =
            writeMeta(dir, {QStringLiteral("V_MPEG4/ISO/AVC, \"%1\", track=4113").arg(odd),
                            QStringLiteral("A_AC3, \"%1\", track=4352").arg(odd)});
        // The working folder is set to the temporary one so that a file made by such a command
        // would land where the last check looks for it.
        const Run r = runStandin({meta, out}, dir.path());
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(probeStreams(out).size(), 2);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("pwned"))));
    }

    // Each row has one reason for a refusal and a piece of the message that must name it. Apart
    // from that reason a row should be valid, or the wrong check could reject it and hide a
    // missing one.
    void muxRefused_data() {
        QTest::addColumn<QString>("options");   // the option line; empty for the usual one
        QTest::addColumn<QStringList>("lines"); // %v video clip, %s subtitle text, %d folder
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("message");
        const QString video = QStringLiteral("V_MPEG4/ISO/AVC, \"%v\", track=4113");
        QTest::newRow("text subtitles")
            << QString()
            << QStringList{video, QStringLiteral("S_TEXT/UTF8, \"%s\",font-name=\"Arial\","
                                                 "font-size=65, lang=eng")}
            << QStringLiteral("out.m2ts") << QStringLiteral("rendered");
        QTest::newRow("SRT subtitles")
            << QString() << QStringList{video, QStringLiteral("S_SRT, \"%s\", track=1")}
            << QStringLiteral("out.m2ts") << QStringLiteral("rendered");
        QTest::newRow("Blu-ray folder output")
            << QStringLiteral(
                   "MUXOPT --no-pcr-on-video-pid --new-audio-pes --blu-ray --vbr  --vbv-len=500")
            << QStringList{video} << QStringLiteral("disc") << QStringLiteral("--blu-ray");
        // The output name is a valid one here, so the option alone has to cause the refusal.
        QTest::newRow("AVCHD folder output")
            << QStringLiteral("MUXOPT --no-pcr-on-video-pid --avchd --vbr  --vbv-len=500")
            << QStringList{video} << QStringLiteral("out.m2ts") << QStringLiteral("--avchd");
        // The opposite case: the usual options, but a name that would mean a folder.
        QTest::newRow("output name without .m2ts")
            << QString() << QStringList{video} << QStringLiteral("disc")
            << QStringLiteral("folder");
        QTest::newRow("unknown codec")
            << QString() << QStringList{QStringLiteral("V_FANCY, \"%v\", track=4113")}
            << QStringLiteral("out.m2ts") << QStringLiteral("unknown codec");
        QTest::newRow("missing source")
            << QString() << QStringList{QStringLiteral("V_MPEG4/ISO/AVC, \"%d/gone.m2ts\"")}
            << QStringLiteral("out.m2ts") << QStringLiteral("not found");
        // The name must be looked up as a file, and so it ends in "not found" like the row above.
        QTest::newRow("source named like a protocol")
            << QString() << QStringList{QStringLiteral("V_MPEG4/ISO/AVC, \"pipe:0\"")}
            << QStringLiteral("out.m2ts") << QStringLiteral("not found");
        QTest::newRow("track not found")
            << QString() << QStringList{QStringLiteral("V_MPEG4/ISO/AVC, \"%v\", track=4400")}
            << QStringLiteral("out.m2ts") << QStringLiteral("track 4400 not found");
        // Track 4352 of this clip is AC-3. The track is found, and the codec named in the line
        // does not fit it.
        QTest::newRow("codec does not match the track")
            << QString() << QStringList{video, QStringLiteral("A_DTS, \"%v\", track=4352")}
            << QStringLiteral("out.m2ts") << QStringLiteral("A_DTS");
        QTest::newRow("split output")
            << QStringLiteral("MUXOPT --no-pcr-on-video-pid --vbr --split-size=4000MB")
            << QStringList{video} << QStringLiteral("out.m2ts") << QStringLiteral("split");
        // The clip runs at 23.976 frames per second, so this asks for a real change of rate.
        QTest::newRow("frame rate change")
            << QString() << QStringList{video + QStringLiteral(", fps=25")}
            << QStringLiteral("out.m2ts") << QStringLiteral("frame");
        QTest::newRow("playlist source")
            << QString() << QStringList{video + QStringLiteral(", mplsFile=00001")}
            << QStringLiteral("out.m2ts") << QStringLiteral("mplsFile");
        // The sole track line is commented out with #, which leaves a meta file with options and
        // nothing to mux.
        QTest::newRow("no tracks") << QString() << QStringList{QStringLiteral("#") + video}
                                   << QStringLiteral("out.m2ts") << QStringLiteral("no track");
    }

    void muxRefused() {
        QFETCH(QString, options);
        QFETCH(QStringList, lines);
        QFETCH(QString, output);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QStringList text{options.isEmpty() ? kOptionLine : options};
        // Takes each line as a copy, because replace() changes the string in place and the row's
        // list is constant in this loop.
        for (QString l : lines)
            text << l.replace(QStringLiteral("%v"), m_h264Ac3)
                        .replace(QStringLiteral("%s"), m_srt)
                        .replace(QStringLiteral("%d"), dir.path());
        const QString meta = dir.filePath(QStringLiteral("refused.meta"));
        QVERIFY(writeFile(meta, text.join(QLatin1Char('\n')).toLocal8Bit()));
        const QString out = dir.filePath(output);
        const Run r = runStandin({meta, out}, dir.path());
        QVERIFY2(r.exitCode > 0, qPrintable(r.out));
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // For the folder rows this checks too that no folder was created.
        QVERIFY(!QFileInfo::exists(out));
    }

    // An output that is one of the sources would destroy it.
    void muxRefusesToOverwriteItsSource() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString src = dir.filePath(QStringLiteral("title.m2ts"));
        // Works on a copy, so that a run which did write to its source would not ruin the clip for
        // the other tests.
        QVERIFY(QFile::copy(m_delayed, src));
        const qint64 size = QFileInfo(src).size();
        const QString meta =
            writeMeta(dir, {QStringLiteral("V_MPEG4/ISO/AVC, \"%1\", track=4113").arg(src)});
        const Run r = runStandin({meta, src});
        QVERIFY(r.exitCode > 0);
        QVERIFY(!r.err.isEmpty());
        // Read through a new QFileInfo after the run; the same size as before shows that the file
        // was not truncated or replaced by a mux of another length.
        QCOMPARE(QFileInfo(src).size(), size);
    }

    // Without arguments the program must explain itself on standard error and fail, so a caller
    // that passes nothing does not take it for a success.
    void usage() {
        const Run r = runStandin({});
        QVERIFY(r.exitCode > 0);
        QVERIFY(r.err.contains(QStringLiteral("usage")));
    }
};

// Creates a QCoreApplication, which standinPath needs for the application folder, and no GUI, so
// the tests run without a display.
QTEST_GUILESS_MAIN(TestStandin)
#include "tst_standin.moc"
