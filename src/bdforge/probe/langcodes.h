#ifndef BDFORGE_LANGCODES_H
#define BDFORGE_LANGCODES_H

/// \file
/// ISO 639-2 language tables and the conversions the media probe applies to
/// every stream it accepts.

#include <bdforge/util/bdforge_global.h>

#include <QString>

/// Entries of fullLangList and shortLangList.
///@{
constexpr int fullLangListSize = 502;
constexpr int shortLangListSize = 13;
///@}

/// Pairs of code (three lower-case letters) and English name, ordered by name.
/// Several names of one language stand in one entry, separated by "; ", and the
/// whole name is then enclosed in double quotes; characters outside ASCII are
/// stored as '?'. A language with two codes has two consecutive entries, the
/// bibliographic code first.
BDFORGE_EXPORT extern const char* const fullLangList[fullLangListSize][2];
/// Common languages offered to users; not consulted by lang2code.
BDFORGE_EXPORT extern const char* const shortLangList[shortLangListSize][2];

/// Code of the first entry of fullLangList whose unquoted name equals `name`
/// ignoring case, else of the first whose name begins with it; "" when none.
/// Never null; points into the table or a static empty string.
BDFORGE_EXPORT const char* lang2code(const QString& name);

/// Track number of a MediaInfo stream ID: the whole text as a decimal number,
/// else its trailing run of digits; 0 when there is none or it does not fit.
BDFORGE_EXPORT int extractTrackID(const QString& id);

#endif
