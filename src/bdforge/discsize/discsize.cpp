/*
 * Predicts how many bytes a planned disc takes, and turns the prediction round to find video bit
 * rates that fill a given size. clipBytes prices a clip from its plan, either by its file size or
 * from bit rates run through m2tsBytes, which adds packet and PES overhead. estimateDiscSize lists
 * the clips, folders and navigation files as image entries and asks the UDF planner for the
 * image's size. fitVideoRates runs that estimate with converted video at 1 kb/s, shares out the
 * room left and writes the rates into the input, where a later estimate picks them up.
 */
#include <bdforge/discsize/discsize.h>

#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/udf/udfimage.h>

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// Transport stream: 192-byte source packets with 184 bytes of payload, a PES
// header per access unit whose last packet is half stuffing on average, and
// PAT/PMT ten times a second and the service table twice.
const double kPacket = 192;
const double kPayload = 184;
// Nine fixed bytes and two 5-byte time stamps.
const double kPesHeader = 19;
// Two tables ten times a second and one twice: 2 * 10 + 2.
const double kSystemPacketsPerSecond = 22;
// Access units per second of audio: AC-3 frames of 1,536 samples at 48 kHz;
// LPCM as the muxer cuts it; other audio about a tenth of a second.
const double kAc3UnitsPerSecond = 31.25;
const double kLpcmUnitsPerSecond = 200;
const double kOtherAudioUnitsPerSecond = 100;
// What a still background's clip takes: one group of pictures sent again and again.
const int kStillKbps = 500;
// A menu's graphics clip: run-length coded button pictures, a fraction of a
// byte per pixel, and its segments.
const double kButtonBytesPerPixel = 0.25;
const qint64 kGraphicsClipBase = 16 * 1024;
// Navigation files: sizes as written, rounded up for what varies with content.
const qint64 kIndexBytes = 256;
const qint64 kMovieObjectBase = 128;
const qint64 kMovieObjectPerObject = 64;
const qint64 kPlaylistBase = 512;
const qint64 kPlaylistPerItem = 256;
const qint64 kClipInfoBase = 1024;
const qint64 kClipInfoPerSecond = 12; // entry points, about one a second
const qint64 kMenuClipInfo = 512;

// One row of the rate table; typicalVideoKbps picks the nearest row, so a format needs no row of
// its own.
struct Table {
    int height;
    bool highRate; // 50 or 59.94 frames, or 25 and 29.97 as fields
    int kbps;      // at CRF 20
};

// Typical H.264 rates of film-like pictures at CRF 20, by format. An estimate:
// grain, motion and noise move a title far from it either way.
const Table kTypical[] = {
    {1080, false, 8000}, {1080, true, 10000}, {720, false, 4500},
    {720, true, 6500},   {576, true, 3000},   {480, true, 2800},
};

double m2tsBytes(double bitsPerSecond, double unitsPerSecond, double seconds) {
    if (seconds <= 0 || unitsPerSecond <= 0)
        return 0;
    const double unit = bitsPerSecond / 8 / unitsPerSecond;
    const double packets = (unit + kPesHeader) / kPayload + 0.5;
    return packets * kPacket * unitsPerSecond * seconds;
}

// Goes by how the result text begins, so whatever follows the codec name does not matter, and a
// text beginning "E-AC-3" gets the last rate.
double audioUnitsPerSecond(const StreamPlan& s) {
    if (s.result.rfind("LPCM", 0) == 0)
        return kLpcmUnitsPerSecond;
    if (s.result.rfind("AC-3", 0) == 0)
        return kAc3UnitsPerSecond;
    return kOtherAudioUnitsPerSecond;
}

// Interlaced formats count as high at any frame rate, while progressive 29.97 does not.
bool highRate(const BdVideoFormat& f) {
    return f.fps() > 30 || f.interlaced;
}

