#ifndef BDFORGE_IGMENU_IG_M2TS_H
#define BDFORGE_IGMENU_IG_M2TS_H

/// \file
/// The interactive-graphics stream of a menu, packetized into an M2TS file.

#include <bdforge/util/bdcodes.h>
#include <bdforge/util/bdforge_global.h>

#include <QString>

/// The entry points that take the authoring model's menu convert it once into
/// the writer's record (menuGraphicsOf) and write from that (ig_menu.h).
class CBDMenu;

/// One 192-byte source packet: 4-byte arrival time stamp, then a transport packet.
#pragma pack(push, 1)
typedef struct DATA_PACKET {
    unsigned char data[192];
} DATA_PACKET;
#pragma pack(pop)

static_assert(sizeof(DATA_PACKET) == 192, "a source packet is 192 bytes");

enum {
    IG_MENU_PID = BD_PID_IG,
    IG_ATS_START = 0x110874E4, ///< arrival time of the first packet after the fixed ones
    IG_ATS_STEP = 846,         ///< 27 MHz ticks between packets
    IG_ALIGNED_UNIT = 6144,    ///< 32 source packets
    IG_ICS_PTS = BD_MENU_PTS,  ///< 90 kHz
    IG_ICS_DTS = BD_MENU_DTS,
    IG_OBJECT_STEP = 1787 ///< decode time given to each object while they fit before the ICS
};

/// The state a menu stream's packets are made with: it advances through one stream.
typedef struct IG_PACKETIZER {
    int packet_no;             ///< continuity counter of the menu PID
    unsigned int packet_flags; ///< arrival time stamp of the next packet
    unsigned char pts_value[5];
    unsigned char dts_value[5];
} IG_PACKETIZER;

BDFORGE_C_BEGIN

/// The packetizer at the start of a menu stream: counter 0, the first arrival
/// time after the fixed packets, and the composition's PTS and DTS.
BDFORGE_EXPORT void ig_packetizer_init(IG_PACKETIZER* packetizer);

/// One segment as PES packets of private stream 1 on `pid`, with the PTS (and,
/// with `withDts`, the DTS) of the packetizer when `withPts`; stuffing goes into
/// the adaptation field. *packets is calloc'd, the caller frees it.
BDFORGE_EXPORT void ig_packetizer_make(IG_PACKETIZER* packetizer, DATA_PACKET** packets, int* count,
                                       const unsigned char* segment, int size, unsigned int pid,
                                       int withPts, int withDts);

/// The state of pds_packet_make and ics_ods_packet_make, which a host sets before
/// calling them. m2ts_build keeps a packetizer of its own and leaves these alone.
///@{
BDFORGE_EXPORT extern int packet_no;
BDFORGE_EXPORT extern unsigned int packet_flags;
BDFORGE_EXPORT extern unsigned char pts_value[5];
BDFORGE_EXPORT extern unsigned char dts_value[5];
///@}

/// First 48 bytes of the PAT, PMT, SIT and PCR packets; the rest of each is 0xFF.
BDFORGE_EXPORT extern const unsigned char COMMON_PACKET[4][48];

/// Writes one menu's interactive-graphics clip: fixed packets, ICS, PDS, one ODS per
/// button image (object 2b for the selected image of button b, 2b + 1 for the activated
/// one, then 2B + b for its normal image in a menu of B buttons), END, then null packets
/// up to a multiple of 6,144 bytes. Every object is decoded by the composition's time. *size gets
/// the bytes written. Returns 0, or -1 when the file cannot be opened or written. Can be called
/// again for the same menu: the model is left as it was and the bytes are the same.
/// The pictures of a menu of more colours than the palette holds are reduced and encoded
/// on a few threads of its own, all finished before it returns.
/// Menus the stream cannot show properly still give a well-formed stream;
/// validateMenuGraphics tells why such a menu should not be built.
BDFORGE_EXPORT int m2ts_build(const char* path, CBDMenu* menu, unsigned int* size);

/// ig_packetizer_make on the state above: the PTS (and DTS) of pts_value and
/// dts_value, the counter and arrival time of packet_no and packet_flags.
///@{
BDFORGE_EXPORT void pds_packet_make(DATA_PACKET** packets, int* count, unsigned char* segment,
                                    int size, unsigned int pid, int withPts);
BDFORGE_EXPORT void ics_ods_packet_make(DATA_PACKET** packets, int* count, unsigned char* segment,
                                        int size, unsigned int pid, int withPts, int withDts);
///@}

/// Writes a 90 kHz timestamp as a PES PTS/DTS field with the given 4-bit prefix
/// (3 for a PTS followed by a DTS, 2 for a PTS alone, 1 for a DTS).
BDFORGE_EXPORT void pes_timestamp_make(unsigned char field[5], int prefix, long long ticks);

BDFORGE_C_END

/// Why a menu cannot become a working menu stream, or an empty string when it can:
/// no buttons, more than 255 buttons, no picture size, a button image larger than the
/// menu, a button state showing an object that has no image, or commands that overflow
/// the composition.
BDFORGE_EXPORT QString validateMenuGraphics(CBDMenu* menu);

/// The part of validateMenuGraphics that needs no pictures nor page size: a button
/// with more commands than its 16-bit count holds, or commands that overflow the
/// composition's 24-bit length. Empty when they fit.
BDFORGE_EXPORT QString validateMenuCommands(CBDMenu* menu);

#endif
