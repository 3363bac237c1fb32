/*
 * Turns a title's tracks and settings into the lines of a tsMuxeR meta file. getMetaLines() drives
 * the work: it takes the option line from getMuxOpts(), sorts the tracks in place, then writes
 * each track as a head from getVideoMetaInfo() or getAudioMetaInfo() plus a tail of options shared
 * by both kinds. Text subtitles get their rendering settings from getSrtParams(), which also looks
 * up the title's video. The text builders change nothing themselves, but the first video track
 * they see depends on the current track order, so sorting can affect the result.
 */
#include <bdforge/muxer/titleobject.h>

#include <bdforge/muxer/metafield_p.h>

#include <algorithm>
#include <utility>

// Thirteen marks, five minutes apart; the tab runs are part of the default text.
static QString defaultCustomChapters() {
    QString text;
    for (int i = 0; i <= 12; ++i) {
        // The division below carries into hours: i = 12 gives 60 minutes and so 01:00:00.000, the
        // last mark, which gets no semicolon.
        const int minutes = i * 5;
        text += QString::asprintf("%02d:%02d:00.000", minutes / 60, minutes % 60);
        if (i < 12)
            text += QLatin1Char(';');
        // The tabs follow the semicolons after 00:20:00.000 and 00:45:00.000.
        if (i == 4 || i == 9)
            text += QString(6, QLatin1Char('\t'));
    }
    return text;
}

TitleObject::TitleObject()
    : customChapters(defaultCustomChapters()), cutStartUnit(TM_MIN), cutEndUnit(TM_MIN),
      fontName(QStringLiteral("Arial")), fontCharset(QStringLiteral("Default")),
      fontStyle(QLatin1String("")) {}

TitleObject::~TitleObject() {
    clear();
}

void TitleObject::addCodecInfo(CodecInfo* info) {
    if (info)
        codecInfos.append(info);
}

CodecInfo* TitleObject::lastCodecInfo() const {
    return codecInfos.isEmpty() ? nullptr : codecInfos.last();
}

CodecInfo* TitleObject::getCodecInfoByTrackID(int id) const {
    for (CodecInfo* info : codecInfos) {
        if (info->trackID() == id)
            return info;
    }
    return nullptr;
}

// Pointers obtained earlier from codecInfo() or lastCodecInfo() dangle after this. The list must
// be emptied too, because qDeleteAll() leaves the old pointers in it and the destructor would
// delete them again.
void TitleObject::clear() {
    qDeleteAll(codecInfos);
    codecInfos.clear();
}

static bool isStandardHeight(int height) {
    // Anything from 1080 up passes, so 2160 is standard while 800 is not. A height of 0 counts as
    // cropped.
    return height >= 1080 || height == 720 || height == 576 || height == 480;
}

bool TitleObject::isVideoCropped() const {
    for (const CodecInfo* info : codecInfos) {
        if (info->codecType() == CODEC_TYPE_VIDEO && !isStandardHeight(info->height()))
            return true;
    }
    return false;
}

// Takes the first video in the list's present order, excluded tracks included. With several
// videos, the answer can differ before and after the sort in getMetaLines().
static const CodecInfo* firstVideo(const QVector<CodecInfo*>& tracks) {
    for (const CodecInfo* info : tracks) {
        if (info->codecType() == CODEC_TYPE_VIDEO)
            return info;
    }
    return nullptr;
}

// Integers go out as single-precision floats: 500, but 2e+06 from two million.
static QString intAsFloat(int value) {
    // A float holds whole numbers exactly up to 16777216; larger ones may be rounded before they
    // are printed.
    return myFloatToStr(float(value));
}

static QString quotedFiles(const CodecInfo* info) {
    QStringList fields;
    // Each name is prepared on its own before joining, so the plus signs stay separators between
    // names. An empty list gives an empty string.
    for (const QString& name : info->fileList())
        fields << metafield::fileName(name);
    return fields.join(QLatin1Char('+'));
}