// The price of one clip. `bytes` is the whole and already contains `videoBytes`, which is kept
// apart so that fitVideoRates can take the converted video out again. `convertedSeconds` stays 0
// unless the title's video is converted, even where `kbps` is set for a still.
struct ClipBytes {
    double bytes = 0;
    double videoBytes = 0;
    double convertedSeconds = 0;
    int kbps = 0;
    bool exact = false;
    QString how;
};

// Bytes of converted video at `kbps` over `seconds`.
double videoBytes(int kbps, const BdVideoFormat& f, double seconds) {
    // An unknown frame rate counts as 24, since m2tsBytes would return 0 for it and the video
    // would vanish from the estimate.
    return m2tsBytes(kbps * 1000.0, f.fps() > 0 ? f.fps() : 24, seconds);
}

// Converted audio of a plan, in M2TS bytes over its length.
double convertedAudio(const MediaPlan& plan, double seconds) {
    double bytes = 0;
    for (const StreamPlan& s : plan.streams) {
        // Copied audio is left out here because clipBytes counts it as part of the source file.
        if (s.kind == StreamKind::Audio && s.action == StreamAction::Convert)
            bytes += m2tsBytes(double(s.resultBitRate), audioUnitsPerSecond(s), seconds);
    }
    return bytes;
}

// Audio a title adds from another file: its first audio stream.
double addedAudioBytes(const MediaPlan& plan, double seconds) {
    for (const StreamPlan& s : plan.streams) {
        // Dropped streams are passed over, so the first audio stream that is used decides; later
        // ones do not count.
        if (s.kind != StreamKind::Audio || s.action == StreamAction::Drop)
            continue;
        const double rate =
            double(s.action == StreamAction::Convert ? s.resultBitRate : s.sourceBitRate);
        return m2tsBytes(rate, audioUnitsPerSecond(s), seconds);
    }
    return 0;
}

