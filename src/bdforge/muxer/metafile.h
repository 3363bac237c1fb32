#ifndef BDFORGE_METAFILE_H
#define BDFORGE_METAFILE_H

/// \file
/// tsMuxeR meta files: safe file names and the files a track line reads.

#include <bdforge/util/bdforge_global.h>

#include <QString>
#include <QStringList>

/// True when the name can stand in a quoted file field of a meta line: it holds
/// no line break and no double quote apart from a pair enclosing the whole name.
/// Anything else would end the field early and let the rest of the name act as
/// options or as further track lines.
BDFORGE_EXPORT bool isSafeMetaFileName(const QString& name);

/// The files a track line reads: its second field, one name or several joined
/// by "+", each quoted or bare, without the quotes. Empty for a line without one.
BDFORGE_EXPORT QStringList metaLineFiles(const QString& line);

/// Writes the meta lines joined by single line feeds (none after the last) in the
/// local 8-bit encoding into a new file: an existing file or link of that name is
/// removed first (a link is never written through). Returns false, writing
/// nothing, when a line holds a line break or a value the generator refused;
/// false also when the file cannot be opened or written in full.
BDFORGE_EXPORT bool saveMetaLines(const QString& path, const QStringList& lines);

#endif
