#ifndef BDFORGE_BD_COMMAND_H
#define BDFORGE_BD_COMMAND_H

/// \file
/// The stored form of an HDMV navigation command.

/// One HDMV navigation command exactly as stored on the disc (big-endian fields).
#pragma pack(push, 1)
typedef struct BD_COMMAND {
    unsigned char bytes[12];
} BD_COMMAND;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(BD_COMMAND) == 12, "an HDMV command is 12 bytes");
#endif

#endif
