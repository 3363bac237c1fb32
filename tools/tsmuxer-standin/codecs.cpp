/*
 * Joins three vocabularies: the codec identifiers of a meta file, FFmpeg's codec ids and the
 * wording of the probe report. On the meta file side, findCodec turns an identifier into a table
 * entry and codecAccepts tests a source stream against it. On the report side, labelStream picks a
 * short name, an identifier and a kind, and streamInfo then uses that kind to choose which
 * parameters to print. The identifiers labelStream hands out are themselves in the table, so a
 * reported "Stream ID" can be written back into a meta file. Nothing here changes state after
 * start-up.
 */
#include "codecs.h"

#include <cmath>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace standin {

namespace {

// Identifiers a meta file may name. The A_AC3 reader takes every Dolby stream, as its
// down-to-ac3 option implies; the aliases after it are the names the media probe writes.
const CodecEntry kCodecs[] = {
    {"V_MPEG4/ISO/AVC", Kind::Video, {AV_CODEC_ID_H264, AV_CODEC_ID_NONE}},
    {"V_MPEGH/ISO/HEVC", Kind::Video, {AV_CODEC_ID_HEVC, AV_CODEC_ID_NONE}},
    {"V_MS/VFW/WVC1", Kind::Video, {AV_CODEC_ID_VC1, AV_CODEC_ID_NONE}},
    {"V_MPEG-2", Kind::Video, {AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_NONE}},
    {"A_AC3", Kind::Audio, {AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3, AV_CODEC_ID_TRUEHD}},
    {"A_EAC3", Kind::Audio, {AV_CODEC_ID_EAC3, AV_CODEC_ID_NONE}},
    {"A_AC3-PLUS", Kind::Audio, {AV_CODEC_ID_EAC3, AV_CODEC_ID_NONE}},
    {"A_TRUE-HD", Kind::Audio, {AV_CODEC_ID_TRUEHD, AV_CODEC_ID_NONE}},
    {"A_MLP", Kind::Audio, {AV_CODEC_ID_TRUEHD, AV_CODEC_ID_NONE}},
    {"A_DTS", Kind::Audio, {AV_CODEC_ID_DTS, AV_CODEC_ID_NONE}},
    {"A_DTS-HD", Kind::Audio, {AV_CODEC_ID_DTS, AV_CODEC_ID_NONE}},
    {"A_LPCM", Kind::Audio, {AV_CODEC_ID_PCM_BLURAY, AV_CODEC_ID_NONE}},
    {"A_AAC", Kind::Audio, {AV_CODEC_ID_AAC, AV_CODEC_ID_NONE}},
    {"A_MP3", Kind::Audio, {AV_CODEC_ID_MP3, AV_CODEC_ID_MP2, AV_CODEC_ID_MP1}},
    {"S_HDMV/PGS", Kind::Pgs, {AV_CODEC_ID_HDMV_PGS_SUBTITLE, AV_CODEC_ID_NONE}},
    {"S_TEXT/UTF8", Kind::Text, {AV_CODEC_ID_SUBRIP, AV_CODEC_ID_TEXT, AV_CODEC_ID_NONE}},
    {"S_SRT", Kind::Text, {AV_CODEC_ID_SUBRIP, AV_CODEC_ID_TEXT, AV_CODEC_ID_NONE}},
};

// Prints with a fixed number of decimals, then strips what carries no information: 25 with three
// decimals goes "25.000", "25.", "25", while 29.97003 becomes "29.97".
std::string trimmedNumber(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    // Zeros may be cut only behind a point; with no decimals, 100 is printed without one and has
    // to stay 100.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        if (!s.empty() && s.back() == '.')
            s.pop_back();
    }
    return s;
}

// MPEG-2 level codes run backwards: a smaller number is a higher level, so they need names rather
// than a division.
std::string mpeg2LevelName(int level) {
    switch (level) {
    case 4:
        return "High";
    case 6:
        return "High 1440";
    case 8:
        return "Main";
    case 10:
        return "Low";
    default:
        return "unknown";
    }
}

// Builds "profile@level", or the profile alone when the level is not known. FFmpeg stores levels
// as scaled integers whose scale depends on the codec: H.264 level 41 is divided by 10 to give
// 4.1, HEVC level 123 by 30 to give the same 4.1.
std::string profileAndLevel(const AVCodecParameters* par) {
    const char* p = avcodec_profile_name(par->codec_id, par->profile);
    std::string profile = p ? p : "unknown";
    if (par->level == FF_LEVEL_UNKNOWN || par->level < 0)
        return profile;
    char buf[32];
    switch (par->codec_id) {
    case AV_CODEC_ID_H264:
        std::snprintf(buf, sizeof buf, "%.1f", par->level / 10.0);
        return profile + "@" + buf;
    case AV_CODEC_ID_HEVC:
        std::snprintf(buf, sizeof buf, "%.1f", par->level / 30.0);
        return profile + "@" + buf;
    case AV_CODEC_ID_MPEG2VIDEO:
        return profile + "@" + mpeg2LevelName(par->level);
    default:
        return profile + "@" + std::to_string(par->level);
    }
}

} // namespace

// The match is exact and case-sensitive. The pointer leads into the constant table, so callers may
// keep it and must not free it.
const CodecEntry* findCodec(const std::string& id) {
    for (const CodecEntry& e : kCodecs)
        if (id == e.id)
            return &e;
    return nullptr;
}

// Stops at AV_CODEC_ID_NONE or at the end of the array, so a row with three codecs, such as A_AC3,
// needs no terminator.
bool codecAccepts(const CodecEntry& entry, AVCodecID codec) {
    for (AVCodecID c : entry.codecs) {
        if (c == AV_CODEC_ID_NONE)
            break;
        if (c == codec)
            return true;
    }
    return false;
}