// Since the sort changes the list itself, track indexes a caller kept from before this call may
// point to other tracks afterwards.
QStringList TitleObject::getMetaLines() {
    QStringList lines;
    lines << getMuxOpts();

    // PGS tracks follow the title's video, as found before sorting.
    QString subtitleFps;
    // With checkFPS() on, the subtitles get the same chosen rate that getVideoMetaInfo() writes
    // for the video; otherwise they get the rate that was detected in the source.
    if (const CodecInfo* video = firstVideo(codecInfos))
        subtitleFps = video->checkFPS() ? fpsTextToFpsStr(video->fpsText()) : video->fpsTextOrig();

    // A stable sort keeps tracks that compare equal in the order they were added.
    std::stable_sort(codecInfos.begin(), codecInfos.end(), myComparator);

    for (const CodecInfo* info : std::as_const(codecInfos)) {
        QString tail;
        if (info->bindFps() && info->displayName() == QLatin1String("PGS") &&
            !subtitleFps.isEmpty())
            tail += QLatin1String(", fps=") + subtitleFps;
        if (info->displayName() == QLatin1String("SRT"))
            tail += getSrtParams();
        // Zero stands for no track number, so the option is left out.
        if (info->trackID() != 0)
            tail += QLatin1String(", track=") + QString::number(info->trackID());
        if (!info->lang().isEmpty())
            tail += QLatin1String(", lang=") + info->lang();
        if (!info->mplsFile().isEmpty())
            tail += QLatin1String(", mplsFile=") + metafield::optionValue(info->mplsFile());

        // Every track that is not video takes the audio path, subtitles included, which is how a
        // subtitle's delay becomes a timeshift option.
        const QString head =
            info->codecType() == CODEC_TYPE_VIDEO ? getVideoMetaInfo(info) : getAudioMetaInfo(info);
        lines << head + tail;
    }
    return lines;
}

QString TitleObject::getMuxOpts() const {
    // Switches up to the bitrate end with a blank and the pieces after it begin with one. A new
    // option has to follow the habit of its place, or two options run together.
    QString line = QStringLiteral("MUXOPT --no-pcr-on-video-pid ");
    if (newAudioPes)
        line += QLatin1String("--new-audio-pes ");
    if (muxMode == 2)
        line += QLatin1String("--blu-ray ");
    else if (muxMode == 3)
        line += QLatin1String("--avchd ");
    else if (muxMode == 4)
        line += QLatin1String("--demux ");

    if (bitrateMode == 2) {
        line += QLatin1String("--cbr --bitrate=") + toFixedDecPoint(cbrBitrate, 3);
    } else {
        // Ends with a blank even when a piece beginning with one follows;
        // tsMuxeR takes the doubled blank.
        line += QLatin1String("--vbr ");
        if (bitrateMode == 1)
            line += QLatin1String("--minbitrate=") + toFixedDecPoint(minBitrate, 3) +
                    QLatin1String(" --maxbitrate=") + toFixedDecPoint(maxBitrate, 3);
    }

    if (!asyncIo)
        line += QLatin1String(" --no-asyncio");

    // Blank playlist, number offsets and chapters are written for the two disc modes only;
    // splitting, cutting and the VBV length further down apply to every mode.
    const bool discOutput = muxMode == 2 || muxMode == 3;
    if (discOutput && insertBlankPl && isVideoCropped()) {
        line += QLatin1String(" --insertBlankPL");
        // 1900 is the member's default, and then the bare switch is written without an offset.
        if (blankOffset != 1900)
            line += QLatin1String(" --blankOffset=") + intAsFloat(blankOffset);
    }
    if (discOutput && mplsOffset > 0)
        line += QLatin1String(" --mplsOffset=") + intAsFloat(mplsOffset);
    if (discOutput && m2tsOffset > 0)
        line += QLatin1String(" --m2tsOffset=") + intAsFloat(m2tsOffset);
    if (discOutput && chapterMode == 1)
        line += QLatin1String(" --auto-chapters=") + intAsFloat(autoChapterStep);
    if (discOutput && chapterMode == 2)
        line += QLatin1String(" --custom-chapters=") + customChapters;

    if (splitMode == 1)
        line += QLatin1String(" --split-duration=") + intAsFloat(splitDuration);
    else if (splitMode == 2)
        line += QLatin1String(" --split-size=") + intAsFloat(splitSize) + QLatin1String("MB");

    // Start and end are independent: a value of 0 leaves out just its own option. The number
    // passes through a float, so about seven significant digits survive.
    if (cutEnabled && cutStart > 0)
        line += QLatin1String(" --cut-start=") + myFloatToStr(float(cutStart)) +
                timeMeasureToStr(cutStartUnit);
    if (cutEnabled && cutEnd > 0)
        line += QLatin1String(" --cut-end=") + myFloatToStr(float(cutEnd)) +
                timeMeasureToStr(cutEndUnit);

    if (vbvLen > 0)
        line += QLatin1String(" --vbv-len=") + intAsFloat(vbvLen);
    return line;
}

