#ifndef BDFORGE_TEXTUTIL_H
#define BDFORGE_TEXTUTIL_H

/// \file
/// Conversions between numbers, times, quoted names and the text forms that
/// tsMuxeR reads and prints. Numbers written always carry a point as decimal
/// separator; numbers read accept a comma or a point.

#include <bdforge/util/bdforge_global.h>

#include <QLocale>
#include <QString>

/// Time units of cut points; any other value has no unit suffix. The fixed underlying
/// type makes every int a valid value, so hosts may pass what they like.
enum TimeMeasure : int { TM_MSEC = 0, TM_SEC = 1, TM_MIN = 2 };

/// The default locale as it was when the library was loaded; later changes of
/// the default locale do not reach it. Its decimal point is the one the
/// helpers below convert to and from.
BDFORGE_EXPORT extern QLocale locale;

/// Always 0: no character-set code is ever determined.
BDFORGE_EXPORT int getCharsetCode(const QString& charsetName);
/// The platform's temporary directory.
BDFORGE_EXPORT QString getTempPath();
/// The folder of the running host executable (where tsMuxeR is looked for).
BDFORGE_EXPORT QString getLibPath();
/// The tsMuxeR program that the muxer and the subtitle job run: the one set here,
/// else "tsMuxeR" in the host executable's folder. An empty path restores that.
/// Set it before a build, not during one.
///@{
BDFORGE_EXPORT void setTsMuxerProgram(const QString& path);
BDFORGE_EXPORT QString tsMuxerProgram();
///@}

/// "msec", "sec", "min", or an empty text for any other value.
BDFORGE_EXPORT QString timeMeasureToStr(TimeMeasure measure);

/// Reads a number written with a comma or a point as decimal separator; 0 when
/// the text does not parse.
BDFORGE_EXPORT float myStrToFloat(QString text);
/// Every comma and point replaced by the decimal point of `locale`.
BDFORGE_EXPORT QString toNativeDecPoint(QString text);

/// Format g, 6 significant digits, point as decimal separator (2.5e+06, 23.976).
BDFORGE_EXPORT QString myFloatToStr(float value);
/// Fixed notation with exactly `decimals` digits after the point.
BDFORGE_EXPORT QString toFixedDecPoint(double value, int decimals);
/// A frame rate given as a number (23,976) or a ratio (24000/1001) as the
/// number text tsMuxeR takes; a ratio gives 3 decimals.
BDFORGE_EXPORT QString fpsTextToFpsStr(const QString& fpsText);

/// The `length` characters after the first occurrence of `key` (all of the rest
/// when negative); empty when the description is empty or the key is absent.
BDFORGE_EXPORT QString extractStringFromDescr(const QString& descr, const QString& key, int length);
/// The number (digits, points, minus signs) right after the first occurrence of
/// `key`; 0 when the key is absent or no number follows directly.
BDFORGE_EXPORT float extractFloatFromDescr(const QString& descr, const QString& key);

/// Encloses a non-empty text in double quotes, adding only the missing ones.
BDFORGE_EXPORT QString quoteStr(const QString& text);
/// Trims white space, then removes one double quote at each end that has one.
BDFORGE_EXPORT QString unquoteStr(QString text);
/// Looser variant for typed values: also drops leading blanks and plus signs;
/// a null text when nothing else is left.
BDFORGE_EXPORT QString myUnquoteStr(const QString& text);

/// Replaces the extension of an (optionally quoted) file name with `newExt`,
/// given without its point; a name without one gets "." and `newExt` appended.
BDFORGE_EXPORT QString changeFileExt(const QString& fileName, const QString& newExt);

/// hh:mm:ss, the separator, then milliseconds; truncated, never rounded.
BDFORGE_EXPORT QString floatToTime(double seconds, char separator);
/// Recognises a tsMuxeR line "... 45.2% complete" and reads its percentage; a
/// line without the marker gives false and leaves `percent` untouched.
BDFORGE_EXPORT bool isProgress(const QString& line, double& percent);

#endif