// Prices a clip in one of three ways: a still from its display time, an untouched file by its
// size, and everything else as copied streams plus converted ones plus system tables. The first
// two return early, so the sums further down hold only for clips that are remuxed or converted.
ClipBytes clipBytes(const DiscClipInput& clip, const PrepareSettings& settings) {
    ClipBytes c;
    const MediaPlan& plan = clip.plan;
    if (clip.still) {
        c.kbps = kStillKbps;
        c.bytes = m2tsBytes(kStillKbps * 1000.0, 24, clip.stillSeconds) +
                  kSystemPacketsPerSecond * kPacket * clip.stillSeconds;
        for (const MediaPlan& m : clip.music)
            c.bytes += convertedAudio(m, clip.stillSeconds);
        c.how = QStringLiteral("made from a picture");
        return c;
    }
    const double seconds = plan.duration;
    // Music or added audio forces a remux even when the plan itself needs no preparation, so the
    // file size alone would be too small.
    if (!plan.needsPreparation() && clip.music.isEmpty() && clip.addedAudio.isEmpty()) {
        c.bytes = double(clip.fileBytes + clip.addedBytes);
        c.exact = true;
        c.how = QStringLiteral("copied as it is");
        return c;
    }
    // Streams kept as they are: the file less what is converted or left out
    // (where the source says how much that is), in source packets.
    double copied = double(clip.fileBytes);
    // A transport stream's file already holds its packets' overhead.
    const bool transport = plan.container == "mpegts";
    double copiedUnits = 0;
    bool copies = false;
    for (const StreamPlan& s : plan.streams) {
        // A menu's own audio gives way to its music unless the input audio is to be kept; its
        // bytes then come off the file like those of a dropped stream.
        const bool kept = s.action == StreamAction::Copy &&
                          !(clip.menu && !clip.music.isEmpty() && s.kind == StreamKind::Audio &&
                            !clip.keepInputAudio);
        if (kept) {
            copies = true;
            // The units of all kept streams are added up, because their bytes are later packed as
            // one mixed stream: 24 frames and one audio stream give 124 units a second.
            copiedUnits += s.kind == StreamKind::Video
                               ? (plan.videoFormat.fps() > 0 ? plan.videoFormat.fps() : 24)
                               : kOtherAudioUnitsPerSecond;
        } else if (s.sourceBitRate > 0 && seconds > 0) {
            // What is taken off has to be measured like the file: with packet overhead for a
            // transport stream, as bare stream bytes for other containers. A stream without a
            // known bit rate takes nothing off, which leaves the estimate high rather than low.
            copied -= transport
                          ? m2tsBytes(double(s.sourceBitRate), audioUnitsPerSecond(s), seconds)
                          : double(s.sourceBitRate) / 8 * seconds;
        }
    }
    // Replaces the subtraction above. One copied stream at 640 kb/s over two hours counts 576 MB;
    // if a rate is missing, a 20 GB file counts at most 2 GB for its copied streams.
    if (plan.videoConverted) {
        // The video is most of the file: what is left of it is the copied audio,
        // counted by its declared rates when they are known.
        double audio = 0;
        bool known = true;
        for (const StreamPlan& s : plan.streams) {
            if (s.action == StreamAction::Copy && s.kind != StreamKind::Video) {
                // One unknown rate is enough to distrust the whole sum, which would otherwise
                // count that stream as nothing.
                known = known && s.sourceBitRate > 0;
                audio += double(s.sourceBitRate) / 8 * seconds;
            }
        }
        copied = known ? audio : std::min(copied, double(clip.fileBytes) * 0.1);
    }
    // Declared rates can add up to more than the file holds, which would turn the remainder
    // negative.
    copied = std::max(0.0, copied);
    // Bytes from a transport stream already include packets and are added as they stand; others
    // become a bit rate and go through m2tsBytes. The floor of one second is used both to divide
    // and to multiply, so it prevents a division by zero without changing the amount of payload.
    if (copies)
        c.bytes += transport && !plan.videoConverted
                       ? copied
                       : m2tsBytes(copied * 8 / std::max(seconds, 1.0), copiedUnits,
                                   std::max(seconds, 1.0));
    c.bytes += convertedAudio(plan, seconds);
    for (const MediaPlan& m : clip.music)
        c.bytes += convertedAudio(m, seconds);
    for (const MediaPlan& m : clip.addedAudio)
        c.bytes += addedAudioBytes(m, seconds);
    c.bytes += double(clip.addedBytes);
    // 22 packets of 192 bytes are 4,224 bytes a second, about 30 MB over two hours.
    c.bytes += kSystemPacketsPerSecond * kPacket * seconds;
    if (plan.videoConverted) {
        const BdVideoFormat& f = plan.videoTarget.format;
        // A rate above 0 on the clip comes from fitVideoRates and wins over the settings. After it
        // comes the rate asked for, held to the disc's limit, and last the typical rate for the
        // CRF.
        const bool fitted = clip.videoKbps > 0;
        c.kbps = fitted ? clip.videoKbps
                 : settings.videoBitrateKbps > 0
                     ? std::min(settings.videoBitrateKbps, kDiscMaxAverageVideoKbps)
                     : typicalVideoKbps(f, settings.crf);
        c.videoBytes = videoBytes(c.kbps, f, seconds);
        c.convertedSeconds = seconds;
        c.bytes += c.videoBytes;
        c.how = fitted ? QStringLiteral("converted at %1 kb/s to fit the disc").arg(c.kbps)
                : settings.videoBitrateKbps > 0
                    ? QStringLiteral("converted at %1 kb/s").arg(c.kbps)
                    : QStringLiteral("converted at about %1 kb/s (typical of CRF %2; an "
                                     "estimate)")
                          .arg(c.kbps)
                          .arg(settings.crf);
    } else {
        c.how = QStringLiteral("remuxed");
    }
    return c;
}

qint64 roundUp(double bytes) {
    return qint64(std::ceil(bytes));
}

} // namespace