// Level texts come from tsMuxeR or the user, so a comma counts as decimal point.
static double levelValue(const QString& text) {
    QString number = text;
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = number.toDouble(&ok);
    return ok ? value : 0.0;
}

QString TitleObject::getVideoMetaInfo(const CodecInfo* info) const {
    if (!info)
        return QString();
    QString head;
    // An excluded track keeps its line in the file, marked by the leading #.
    if (info->exclude())
        head += QLatin1Char('#');
    head += info->programName() + QLatin1String(", ") + quotedFiles(info);
    if (restoreCrop)
        head += QLatin1String(", restoreCrop");
    if (info->checkFPS()) {
        const QString fps = fpsTextToFpsStr(info->fpsText());
        if (!fps.isEmpty())
            head += QLatin1String(", fps=") + fps;
    }
    if (info->checkLevel())
        head += QLatin1String(", level=") + toFixedDecPoint(levelValue(info->levelText()), 1);
    if (info->addSEI())
        head += QLatin1String(", insertSEI");
    if (info->addSPS())
        head += QLatin1String(", contSPS");
    if (info->delPulldown() == 1)
        head += QLatin1String(", delPulldown");
    // "Not change" is a value compared literally; a differently worded text would be written to
    // the file as an aspect ratio.
    if (!info->arText().isEmpty() && info->arText() != QLatin1String("Not change"))
        head += QLatin1String(", ar=") + info->arText();
    return head;
}

QString TitleObject::getAudioMetaInfo(const CodecInfo* info) const {
    if (!info)
        return QString();
    QString head;
    if (info->exclude())
        head += QLatin1Char('#');
    head += info->programName() + QLatin1String(", ") + quotedFiles(info);
    // Negative delays keep their sign, as in timeshift=-200ms.
    if (info->delay() != 0)
        head +=
            QLatin1String(", timeshift=") + QString::number(info->delay()) + QLatin1String("ms");
    // One flag serves both codecs and the program name picks the option; for any other codec the
    // flag has no effect.
    if (info->dtsDownconvert()) {
        if (info->programName() == QLatin1String("A_DTS"))
            head += QLatin1String(", down-to-dts");
        else if (info->programName() == QLatin1String("A_AC3"))
            head += QLatin1String(", down-to-ac3");
    }
    return head;
}

QString TitleObject::getSrtParams() const {
    // The text starts with a comma because getMetaLines() appends it directly to the track's head.
    QString params = QLatin1String(",font-name=\"") + metafield::quotedText(fontName) +
                     QLatin1String("\",font-size=") + QString::number(fontSize);
    params += QLatin1String(",font-color=") + QString::number(fontColor);
    const int charset = getCharsetCode(fontCharset);
    if (charset != 0)
        params += QLatin1String(",font-charset=") + QString::number(charset);
    // Styles are found by case-sensitive search, so "Bold Italic" switches on both.
    if (fontStyle.contains(QLatin1String("Italic")))
        params += QLatin1String(",font-italic");
    if (fontStyle.contains(QLatin1String("Bold")))
        params += QLatin1String(",font-bold");
    if (fontStyle.contains(QLatin1String("Underline")))
        params += QLatin1String(",font-underline");
    if (fontStyle.contains(QLatin1String("Strikeout")))
        params += QLatin1String(",font-strikeout");
    params += QLatin1String(",bottom-offset=") + QString::number(bottomOffset) +
              QLatin1String(",font-border=") + QString::number(fontBorder);
    if (textAlign == 0)
        params += QLatin1String(",text-align=left");
    else if (textAlign == 2)
        params += QLatin1String(",text-align=right");
    else
        params += QLatin1String(",text-align=center");

    // The subtitles are laid out for the first video's size and rate. A title without video falls
    // back to 1920 by 1080 at 23.976.
    if (const CodecInfo* video = firstVideo(codecInfos))
        params += QLatin1String(",video-width=") + QString::number(video->width()) +
                  QLatin1String(",video-height=") + QString::number(video->height()) +
                  QLatin1String(",fps=") + fpsTextToFpsStr(video->fpsText());
    else
        params += QLatin1String(",video-width=1920,video-height=1080,fps=23.976");
    return params;
}
