#ifndef BDFORGE_IGMENU_IG_SEGMENTS_H
#define BDFORGE_IGMENU_IG_SEGMENTS_H

#include <bdforge/igmenu/rle.h>
#include <bdforge/util/bdcodes.h>
#include <bdforge/util/bdforge_global.h>

#include <QVector>

/// ics_buffer_make converts the model's menu into the writer's record
/// (menuGraphicsOf) and writes from that (igCompositionMake in ig_menu.h).
class CBDMenu;

/// \file
/// Segments of an interactive-graphics stream. Each maker allocates its buffer with
/// calloc; the caller frees it.

enum {
    IG_SEGMENT_PDS = 0x14,
    IG_SEGMENT_ODS = 0x15,
    IG_SEGMENT_ICS = 0x18,
    IG_SEGMENT_END = 0x80,
    /// Largest segment that one PES packet with PTS and DTS can carry (16-bit PES length).
    IG_SEGMENT_MAX_IN_PES = 65535 - 13,
    /// Run-length bytes that still fit the first (or only) fragment of an object.
    ODS_MAX_FIRST_FRAGMENT = IG_SEGMENT_MAX_IN_PES - 14,
    /// Run-length bytes of each further fragment (header: type, length, id, version, flags).
    ODS_MAX_NEXT_FRAGMENT = IG_SEGMENT_MAX_IN_PES - 7,
    /// Object data length is a 24-bit field counting width, height and the runs.
    ODS_MAX_RLE_SIZE = 0xFFFFFF - 4,
    ICS_MAX_BUTTONS = BD_MENU_MAX_BUTTONS
};

BDFORGE_C_BEGIN

/// Interactive composition: one page, one button-overlap group per button with its
/// 35-byte record (16-bit fields turned big-endian in a copy; the button keeps its own
/// header in host order) and its commands. The record's command count is always the
/// number of commands written. Buttons past the 255th are left out. A composition too
/// long for one PES packet comes as fragments back to back, like a large object.
BDFORGE_EXPORT void ics_buffer_make(unsigned char** buffer, unsigned int* size, CBDMenu* menu);

/// Palette definition: entries 0 .. 254, 1,280 bytes.
BDFORGE_EXPORT void pds_buffer_make(unsigned char** buffer, unsigned int* size,
                                    PG_PALETTE* palette);

/// Object definition. Objects whose run-length data would not fit one PES packet
/// (more than ODS_MAX_FIRST_FRAGMENT bytes) are split into fragments flagged first,
/// middle and last; the buffer then holds the fragments back to back, each one a
/// complete segment to be carried in its own PES packet (ig_segment_size walks them).
BDFORGE_EXPORT void ods_buffer_make(unsigned char** buffer, unsigned int* size,
                                    QVector<PG_RLE_ELEM*> runs, int width, int height, int id);

/// The end-of-display-set segment that closes a menu's segments.
BDFORGE_EXPORT void endofdisplay_buffer_make(unsigned char** buffer, unsigned int* size);

/// Run-length bytes of a run list.
BDFORGE_EXPORT unsigned int ods_rle_size(const QVector<PG_RLE_ELEM*>& runs);

/// Size of the segment that starts at data (header included), or 0 when fewer than
/// 3 bytes are left.
BDFORGE_EXPORT unsigned int ig_segment_size(const unsigned char* data, unsigned int left);

BDFORGE_C_END

#endif
