/*
 * Sorts tracks into codec groups by display name and orders them for a title.
 * CodecInfo::codecType() defers to the free function, which myComparator also uses, so both give a
 * track the same group.
 */
#include <bdforge/muxer/codecinfo.h>

CodecInfo::CodecInfo() : m_scanningText(QLatin1String("")) {}

CodecInfo::~CodecInfo() = default;

int CodecInfo::codecType() const {
    return getCodecType(this);
}

int getCodecType(const CodecInfo* info) {
    if (!info)
        return CODEC_TYPE_OTHER;
    // Names must match exactly, case included; an unlisted name becomes "other", which sorts ahead
    // of video.
    const QString& name = info->displayName();
    if (name == QLatin1String("H.264") || name == QLatin1String("VC-1") ||
        name == QLatin1String("MPEG-2") || name == QLatin1String("HEVC"))
        return CODEC_TYPE_VIDEO;
    if (name == QLatin1String("SRT") || name == QLatin1String("PGS"))
        return CODEC_TYPE_SUBTITLE;
    if (name == QLatin1String("AC3") || name == QLatin1String("DTS") ||
        name == QLatin1String("DTS-HD") || name == QLatin1String("LPCM") ||
        name == QLatin1String("TRUE-HD"))
        return CODEC_TYPE_AUDIO;
    return CODEC_TYPE_OTHER;
}

bool myComparator(const CodecInfo* a, const CodecInfo* b) {
    const int typeA = getCodecType(a);
    const int typeB = getCodecType(b);
    if (typeA != typeB)
        return typeA < typeB;
    // Two H.264 tracks numbered 4113 and 4114 keep that order; equal numbers make neither track
    // less.
    return a->trackID() < b->trackID();
}