// Reads either a medium's name or a size. `target` is written only on success, so a caller keeps
// its old value after an error, while `error` is set on each failing path.
bool parseDiscFitTarget(const QString& text, DiscFitTarget* target, QString* error) {
    const QString t = text.trimmed();
    DiscFitTarget result;
    // Text beginning with "bd" in any case is taken as a medium and is not tried as a size
    // afterwards.
    if (t.startsWith(QLatin1String("bd"), Qt::CaseInsensitive)) {
        if (!DiscImage::mediaFromName(t.toLower(), &result.media) ||
            result.media == DISC_MEDIA_NONE) {
            *error = QStringLiteral("\"%1\" is no medium; give bd25, bd50, bd66, bd100 or a size "
                                    "such as \"23G\"")
                         .arg(text);
            return false;
        }
        result.bytes = DiscImage::mediaBytes(result.media);
        *target = result;
        return true;
    }
    static const QRegularExpression size(
        QStringLiteral("^([0-9]+(?:[.,][0-9]+)?)\\s*([KMGT]?)(i?B?)$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = size.match(t);
    // Without a multiplier only a plain "B" may follow the number: "700B" passes this test and
    // "700iB" does not.
    if (!m.hasMatch() || (!m.captured(3).isEmpty() && m.captured(2).isEmpty() &&
                          m.captured(3).compare(QLatin1String("B"), Qt::CaseInsensitive) != 0)) {
        *error = QStringLiteral("\"%1\" is no size; give bd25, bd50, bd66, bd100 or a size such "
                                "as \"23G\" or \"700M\"")
                     .arg(text);
        return false;
    }
    QString number = m.captured(1);
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    // The "i" selects powers of 1024: "23G" is 23,000,000,000 bytes and "23GiB" is 24,696,061,952.
    const bool binary = m.captured(3).startsWith(QLatin1Char('i'), Qt::CaseInsensitive);
    const double base = binary ? 1024.0 : 1000.0;
    // The letter's place in the string is the exponent: blank 0, K 1, M 2, G 3, T 4.
    const int power = QStringLiteral(" KMGT").indexOf(
        m.captured(2).toUpper().isEmpty() ? QStringLiteral(" ") : m.captured(2).toUpper());
    const double bytes = number.toDouble() * std::pow(base, power);
    // At least what the smallest disc's file system and navigation take.
    if (!(bytes >= 1e6) || bytes > 1e15) {
        *error = QStringLiteral("\"%1\" is no disc size: it must be at least 1M").arg(text);
        return false;
    }
    result.bytes = qint64(bytes);
    *target = result;
    return true;
}

// Takes the rate of the nearest table row and scales it by CRF. Formats taller than 1080 lines
// have no row and so start from a 1080 one. The result stays between 100 kb/s and the disc's
// limit.
int typicalVideoKbps(const BdVideoFormat& format, int crf) {
    int base = kTypical[0].kbps;
    int nearest = 1 << 30;
    for (const Table& row : kTypical) {
        // Height counts double and a differing frame-rate class only 1, so a different class never
        // outweighs a difference in height. 576 lines at 24 frames take the 576 row at distance 1.
        // On a tie the earlier row stays.
        const int distance =
            std::abs(row.height - format.height) * 2 + (row.highRate == highRate(format) ? 0 : 1);
        if (distance < nearest) {
            nearest = distance;
            base = row.kbps;
        }
    }
    // Six CRF steps halve or double the rate: 8,000 kb/s at CRF 20 becomes 4,000 at 26 and about
    // 10,079 at 18.
    const double kbps = base * std::pow(2.0, (20 - crf) / 6.0);
    return int(std::clamp(kbps, 100.0, double(kDiscMaxAverageVideoKbps)));
}

// Lists what the disc will hold as image entries, so that file-system overhead comes from the
// planner and not from a guess. Clips are numbered in the order they stand in the input, menus and
// titles each with their own counter, so that order decides the file names.
DiscSizeEstimate estimateDiscSize(const DiscSizeInput& input, DISC_MEDIA_E media) {
    DiscSizeEstimate e;
    double stream = 0;
    std::vector<UdfImageEntry> entries;
    auto file = [&](const QString& path, qint64 bytes) {
        UdfImageEntry entry;
        entry.path = path.toStdString();
        // A negative size would become a huge number in the unsigned field.
        entry.size = uint64_t(std::max<qint64>(0, bytes));
        entries.push_back(entry);
    };
    // Folders are entries too, including those such as JAR and META that get no file here.
    for (const char* folder :
         {"BDMV", "BDMV/AUXDATA", "BDMV/BACKUP", "BDMV/BACKUP/CLIPINF", "BDMV/BACKUP/PLAYLIST",
          "BDMV/BDJO", "BDMV/CLIPINF", "BDMV/JAR", "BDMV/META", "BDMV/PLAYLIST", "BDMV/STREAM",
          "CERTIFICATE", "CERTIFICATE/BACKUP"}) {
        UdfImageEntry entry;
        entry.path = folder;
        entry.directory = true;
        entries.push_back(entry);
    }
    // Negative counts become 0 before the cast, which would otherwise wrap them to huge numbers.
    const unsigned menus = unsigned(std::max(0, input.menus));
    const unsigned titles = unsigned(std::max(0, input.titles));
    auto number = [](unsigned n) {
        return QStringLiteral("%1").arg(n, BD_FILE_NUMBER_DIGITS, 10, QLatin1Char('0'));
    };
    qint64 navigation = 0;
    // Enters a navigation file twice, in its place and under BACKUP, and counts both: 256 bytes of
    // index add 512.
    auto navFile = [&](const QString& folder, const QString& name, qint64 bytes) {
        file(QStringLiteral("BDMV/") + folder + name, bytes);
        file(QStringLiteral("BDMV/BACKUP/") + folder + name, bytes);
        navigation += 2 * bytes;
    };
    unsigned title = 0;
    unsigned menu = 0;
    for (const DiscClipInput& clip : input.clips) {
        const ClipBytes c = clipBytes(clip, input.settings);
        DiscClipEstimate ce;
        ce.where = clip.where;
        ce.bytes = roundUp(c.bytes);
        ce.exact = c.exact;
        ce.convertedVideoBytes = roundUp(c.videoBytes);
        ce.convertedSeconds = c.convertedSeconds;
        ce.videoKbps = c.kbps;
        ce.how = c.how;
        // A single estimated clip makes the whole disc an estimate.
        e.exact = e.exact && c.exact;
        unsigned clipNumber;
        if (clip.menu) {
            clipNumber = bd_menu_background_clip(menu);
            // The graphics clip beside the background.
            const qint64 graphics =
                kGraphicsClipBase +
                roundUp(double(clip.buttonPixels) * kButtonBytesPerPixel * kPacket / kPayload);
            file(QStringLiteral("BDMV/STREAM/%1.m2ts").arg(number(bd_menu_graphics_clip(menu))),
                 graphics);
            navFile(QStringLiteral("CLIPINF/"),
                    number(bd_menu_graphics_clip(menu)) + QStringLiteral(".clpi"), kMenuClipInfo);
            ce.bytes += graphics;
            // The graphics size is a guess, so a menu makes the total inexact even when its
            // background is copied unchanged.
            e.exact = false;
            ++menu;
        } else if (clip.firstPlay) {
            // The number follows from the total counts and not from the running ones, so this clip
            // may stand anywhere in the list.
            clipNumber = bd_first_play_clip(menus, titles);
            navFile(QStringLiteral("PLAYLIST/"),
                    number(bd_first_play_playlist(menus, titles)) + QStringLiteral(".mpls"),
                    kPlaylistBase + kPlaylistPerItem);
        } else {
            clipNumber = bd_title_clip(menus, title++);
        }
        const double seconds = clip.still ? clip.stillSeconds : clip.plan.duration;
        file(QStringLiteral("BDMV/STREAM/%1.m2ts").arg(number(clipNumber)), ce.bytes);
        // Grows with the length: two hours give 87,424 bytes, entered twice.
        navFile(QStringLiteral("CLIPINF/"), number(clipNumber) + QStringLiteral(".clpi"),
                kClipInfoBase + roundUp(kClipInfoPerSecond * std::max(0.0, seconds)));
        stream += double(ce.bytes);
        e.clips << ce;
    }
    navFile(QString(), QStringLiteral("index.bdmv"), kIndexBytes);
    navFile(QString(), QStringLiteral("MovieObject.bdmv"),
            kMovieObjectBase + kMovieObjectPerObject * (2 + titles));
    const unsigned playlists = bd_last_playlist(menus, titles) + 1;
    // Playlists are numbered from 0, hence the 1 added to the last number. The one that holds all
    // titles gets an item for each, so ten titles make it 3,072 bytes; the others are sized for
    // one item.
    for (unsigned p = 0; p < playlists; ++p)
        navFile(QStringLiteral("PLAYLIST/"), number(p) + QStringLiteral(".mpls"),
                kPlaylistBase + kPlaylistPerItem * (p == bd_titles_playlist(menus) ? titles : 1));

    e.streamBytes = roundUp(stream);
    e.navigationBytes = navigation;
    UdfImagePlan plan;
    UdfImageOptions options;
    std::string message;
    if (plan.plan(entries, options, &message) == UDF_IMAGE_OK)
        e.totalBytes = qint64(plan.imageSize());
    else
        e.totalBytes = e.streamBytes + e.navigationBytes;
    // Whatever the planner's total has beyond streams and navigation. It is 0 when planning
    // failed, since the total is then just their sum.
    e.fileSystemBytes = e.totalBytes - e.streamBytes - e.navigationBytes;

    // Without a named medium the smallest one that holds the disc is chosen. BD-100 is set
    // beforehand and stays if none of the smaller ones is large enough, so `fits` can still be
    // false.
    if (media == DISC_MEDIA_NONE) {
        media = DISC_MEDIA_BD100;
        for (DISC_MEDIA_E m : {DISC_MEDIA_BD25, DISC_MEDIA_BD50, DISC_MEDIA_BD66}) {
            // Ultra HD Blu-ray discs come as BD-50, BD-66 and BD-100.
            if (m == DISC_MEDIA_BD25 && input.settings.ultraHd)
                continue;
            if (e.totalBytes <= DiscImage::mediaBytes(m)) {
                media = m;
                break;
            }
        }
    }
    e.media = media;
    e.mediaBytes = DiscImage::mediaBytes(media);
    e.fits = e.totalBytes <= e.mediaBytes;
    return e;
}

// For a free size the medium chosen by the first call is replaced by the size itself. With a named
// medium its result stands unchanged.
DiscSizeEstimate estimateDiscSize(const DiscSizeInput& input, const DiscFitTarget& target) {
    DiscSizeEstimate e = estimateDiscSize(input, target.media);
    if (target.media == DISC_MEDIA_NONE && target.bytes > 0) {
        e.media = DISC_MEDIA_NONE;
        e.mediaBytes = target.bytes;
        e.fits = e.totalBytes <= target.bytes;
    }
    return e;
}

// Units are decimal, as in parseDiscFitTarget without "i", and kB is the smallest: 500 bytes read
// "0.5 kB".
QString discSizeText(qint64 bytes) {
    const double b = double(bytes);
    if (b >= 1e9)
        return QStringLiteral("%1 GB").arg(b / 1e9, 0, 'f', 2);
    if (b >= 1e6)
        return QStringLiteral("%1 MB").arg(b / 1e6, 0, 'f', 1);
    return QStringLiteral("%1 kB").arg(b / 1e3, 0, 'f', 1);
}

QJsonObject discSizeJson(const DiscSizeEstimate& e) {
    QJsonArray clips;
    // JSON numbers are doubles, which hold whole byte counts exactly up to 2^53. A still has a
    // nominal rate but no converted seconds, so its videoKbps is given as 0.
    for (const DiscClipEstimate& c : e.clips)
        clips << QJsonObject{{"where", c.where},
                             {"bytes", double(c.bytes)},
                             {"exact", c.exact},
                             {"videoKbps", c.convertedSeconds > 0 ? c.videoKbps : 0},
                             {"how", c.how}};
    return QJsonObject{{"totalBytes", double(e.totalBytes)},
                       {"exact", e.exact},
                       {"media", DiscImage::mediaName(e.media)},
                       {"mediaBytes", double(e.mediaBytes)},
                       {"fits", e.fits},
                       {"streamBytes", double(e.streamBytes)},
                       {"navigationBytes", double(e.navigationBytes)},
                       {"fileSystemBytes", double(e.fileSystemBytes)},
                       {"clips", clips}};
}

QStringList describeDiscSize(const DiscSizeEstimate& e) {
    QStringList lines;
    // All texts go in through one arg call, so a percent sign in a clip's name is not taken for a
    // place marker.
    for (const DiscClipEstimate& c : e.clips)
        lines << QStringLiteral("%1: %2%3, %4")
                     .arg(c.where, c.exact ? QString() : QStringLiteral("about "),
                          discSizeText(c.bytes), c.how);
    lines << QStringLiteral("navigation files: %1; file system: %2")
                 .arg(discSizeText(e.navigationBytes), discSizeText(e.fileSystemBytes));
    const QString media = e.media == DISC_MEDIA_NONE ? QStringLiteral("the size named")
                                                     : DiscImage::mediaName(e.media);
    // The division uses at least 1 byte, so a medium of size 0 cannot divide by zero.
    lines << QStringLiteral("disc: %1%2 (%3 bytes), %4 %5 (%6 of %7)")
                 .arg(e.exact ? QString() : QStringLiteral("about "), discSizeText(e.totalBytes))
                 .arg(e.totalBytes)
                 .arg(e.fits ? QStringLiteral("fits") : QStringLiteral("does not fit"), media)
                 .arg(QStringLiteral("%1%").arg(100.0 * double(e.totalBytes) /
                                                    double(std::max<qint64>(1, e.mediaBytes)),
                                                0, 'f', 1),
                      discSizeText(e.mediaBytes));
    return lines;
}

// Sets `videoKbps` on each converted title so that the disc fills kDiscFitShare of the target. It
// first measures everything else, then solves for one scale on the titles' typical rates. When
// nothing is converted it only tells whether the disc fits.
bool fitVideoRates(DiscSizeInput* input, qint64 targetBytes, QString* error) {
    // What the disc takes with no converted video at all, then what is left for it.
    QVector<int> weights;
    bool any = false;
    for (DiscClipInput& clip : input->clips) {
        const bool converted = !clip.still && !clip.firstPlay && clip.plan.videoConverted;
        // Only the ratio between weights matters, so CRF 20 serves whatever the settings say. A
        // weight of 0 marks a clip the later loops pass over.
        weights << (converted ? typicalVideoKbps(clip.plan.videoTarget.format, 20) : 0);
        any = any || converted;
        // The probe uses 1 and not 0, because clipBytes reads 0 as "not fitted" and would price
        // the title at its settings' rate.
        clip.videoKbps = converted ? 1 : 0;
    }
    const DiscSizeEstimate fixed = estimateDiscSize(*input, DISC_MEDIA_NONE);
    // The probe's own video is taken off again, headers and stuffing included, since the room
    // below has to pay for those too.
    qint64 videoAtOne = 0;
    for (const DiscClipEstimate& c : fixed.clips)
        videoAtOne += c.convertedVideoBytes;
    const double room = kDiscFitShare * double(targetBytes) - double(fixed.totalBytes - videoAtOne);
    const QString what = QStringLiteral("the copied streams, menus and navigation files take %1 "
                                        "of the %2 to fill (%3% of %4)")
                             .arg(discSizeText(fixed.totalBytes - videoAtOne),
                                  discSizeText(qint64(kDiscFitShare * double(targetBytes))))
                             .arg(int(kDiscFitShare * 100))
                             .arg(discSizeText(targetBytes));
    if (!any) {
        for (DiscClipInput& clip : input->clips)
            clip.videoKbps = 0;
        if (fixed.totalBytes > qint64(kDiscFitShare * double(targetBytes))) {
            *error =
                QStringLiteral("The disc does not fit: nothing is converted, and %1.").arg(what);
            return false;
        }
        return true;
    }
    if (room <= 0) {
        *error = QStringLiteral("The disc cannot be fitted: %1, which leaves no room for the "
                                "converted titles.")
                     .arg(what);
        return false;
    }
    // Rates in proportion to the formats' typical rates, those that reach the
    // limit held there and the rest shared again.
    QVector<bool> capped(input->clips.size(), false);
    // A round is repeated only if it capped at least one more clip, so one round more than there
    // are clips is enough.
    for (int round = 0; round <= input->clips.size(); ++round) {
        // Capped clips are paid for first at the limit; `weighted` is what the others would take
        // at exactly their typical rates.
        double share = room;
        double weighted = 0;
        for (int i = 0; i < input->clips.size(); ++i) {
            const DiscClipInput& clip = input->clips[i];
            if (weights[i] == 0)
                continue;
            const BdVideoFormat& f = clip.plan.videoTarget.format;
            if (capped[i])
                share -= videoBytes(kDiscMaxAverageVideoKbps, f, clip.plan.duration);
            else
                weighted += videoBytes(weights[i], f, clip.plan.duration);
        }
        // Nothing is left to share once the converted clips are all capped, and the scale would
        // divide by zero.
        if (weighted <= 0)
            break;
        // Bytes grow with the rate beside a constant per frame: solve for the scale.
        double base = 0;
        for (int i = 0; i < input->clips.size(); ++i) {
            const DiscClipInput& clip = input->clips[i];
            if (weights[i] != 0 && !capped[i])
                base += videoBytes(0, clip.plan.videoTarget.format, clip.plan.duration);
        }
        // Only the part above `base` grows with the rate. With 10 GB to share, a base of 0.5 GB
        // and 6.5 GB at typical rates, the scale is 9.5 / 6, and a weight of 8,000 becomes 12,666
        // kb/s.
        const double scale = (share - base) / (weighted - base);
        bool more = false;
        for (int i = 0; i < input->clips.size(); ++i) {
            if (weights[i] == 0 || capped[i])
                continue;
            const double kbps = weights[i] * scale;
            // A capped clip takes less than its proportional part, so the others have to be worked
            // out again with what it frees, which may push another over the limit.
            if (kbps >= kDiscMaxAverageVideoKbps) {
                capped[i] = true;
                more = true;
            }
            // Rounding down keeps the sum within the room, and a negative scale ends as 0, for the
            // minimum check below to judge.
            input->clips[i].videoKbps = int(std::max(0.0, std::floor(kbps)));
        }
        if (!more)
            break;
    }
    for (int i = 0; i < input->clips.size(); ++i) {
        if (weights[i] == 0)
            continue;
        int& kbps = input->clips[i].videoKbps;
        // The loop stored the uncapped figure for these clips; this puts the limit in its place.
        if (capped[i])
            kbps = kDiscMaxAverageVideoKbps;
        if (kbps < kDiscMinFitVideoKbps) {
            *error = QStringLiteral("The disc cannot be fitted: %1, which leaves %2 kb/s for %3, "
                                    "less than the %4 kb/s a title needs at least.")
                         .arg(what)
                         .arg(kbps)
                         .arg(input->clips[i].where)
                         .arg(kDiscMinFitVideoKbps);
            // One title below the minimum refuses the whole fit. The rates go back to 0, so a
            // later estimate uses the settings again instead of a half-finished fit.
            for (DiscClipInput& clip : input->clips)
                clip.videoKbps = 0;
            return false;
        }
    }
    return true;
}
