#ifndef BDFORGE_MATCHSTRING_H
#define BDFORGE_MATCHSTRING_H

/// \file
/// The one public header that shows QRegExp. Under Qt 6 it lives in the Core5Compat
/// module: a host that includes this header links Qt6::Core5Compat; no other header
/// needs it.

#include <bdforge/util/bdforge_global.h>

#include <QRegExp>
#include <QString>
#include <QStringList>

/// Appends the trimmed first capture of every match of `rx` in `text` to `list`,
/// skipping captures that trim to nothing.
BDFORGE_EXPORT void MatchString(const QString& text, QRegExp rx, QStringList& list);

#endif