// Plain DTS and its HD forms share one codec id, so the profile found by the demuxer is what tells
// them apart.
bool isDtsHd(const AVCodecParameters* par) {
    return par->codec_id == AV_CODEC_ID_DTS &&
           (par->profile == FF_PROFILE_DTS_HD_HRA || par->profile == FF_PROFILE_DTS_HD_MA ||
            par->profile == FF_PROFILE_DTS_EXPRESS);
}

// On success `why` is left alone; on failure `label` is. E-AC-3 and TrueHD also get the identifier
// A_AC3, whose table row accepts all three Dolby codecs.
bool labelStream(const AVStream* st, StreamLabel& label, std::string& why) {
    const AVCodecParameters* par = st->codecpar;
    switch (par->codec_id) {
    case AV_CODEC_ID_H264:
        label = {"H.264", "V_MPEG4/ISO/AVC", Kind::Video};
        return true;
    case AV_CODEC_ID_HEVC:
        label = {"H.265", "V_MPEGH/ISO/HEVC", Kind::Video};
        return true;
    case AV_CODEC_ID_VC1:
        label = {"VC-1", "V_MS/VFW/WVC1", Kind::Video};
        return true;
    case AV_CODEC_ID_MPEG2VIDEO:
        label = {"MPEG-2", "V_MPEG-2", Kind::Video};
        return true;
    case AV_CODEC_ID_AC3:
        label = {"AC3", "A_AC3", Kind::Audio};
        return true;
    case AV_CODEC_ID_EAC3:
        label = {"AC3-PLUS", "A_AC3", Kind::Audio};
        return true;
    case AV_CODEC_ID_TRUEHD:
        label = {"TRUE-HD", "A_AC3", Kind::Audio};
        return true;
    case AV_CODEC_ID_DTS:
        label = {isDtsHd(par) ? "DTS-HD" : "DTS", "A_DTS", Kind::Audio};
        return true;
    case AV_CODEC_ID_PCM_BLURAY:
        label = {"LPCM", "A_LPCM", Kind::Audio};
        return true;
    case AV_CODEC_ID_AAC:
        label = {"AAC", "A_AAC", Kind::Audio};
        return true;
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
        label = {"MPEG-Audio", "A_MP3", Kind::Audio};
        return true;
    case AV_CODEC_ID_HDMV_PGS_SUBTITLE:
        label = {"PGS", "S_HDMV/PGS", Kind::Pgs};
        return true;
    case AV_CODEC_ID_SUBRIP:
    case AV_CODEC_ID_TEXT:
        label = {"SRT", "S_TEXT/UTF8", Kind::Text};
        return true;
    default:
        break;
    }
    // The text starts with FFmpeg's codec name and then gains a word for the media type. The PCM
    // test relies on FFmpeg numbering its PCM codecs in one block below the ADPCM ones; Blu-ray
    // LPCM has already returned above.
    const char* name = avcodec_get_name(par->codec_id);
    why = std::string(name ? name : "unknown codec");
    if (par->codec_id >= AV_CODEC_ID_PCM_S16LE && par->codec_id < AV_CODEC_ID_ADPCM_IMA_QT)
        why += " audio (only Blu-ray LPCM can be carried without re-packing)";
    else if (par->codec_type == AVMEDIA_TYPE_VIDEO)
        why += " video";
    else if (par->codec_type == AVMEDIA_TYPE_AUDIO)
        why += " audio";
    else if (par->codec_type == AVMEDIA_TYPE_SUBTITLE)
        why += " subtitles";
    return false;
}

// An unset rate gives an empty text, which also avoids dividing by zero. 24000/1001 is
// 23.97602..., printed as "23.976".
std::string frameRateText(AVRational rate) {
    if (rate.num <= 0 || rate.den <= 0)
        return std::string();
    return trimmedNumber(av_q2d(rate), 3);
}

std::string streamInfo(const AVStream* st, const StreamLabel& label) {
    const AVCodecParameters* par = st->codecpar;
    switch (label.kind) {
    case Kind::Video: {
        // The average rate is preferred; the demuxer's base rate steps in when no average is
        // known.
        AVRational rate = st->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0)
            rate = st->r_frame_rate;
        // An unknown field order is reported as progressive, so the size ends in "i" only when the
        // stream says it is interlaced.
        const bool interlaced =
            par->field_order != AV_FIELD_PROGRESSIVE && par->field_order != AV_FIELD_UNKNOWN;
        const std::string fps = frameRateText(rate);
        return profileAndLevel(par) + " Resolution: " + std::to_string(par->width) + ":" +
               std::to_string(par->height) + (interlaced ? "i" : "p") +
               " Frame rate: " + (fps.empty() ? std::string("not found") : fps);
    }
    case Kind::Audio: {
        // Whole kilobits, rounded down, with 0 for an unknown rate. The sample rate below is in
        // kHz: 48000 prints as "48", 44100 as "44.1".
        const int64_t kbps = par->bit_rate > 0 ? par->bit_rate / 1000 : 0;
        return "Bitrate: " + std::to_string(kbps) +
               " Sample Rate: " + trimmedNumber(par->sample_rate / 1000.0, 1) +
               " Channels: " + std::to_string(par->ch_layout.nb_channels);
    }
    case Kind::Pgs:
        return "Presentation graphics (bitmap subtitles)";
    case Kind::Text:
        return "Text subtitles";
    }
    return std::string();
}

} // namespace standin
