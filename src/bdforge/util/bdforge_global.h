#ifndef BDFORGE_GLOBAL_H
#define BDFORGE_GLOBAL_H

/// \file
/// The export and C-linkage macros of the public headers.

/// One export macro for classes and functions; everything else stays hidden.
#if defined(BDFORGE_BUILDING)
#define BDFORGE_EXPORT __attribute__((visibility("default")))
#else
#define BDFORGE_EXPORT
#endif

/// C-style entry points (writers, encoders, packetizers) keep plain, undecorated names.
#ifdef __cplusplus
#define BDFORGE_C_BEGIN extern "C" {
#define BDFORGE_C_END } ///< closes the block BDFORGE_C_BEGIN opens
#else
#define BDFORGE_C_BEGIN
#define BDFORGE_C_END
#endif

#endif
