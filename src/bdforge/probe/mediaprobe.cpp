#include <bdforge/probe/mediaprobe.h>

#include <bdforge/probe/langcodes.h>
#include <bdforge/probe/mediainfolib_p.h>
#include <bdforge/util/bdcodes.h>
#include <bdforge/util/videotables.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstddef>
#include <libbluray/bluray.h>
#include <libbluray/clpi_data.h>

using mediainfo::Handle;

namespace {

const QLatin1String kCannotLoad("Cannot load library libmediainfo.so.0");
// Assumed when MediaInfo reports no frame rate for a video stream.
const QLatin1String kDefaultFrameRate(bd_frame_rate(BD_VIDEO_RATE_24000_1001)->text);

// MediaInfo's format name, the display name of the track and tsMuxeR's codec name.
struct CodecName {
    const char* format;
    const char* version; // "Format_Version" that must match too; null for any
    const char* display;
    const char* program;
};

// Compared exactly, in table order.
const CodecName kVideoCodecs[] = {
    {"MPEG Video", "Version 2", "MPEG-2", "V_MPEG-2"},
    {"MPEG Video", "Version 1", "MPEG-1", "V_MPEG-1"},
    {"VC-1", nullptr, "VC-1", "V_MS/VFW/WVC1"},
    {"AVC", nullptr, "H.264", "V_MPEG4/ISO/AVC"},
    {"HEVC", nullptr, "HEVC", "V_MPEGH/ISO/HEVC"}, // Ultra HD discs only
};

const CodecName kAudioCodecs[] = {
    {"AC-3", nullptr, "AC3", "A_AC3"},
    {"DTS", nullptr, "DTS", "A_DTS"},
    {"MPEG Audio", nullptr, "MPEG-Audio", "A_MP3"},
    {"PCM", nullptr, "LPCM", "A_LPCM"},
    {"DTS-HD", nullptr, "DTS-HD", "A_DTS-HD"},
    {"TRUE-HD", nullptr, "TRUE-HD", "A_TRUE-HD"},
    {"AC3-PLUS", nullptr, "AC3-PLUS", "A_AC3-PLUS"},
    {"TrueHD / AC-3", nullptr, "AC3", "A_AC3"}, // the AC-3 core of a TrueHD stream
    {"E-AC-3", nullptr, "EAC3", "A_EAC3"},
};

const CodecName kTextCodecs[] = {
    {"PGS", nullptr, "PGS", "S_HDMV/PGS"},
    {"SRT", nullptr, "SRT", "S_SRT"},
};

template <size_t N>
const CodecName* findCodec(const CodecName (&table)[N], const QString& format,
                           const QString& version = QString()) {
    for (const CodecName& codec : table) {
        if (format == QLatin1String(codec.format) &&
            (!codec.version || version == QLatin1String(codec.version)))
            return &codec;
    }
    return nullptr;
}

// MediaInfo numbers are plain decimal texts; anything else reads as 0.
int number(const QString& text) {
    return text.toInt(nullptr, 10);
}

// "p" or "i" as tsMuxeR reports the scan; MBAFF and PAFF pictures are interlaced
// too. A scan MediaInfo does not name (or calls "Mixed") stays empty: unknown.
QString scanningText(const QString& scanType) {
    if (scanType == QLatin1String("Progressive"))
        return QStringLiteral("p");
    if (scanType == QLatin1String("Interlaced") || scanType == QLatin1String("MBAFF") ||
        scanType == QLatin1String("PAFF"))
        return QStringLiteral("i");
    return QLatin1String("");
}

CodecInfo* newTrack(const CodecName& codec, int trackID) {
    CodecInfo* track = new CodecInfo;
    track->setDisplayName(QLatin1String(codec.display));
    track->setProgramName(QLatin1String(codec.program));
    track->setTrackID(trackID);
    return track;
}

// MediaInfo's three-letter code when it has one, else the code of the language name.
QString language(const QString& name, const QString& code) {
    return code.isEmpty() ? QString::fromLatin1(lang2code(name)) : code;
}

// "Video_Delay" in milliseconds; a missing or non-numeric one keeps the default.
void setDelay(CodecInfo* track, const QString& text) {
    bool ok = false;
    const int ms = text.toInt(&ok, 10);
    if (!text.isEmpty() && ok)
        track->setDelay(ms);
}

QString shownName(const QString& fileName) {
    return QDir::toNativeSeparators(fileName);
}

int probeVideo(TitleObject* title, const Handle& mi, int n, const QString& fileName,
               QString& message) {
    const QString id = mi.get(mediainfo::StreamVideo, n, "ID");
    const QString format = mi.get(mediainfo::StreamVideo, n, "Format");
    const QString version = mi.get(mediainfo::StreamVideo, n, "Format_Version");
    const QString width = mi.get(mediainfo::StreamVideo, n, "Width");
    const QString height = mi.get(mediainfo::StreamVideo, n, "Height");
    QString frameRate = mi.get(mediainfo::StreamVideo, n, "FrameRate");
    const QString scanType = mi.get(mediainfo::StreamVideo, n, "ScanType");

    const int trackID = extractTrackID(id);
    if (frameRate.isEmpty())
        frameRate = kDefaultFrameRate;

    const CodecName* codec = findCodec(kVideoCodecs, format, version);
    if (!codec || trackID == 0) {
        message = QStringLiteral("Unsupported video stream in media file \"%1\" (ID:%2, format:%3, "
                                 "width:%4, height:%5, frame rate:%6).")
                      .arg(shownName(fileName), id, format, width, height, frameRate);
        return MEDIA_PROBE_BAD_VIDEO;
    }

    CodecInfo* track = newTrack(*codec, trackID);
    track->setWidth(number(width));
    track->setHeight(number(height));
    track->setScanningText(scanningText(scanType));
    track->setFpsText(frameRate);
    track->fileList().append(fileName);
    title->addCodecInfo(track);
    return MEDIA_PROBE_OK;
}

int probeAudio(TitleObject* title, const Handle& mi, int n, const QString& fileName,
               QString& message) {
    const QString id = mi.get(mediainfo::StreamAudio, n, "ID");
    const QString format = mi.get(mediainfo::StreamAudio, n, "Format");
    const QString samplingRate = mi.get(mediainfo::StreamAudio, n, "SamplingRate");
    const QString channels = mi.get(mediainfo::StreamAudio, n, "Channels");
    const QString languageName = mi.get(mediainfo::StreamAudio, n, "Language/String");
    const QString languageCode = mi.get(mediainfo::StreamAudio, n, "Language/String3");
    const QString delay = mi.get(mediainfo::StreamAudio, n, "Video_Delay");

    const int trackID = extractTrackID(id);
    // kHz, truncated; a 96 kHz stream with a 48 kHz core is reported with both
    // rates and gets its own value, which the disc build codes separately.
    int kHz = number(samplingRate) / 1000;
    if (kHz == 0 && samplingRate == QLatin1String("96000 / 48000"))
        kHz = 97;

    const CodecName* codec = findCodec(kAudioCodecs, format);
    if (!codec || trackID == 0) {
        message = QStringLiteral("Unsupported audio stream in media file \"%1\" (ID:%2, format:%3, "
                                 "channels:%4, sample rate:%5, language:%6).")
                      .arg(shownName(fileName), id, format, channels, samplingRate, languageName);
        return MEDIA_PROBE_BAD_AUDIO;
    }

    CodecInfo* track = newTrack(*codec, trackID);
    track->setChannels(number(channels));
    track->setSamplerate(kHz);
    track->setLang(language(languageName, languageCode));
    setDelay(track, delay);
    track->fileList().append(fileName);
    title->addCodecInfo(track);
    return MEDIA_PROBE_OK;
}

int probeText(TitleObject* title, const Handle& mi, int n, const QString& fileName,
              QString& message) {
    const QString id = mi.get(mediainfo::StreamText, n, "ID");
    const QString format = mi.get(mediainfo::StreamText, n, "Format");
    const QString languageName = mi.get(mediainfo::StreamText, n, "Language/String");
    const QString languageCode = mi.get(mediainfo::StreamText, n, "Language/String3");
    const QString frameRate = mi.get(mediainfo::StreamText, n, "FrameRate");
    const QString delay = mi.get(mediainfo::StreamText, n, "Video_Delay");

    const int trackID = extractTrackID(id);
    const CodecName* codec = findCodec(kTextCodecs, format);
    if (!codec || trackID == 0) {
        message = QStringLiteral("Unsupported text stream in media file \"%1\" (ID:%2, format:%3, "
                                 "language:%4).")
                      .arg(shownName(fileName), id, format, languageName);
        return MEDIA_PROBE_BAD_TEXT;
    }

    CodecInfo* track = newTrack(*codec, trackID);
    track->setLang(language(languageName, languageCode));
    setDelay(track, delay);
    if (!frameRate.isEmpty())
        track->setFpsText(frameRate);
    track->fileList().append(fileName);
    title->addCodecInfo(track);
    return MEDIA_PROBE_OK;
}

// Stream coding types of the clip information that carry a language of their own.
bool isAudioOrText(unsigned codingType) {
    switch (codingType) {
    case 0x03: // MPEG-1 audio
    case 0x04: // MPEG-2 audio
    case 0x80: // LPCM
    case 0x81: // AC-3
    case 0x82: // DTS
    case 0x83: // TrueHD
    case 0x84: // E-AC-3
    case 0x85: // DTS-HD
    case 0x86: // DTS-HD master audio
    case 0xa1: // secondary E-AC-3
    case 0xa2: // secondary DTS-HD
    case 0x90: // presentation graphics
    case 0x92: // text subtitle
        return true;
    default:
        return false;
    }
}

// A stored code goes into meta lines and playlists: only three letters are taken.
QString clipInfoLanguage(const char* lang) {
    QString code;
    for (int i = 0; i < 3; ++i) {
        const char c = lang[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return QString();
        code += QLatin1Char(c);
    }
    return code.toLower();
}

// The clip information of a disc's stream file lies in CLIPINF beside its STREAM
// folder; a copy beside the file itself counts too. Empty when there is none.
QString clipInfoPath(const QFileInfo& media, bool* inClipInf) {
    const QString base = media.baseName();
    QDir dir(media.absolutePath());
    if (dir.cdUp() && dir.cd(QStringLiteral("CLIPINF"))) {
        const QString candidate =
            QDir::toNativeSeparators(QStringLiteral("%1/%2.clpi").arg(dir.absolutePath(), base));
        if (QFile::exists(candidate)) {
            *inClipInf = true;
            return candidate;
        }
    }
    const QString candidate =
        QDir::toNativeSeparators(QStringLiteral("%1/%2.clpi").arg(media.path(), base));
    *inClipInf = false;
    return QFile::exists(candidate) ? candidate : QString();
}

// Blu-ray transport streams carry no languages; their clip information does.
// Every failure here is silent: the tracks keep what the stream gave.
void takeClipInfoLanguages(TitleObject* title, const QString& fileName) {
    const QFileInfo media(fileName);
    bool inClipInf = false;
    const QString path = clipInfoPath(media, &inClipInf);
    if (path.isEmpty())
        return;
    // CLIPINF/<name>.clpi describes STREAM/<name>.m2ts; a file of another name that
    // shares the part before the first point is not that clip.
    if (inClipInf && media.fileName().compare(media.baseName() + QLatin1String(".m2ts"),
                                              Qt::CaseInsensitive) != 0)
        return;

    CLPI_CL* cl = bd_read_clpi(QFile::encodeName(path).constData());
    if (!cl)
        return;
    for (unsigned p = 0; p < cl->program.num_prog; ++p) {
        const CLPI_PROG& program = cl->program.progs[p];
        for (unsigned s = 0; s < program.num_streams; ++s) {
            const CLPI_PROG_STREAM& stream = program.streams[s];
            if (!isAudioOrText(stream.coding_type))
                continue;
            CodecInfo* track = title->getCodecInfoByTrackID(stream.pid);
            const QString lang = clipInfoLanguage(stream.lang);
            // A stream without a language leaves the one the probe found.
            if (track && !lang.isEmpty())
                track->setLang(lang);
        }
    }
    bd_free_clpi(cl);
}

} // namespace

int parseMedia(TitleObject* title, const QString& fileName, QString& message) {
    if (!mediainfo::load()) {
        message = kCannotLoad;
        return MEDIA_PROBE_NO_MEDIAINFO;
    }
    Handle mi; // released on every return below
    if (!mi.isValid()) {
        message = kCannotLoad;
        return MEDIA_PROBE_NO_MEDIAINFO;
    }
    if (!mi.open(fileName))
        return MEDIA_PROBE_OK;

    const int videoCount = number(mi.get(mediainfo::StreamGeneral, 0, "VideoCount"));
    const int audioCount = number(mi.get(mediainfo::StreamGeneral, 0, "AudioCount"));
    const int textCount = number(mi.get(mediainfo::StreamGeneral, 0, "TextCount"));
    const bool isBdav = mi.get(mediainfo::StreamGeneral, 0, "Format") == QLatin1String("BDAV");

    for (int n = 0; n < videoCount; ++n) {
        if (const int rc = probeVideo(title, mi, n, fileName, message))
            return rc;
    }
    for (int n = 0; n < audioCount; ++n) {
        if (const int rc = probeAudio(title, mi, n, fileName, message))
            return rc;
    }
    for (int n = 0; n < textCount; ++n) {
        if (const int rc = probeText(title, mi, n, fileName, message))
            return rc;
    }

    if (isBdav)
        takeClipInfoLanguages(title, fileName);
    return MEDIA_PROBE_OK;
}
