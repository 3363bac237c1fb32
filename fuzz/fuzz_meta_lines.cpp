// The meta-file generator on arbitrary titles: every option of the first line
// and every track field comes from the input, file names included.

#include "fuzz_support.h"
#include "meta_check.h"

#include <bdforge/muxer/codecinfo.h>
#include <bdforge/muxer/titleobject.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

// Display names and program names are picked separately, so a track can pair "AC3" with "S_SRT";
// nothing may rely on the two agreeing.
const char* const kDisplayNames[] = {"H.264", "VC-1",    "MPEG-2", "AC3", "DTS", "DTS-HD",
                                     "LPCM",  "TRUE-HD", "SRT",    "PGS", "AAC"};
const char* const kProgramNames[] = {"V_MPEG4/ISO/AVC", "V_MS/VFW/WVC1", "V_MPEG-2",   "A_AC3",
                                     "A_DTS",           "A_LPCM",        "S_HDMV/PGS", "S_SRT"};
// Besides plain rates, this has fractions, a decimal comma, a zero denominator and an empty text.
const char* const kFps[] = {"23.976", "24000/1001", "30000/1001", "25", "29,97", "0/0", ""};
// These names carry what a line-based format can trip over: quotes already in place, a blank, a
// comma followed by a blank, and backslashes.
const char* const kFileNames[] = {"/media/holiday.mkv", "\"/media/part1.m2ts\"", "/media/a b.ts",
                                  "/media/film, part 2.m2ts", "C:\\Movies\\film.m2ts"};

QString tempPath() {
    // The folder is static because a local one would be deleted on return, before the caller could
    // write into it. Every input therefore uses the same path.
    static QTemporaryDir dir;
    return dir.path() + QStringLiteral("/fuzz.meta");
}

// Any int, but the interesting ones often.
int takeInt(FuzzedDataProvider& in) {
    // Picks 2 and 3 both reach the default branch, so about half the values are unrestricted. Once
    // the input is used up every pick is its range's minimum, which makes the result -2.
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return in.ConsumeIntegralInRange<int>(-2, 5);
    case 1:
        return in.ConsumeIntegralInRange<int>(0, 5000);
    default:
        return in.ConsumeIntegral<int>();
    }
}

// The order of these reads decides which input bytes feed which field. Moving or adding one
// changes what saved inputs mean.
CodecInfo* takeTrack(FuzzedDataProvider& in) {
    CodecInfo* info = new CodecInfo();
    info->setDisplayName(fuzz::takeChoiceOrText(in, kDisplayNames, 12));
    info->setProgramName(fuzz::takeChoiceOrText(in, kProgramNames, 24));
    info->setTrackID(takeInt(in));
    info->setLang(fuzz::takeText(in, 8));
    // When the bool is false the setter is not called, so the field keeps the value the
    // constructor gave it.
    if (in.ConsumeBool())
        info->setMplsFile(fuzz::takeText(in, 16));
    const int files = in.ConsumeIntegralInRange<int>(0, 3);
    for (int k = 0; k < files; ++k) {
        QString name = fuzz::takeChoiceOrText(in, kFileNames, 40);
        // An empty name writes an empty field by design; names are never empty here.
        if (name.isEmpty())
            name = QStringLiteral("x");
        info->fileList().append(name);
    }
    info->setExclude(in.ConsumeBool());
    info->setCheckFPS(in.ConsumeBool());
    info->setCheckLevel(in.ConsumeBool());
    info->setAddSEI(in.ConsumeBool());
    info->setAddSPS(in.ConsumeBool());
    info->setDelPulldown(in.ConsumeIntegralInRange<int>(-1, 2));
    info->setDelay(takeInt(in));
    info->setDtsDownconvert(in.ConsumeBool());
    info->setBindFps(in.ConsumeBool());
    info->setFpsText(fuzz::takeChoiceOrText(in, kFps, 16));
    info->setFpsTextOrig(fuzz::takeChoiceOrText(in, kFps, 16));
    info->setLevelText(fuzz::takeText(in, 8));
    info->setArText(fuzz::takeText(in, 10));
    info->setWidth(takeInt(in));
    info->setHeight(takeInt(in));
    return info;
}

void takeOptions(FuzzedDataProvider& in, TitleObject& t) {
    t.newAudioPes = in.ConsumeBool();
    t.muxMode = in.ConsumeIntegralInRange<int>(0, 5);
    t.bitrateMode = in.ConsumeIntegralInRange<int>(0, 3);
    // The three rates are drawn independently and may be negative, NaN or infinite, so the minimum
    // can exceed the maximum.
    t.cbrBitrate = fuzz::takeDouble(in);
    t.minBitrate = fuzz::takeDouble(in);
    t.maxBitrate = fuzz::takeDouble(in);
    t.asyncIo = in.ConsumeBool();
    t.insertBlankPl = in.ConsumeBool();
    t.blankOffset = takeInt(in);
    t.mplsOffset = takeInt(in);
    t.m2tsOffset = takeInt(in);
    t.chapterMode = in.ConsumeIntegralInRange<int>(0, 3);
    t.autoChapterStep = takeInt(in);
    if (in.ConsumeBool())
        t.customChapters = fuzz::takeText(in, 40);
    t.splitMode = in.ConsumeIntegralInRange<int>(0, 3);
    t.splitDuration = takeInt(in);
    t.splitSize = takeInt(in);
    t.cutEnabled = in.ConsumeBool();
    t.cutStart = fuzz::takeDouble(in);
    // Open fault: TimeMeasure has no fixed underlying type, so a unit above 3 lies
    // outside its range and loading it is undefined (UBSan stops on it); 3 stands
    // for "any other value" until the enumeration gets a fixed type.
    t.cutStartUnit = static_cast<TimeMeasure>(in.ConsumeIntegralInRange<int>(0, 3));
    // Drawn without regard to cutStart, so the end may lie before the start, and the two units may
    // differ.
    t.cutEnd = fuzz::takeDouble(in);
    t.cutEndUnit = static_cast<TimeMeasure>(in.ConsumeIntegralInRange<int>(0, 3));
    t.vbvLen = takeInt(in);
    if (in.ConsumeBool())
        t.fontName = fuzz::takeText(in, 16);
    t.fontSize = takeInt(in);
    t.fontColor = in.ConsumeIntegral<long>();
    t.fontCharset = fuzz::takeText(in, 8);
    t.fontStyle = fuzz::takeText(in, 24);
    t.bottomOffset = takeInt(in);
    t.fontBorder = takeInt(in);
    t.textAlign = in.ConsumeIntegralInRange<int>(-1, 3);
    t.restoreCrop = in.ConsumeBool();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    TitleObject title;
    takeOptions(in, title);
    const int tracks = in.ConsumeIntegralInRange<int>(0, 6);
    // Without the check for remaining bytes, a short input would be padded with identical tracks
    // made of minimum picks: "H.264", "V_MPEG4/ISO/AVC" and track ID -2.
    for (int k = 0; k < tracks && in.remaining_bytes() > 0; ++k)
        title.addCodecInfo(takeTrack(in));
    // The title is built anew for each input, so no option carries over; only the output path is
    // shared.
    fuzz::checkMetaText(title, tempPath());
    return 0;
}
