#ifndef BDFORGE_UTIL_BDCODES_H
#define BDFORGE_UTIL_BDCODES_H

/// \file
/// Codes of the BDMV format as they are stored on disc, shared by the navigation
/// and clip-information writers, the menu stream, the title stage and the disc check.

/// Stream coding types: the PMT's stream types, as clip information and playlists
/// carry them.
enum BD_CODING_TYPE_E {
    BD_CODING_MPEG1_VIDEO = 0x01,
    BD_CODING_MPEG2_VIDEO = 0x02,
    BD_CODING_MPEG1_AUDIO = 0x03,
    BD_CODING_MPEG2_AUDIO = 0x04,
    BD_CODING_H264 = 0x1B,
    BD_CODING_H264_MVC = 0x20,
    BD_CODING_HEVC = 0x24,
    BD_CODING_VC1 = 0xEA,
    BD_CODING_LPCM = 0x80,
    BD_CODING_AC3 = 0x81,
    BD_CODING_DTS = 0x82,
    BD_CODING_TRUEHD = 0x83,
    BD_CODING_EAC3 = 0x84,
    BD_CODING_DTSHD = 0x85,
    BD_CODING_DTSHD_MASTER = 0x86,
    BD_CODING_EAC3_SECONDARY = 0xA1,
    BD_CODING_DTSHD_SECONDARY = 0xA2,
    BD_CODING_PG = 0x90,
    BD_CODING_IG = 0x91,
    BD_CODING_TEXT_SUBTITLE = 0x92,
};

/// PIDs of a Blu-ray transport stream. Streams of one kind count up from the
/// first PID of their kind.
enum BD_PID_E {
    BD_PID_PAT = 0x0000,
    BD_PID_SIT = 0x001F,
    BD_PID_PMT = 0x0100,
    BD_PID_PCR = 0x1001,
    BD_PID_VIDEO = 0x1011,
    BD_PID_AUDIO = 0x1100,
    BD_PID_PG = 0x1200,
    BD_PID_IG = 0x1400, ///< a menu's interactive graphics
    BD_PID_TEXT_SUBTITLE = 0x1800,
};

/// Stream classes of the playlist stream records: which stream-number table a
/// stream goes in.
enum BD_STREAM_CLASS_E {
    BD_STREAM_CLASS_OTHER = 0,
    BD_STREAM_CLASS_VIDEO = 1,
    BD_STREAM_CLASS_AUDIO = 2,
    BD_STREAM_CLASS_PG = 3,
    BD_STREAM_CLASS_IG = 4,
    BD_STREAM_CLASS_TEXT_SUBTITLE = 5,
};

/// Video format codes: picture height and scan.
enum BD_VIDEO_FORMAT_E {
    BD_VIDEO_FORMAT_UNKNOWN = 0,
    BD_VIDEO_FORMAT_480I = 1,
    BD_VIDEO_FORMAT_576I = 2,
    BD_VIDEO_FORMAT_480P = 3,
    BD_VIDEO_FORMAT_1080I = 4,
    BD_VIDEO_FORMAT_720P = 5,
    BD_VIDEO_FORMAT_1080P = 6,
    BD_VIDEO_FORMAT_576P = 7,
    BD_VIDEO_FORMAT_2160P = 8,
};

/// Frame-rate codes.
enum BD_VIDEO_RATE_E {
    BD_VIDEO_RATE_UNKNOWN = 0,
    BD_VIDEO_RATE_24000_1001 = 1,
    BD_VIDEO_RATE_24 = 2,
    BD_VIDEO_RATE_25 = 3,
    BD_VIDEO_RATE_30000_1001 = 4,
    BD_VIDEO_RATE_50 = 6,
    BD_VIDEO_RATE_60000_1001 = 7,
};

/// Aspect-ratio codes of video streams.
enum BD_ASPECT_E {
    BD_ASPECT_4_3 = 2,
    BD_ASPECT_16_9 = 3,
    BD_ASPECT_OTHER = 4,
};

/// Audio presentation types.
enum BD_AUDIO_FORMAT_E {
    BD_AUDIO_FORMAT_MONO = 1,
    BD_AUDIO_FORMAT_STEREO = 3,
    BD_AUDIO_FORMAT_MULTI = 6,
    BD_AUDIO_FORMAT_COMBO = 12, ///< stereo and multi-channel
};

/// Audio sampling-frequency codes; the combined ones carry a 48 kHz core.
enum BD_AUDIO_RATE_E {
    BD_AUDIO_RATE_48 = 1,
    BD_AUDIO_RATE_96 = 4,
    BD_AUDIO_RATE_192 = 5,
    BD_AUDIO_RATE_192_COMBO = 12,
    BD_AUDIO_RATE_96_COMBO = 14,
};

/// Clip information: the clip stream type and the application types of clips.
enum BD_CLIP_E {
    BD_CLIP_STREAM_TYPE_AV = 1,
    BD_CLIP_APP_MAIN_MOVIE = 1,
    BD_CLIP_APP_SUB_TS_MENU = 5, ///< interactive-graphics menu in a sub-path
};

/// A menu's buttons each take one button-overlap group, counted in 8 bits.
enum { BD_MENU_MAX_BUTTONS = 255 };

/// Timing of a menu stream: its interactive composition is decoded at
/// BD_MENU_DTS and presented at BD_MENU_PTS, and the clip lasts BD_MENU_DURATION
/// after that (90 kHz ticks; clip information and playlists count 45 kHz).
enum BD_MENU_TIME_E {
    BD_MENU_PTS = 1048560,
    BD_MENU_DTS = 1029795,
    BD_MENU_DURATION = 3752,
};

/// File versions, the four characters as one big-endian word.
enum BD_FILE_VERSION_E {
    BD_FILE_VERSION_STANDARD = 0x30323030, ///< "0200": a Blu-ray disc
    BD_FILE_VERSION_ULTRA_HD = 0x30333030, ///< "0300": an Ultra HD Blu-ray disc
};

/// Dynamic range types of an HEVC stream's coding information.
enum BD_DYNAMIC_RANGE_E {
    BD_DYNAMIC_RANGE_SDR = 0,
    BD_DYNAMIC_RANGE_HDR10 = 1,
    BD_DYNAMIC_RANGE_DOLBY_VISION = 2,
};

/// Colour spaces of an HEVC stream's coding information.
enum BD_COLOR_SPACE_E {
    BD_COLOR_SPACE_BT709 = 1,
    BD_COLOR_SPACE_BT2020 = 2,
};

/// The dynamic ranges a disc holds (index.bdmv's extension), one bit each.
enum BD_DISC_HDR_E {
    BD_DISC_HAS_SDR = 0x01,
    BD_DISC_HAS_HDR10 = 0x02,
    BD_DISC_HAS_DOLBY_VISION = 0x04,
    BD_DISC_HAS_HDR10_PLUS = 0x10,
};

/// Disc type of index.bdmv's extension: an Ultra HD disc of 66 or 100 GB.
enum { BD_UHD_DISC_TYPE = 5 };

#endif
