/*
 * Turns a JSON project description into a checked Project, and a checked Project into the
 * authoring job for the disc. parseProject reads titles first, then menus, then the pop-up,
 * because the later sections are checked against the titles' marks, languages and pictures. A
 * Reader passes through all the read functions; it gathers errors and caches decoded pictures and
 * sounds, and success is mostly judged by comparing its error count before and after a step.
 * Button commands are kept both as written and encoded, so that pop-ups can encode them again for
 * each title. applyProject and applyPopups then copy the result into CBDMixInfo, while discLayout
 * describes the numbering in text.
 */
#include <bdforge/project/project.h>

#include <bdforge/project/buttonsound.h>
#include <bdforge/project/chapters.h>
#include <bdforge/project/menugen.h>
#include <bdforge/project/navcommands.h>
#include <bdforge/project/popup.h>
#include <bdforge/project/tracks.h>

#include <bdforge/authoring/bdfolders.h>
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/titlestage.h>
#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/bdnav/movieobject.h>
#include <bdforge/bdnav/navbuild_p.h>
#include <bdforge/bdnav/navcmd.h>
#include <bdforge/discsize/discsize.h>
#include <bdforge/muxer/metafile.h>
#include <bdforge/util/textutil.h>
#include <bdforge/util/videotables.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace bdforge {
namespace {

// Builds the path that error messages show for a member. An empty path stands for the top level,
// so "opacity" there stays "opacity", while path "menus[1]" with key "video" gives
// "menus[1].video".
QString field(const QString& path, const char* key) {
    return path.isEmpty() ? QLatin1String(key) : path + QLatin1Char('.') + QLatin1String(key);
}

// Builds the path of an array entry, counted from 0 as in the JSON: "titles" and 2 give
// "titles[2]". Combined with field() this gives paths such as "titles[2].audio[0].lang".
QString element(const QString& path, int index) {
    return QStringLiteral("%1[%2]").arg(path).arg(index);
}

// Words the type found, to complete "expected ..., got ...". The default branch covers an
// undefined value, which is what Qt returns for a key that is not there.
QString typeName(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("true/false");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    default:
        return QStringLiteral("nothing");
    }
}

// Whole numbers as JSON numbers, or as strings in decimal or 0x-hexadecimal
// (for values such as 0xFFFF).
bool toInteger(const QJsonValue& v, bool allowBool, qint64* out) {
    // JSON numbers arrive as doubles, so a whole number has to be recognised: 5 and 5.0 pass, 5.5
    // does not. The bound is 2 to the 53rd; beyond it a double can no longer tell neighbouring
    // integers apart, and the cast would quietly give a different number from the one written.
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9007199254740992.0)
            return false;
        *out = static_cast<qint64>(d);
        return true;
    }
    // "0xFFFF" loses its prefix and is read in base 16, giving 65535; other text is read as
    // decimal. An empty string, or text with anything besides the digits and a sign, leaves ok
    // false, and *out then keeps its value.
    if (v.isString()) {
        const QString s = v.toString().trimmed();
        bool ok = false;
        qint64 n = 0;
        if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            n = s.mid(2).toLongLong(&ok, 16);
        else
            n = s.toLongLong(&ok, 10);
        if (ok)
            *out = n;
        return ok;
    }
    // Booleans count as 1 and 0 only where the caller asks for it, which readCommand does for
    // arguments with a very small range.
    if (allowBool && v.isBool()) {
        *out = v.toBool() ? 1 : 0;
        return true;
    }
    return false;
}

// The half-opaque encoding treats only white as transparent, so pixels an image
// marks fully transparent are made white; with opacity from the pictures the alpha
// is kept as it is.
QImage menuImage(const QImage& loaded, bool opacityFromImages) {
    // The conversion guarantees four bytes a pixel with unmultiplied alpha. The QRgb casts here
    // and in fullyTransparent depend on that layout.
    QImage img = loaded.convertToFormat(QImage::Format_ARGB32);
    if (opacityFromImages)
        return img;
    // A pixel with alpha 0 may still carry a colour, for instance black, and the half-opaque look
    // goes by colour alone. Such a pixel becomes opaque white; a pixel with alpha 1 or more keeps
    // both colour and alpha.
    for (int y = 0; y < img.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            if (qAlpha(line[x]) == 0)
                line[x] = 0xFFFFFFFFu;
        }
    }
    return img;
}

// Stops at the first pixel with alpha above 0, so the full scan happens only for pictures that
// really are empty. The image must be in a 32-bit format, as menuImage returns it.
bool fullyTransparent(const QImage& argb) {
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) != 0)
                return false;
    }
    return true;
}

// Typed access to JSON values with error reporting. The value readers return false after adding an
// error, and leave their result untouched when the value has the wrong type or range, so defaults
// and inherited values survive a mistake. Because reading goes on after most errors, one run can
// report many of them. The same Reader should serve the whole project: sound ids are positions in
// its list, and the picture cache pays off across menus.
class Reader {
public:
    // The error list belongs to the caller and must outlive the Reader. It may already hold
    // entries from earlier work.
    Reader(const QString& baseDir, QStringList* errors) : m_baseDir(baseDir), m_errors(errors) {}

    // Messages have the form "field: problem". The readers call this at the point of failure, so a
    // caller that gets false back need not report the same thing again.
    void fail(const QString& where, const QString& problem) {
        m_errors->append(where + QStringLiteral(": ") + problem);
    }
    // A note is a remark that does not make the project invalid, such as a substituted font. Notes
    // are kept apart from the errors and so leave errorCount() unchanged.
    void note(const QString& where, const QString& remark) {
        m_notes.append(where + QStringLiteral(": ") + remark);
    }
    const QStringList& notes() const { return m_notes; }
    // Counts whatever is in the caller's list, including entries made before this Reader existed.
    // Only the difference between two calls means anything; hence the many "before" variables
    // further down.
    int errorCount() const { return m_errors->size(); }

    bool object(const QJsonValue& v, const QString& where, QJsonObject* out) {
        if (!v.isObject()) {
            fail(where, QStringLiteral("expected an object, got %1").arg(typeName(v)));
            return false;
        }
        *out = v.toObject();
        return true;
    }

    bool array(const QJsonValue& v, const QString& where, QJsonArray* out) {
        if (!v.isArray()) {
            fail(where, QStringLiteral("expected an array, got %1").arg(typeName(v)));
            return false;
        }
        *out = v.toArray();
        return true;
    }

    bool string(const QJsonValue& v, const QString& where, QString* out) {
        if (!v.isString()) {
            fail(where, QStringLiteral("expected a string, got %1").arg(typeName(v)));
            return false;
        }
        *out = v.toString();
        return true;
    }

    bool boolean(const QJsonValue& v, const QString& where, bool* out) {
        if (!v.isBool()) {
            fail(where, QStringLiteral("expected true or false, got %1").arg(typeName(v)));
            return false;
        }
        *out = v.toBool();
        return true;
    }

    // Both bounds are inclusive. There are two kinds of failure, with different messages: a value
    // that is no whole number, and a whole number outside the range. In both cases *out keeps its
    // former value.
    bool integer(const QJsonValue& v, const QString& where, qint64 min, qint64 max, qint64* out,
                 bool allowBool = false) {
        qint64 n = 0;
        if (!toInteger(v, allowBool, &n)) {
            // Strings and numbers have an acceptable type but an unusable value, so the value
            // itself is shown: a string in quotes, a number with 17 significant digits, enough to
            // identify the double. For other types the type's name says more.
            if (v.isString() || v.isDouble())
                fail(where,
                     QStringLiteral("expected an integer, got %1")
                         .arg(v.isString() ? QLatin1Char('"') + v.toString() + QLatin1Char('"')
                                           : QString::number(v.toDouble(), 'g', 17)));
            else
                fail(where, QStringLiteral("expected an integer, got %1").arg(typeName(v)));
            return false;
        }
        if (n < min || n > max) {
            fail(where, QStringLiteral("must be from %1 to %2, got %3").arg(min).arg(max).arg(n));
            return false;
        }
        *out = n;
        return true;
    }

    // Range-checks in 64 bits and narrows afterwards. As min and max are ints, a number that
    // passed fits into an int, so the cast loses nothing. The qint64 pointer selects the wider
    // overload, which here does not take booleans.
    bool integer(const QJsonValue& v, const QString& where, int min, int max, int* out) {
        qint64 n = 0;
        if (!integer(v, where, qint64(min), qint64(max), &n))
            return false;
        *out = static_cast<int>(n);
        return true;
    }

    // Names outside `known` are typing mistakes; names starting with "_" are notes.
    void onlyKnown(const QJsonObject& o, const QString& where,
                   std::initializer_list<const char*> known) {
        // Goes through all keys, so several misspelled ones are reported in one run. It reports
        // only; the caller carries on and reads the fields it does know.
        for (auto it = o.begin(); it != o.end(); ++it) {
            const QString key = it.key();
            if (key.startsWith(QLatin1Char('_')))
                continue;
            bool found = false;
            for (const char* k : known)
                found = found || key == QLatin1String(k);
            if (!found) {
                QStringList names;
                for (const char* k : known)
                    names << QLatin1String(k);
                // The key stands alone at the top level and behind its path elsewhere. Listing the
                // accepted names in the message means that the list passed by the caller has to be
                // kept in step with the fields it reads.
                fail(where.isEmpty() ? key : where + QLatin1Char('.') + key,
                     QStringLiteral("unknown field (known: %1)")
                         .arg(names.join(QStringLiteral(", "))));
            }
        }
    }

    // An absolute path is kept, a relative one is joined to the project's folder, and "." and ".."
    // are folded: "../clips/a.m2ts" in /work/disc becomes "/work/clips/a.m2ts". Links are not
    // resolved here; realPath does that.
    QString absolute(const QString& path) const {
        return QDir::cleanPath(QDir(m_baseDir).absoluteFilePath(path));
    }

    // A readable file; relative names are taken from the project's folder.
    bool inputFile(const QString& name, const QString& where, QString* out) {
        // An empty name is caught first because it would resolve to the project's folder itself.
        // The following tests go from the general to the particular, so that a missing file, a
        // folder and an unreadable file get different messages.
        if (name.trimmed().isEmpty()) {
            fail(where, QStringLiteral("file name is empty"));
            return false;
        }
        const QString path = absolute(name);
        const QFileInfo info(path);
        if (!info.exists()) {
            fail(where, QStringLiteral("file not found: %1").arg(path));
            return false;
        }
        if (!info.isFile()) {
            fail(where, QStringLiteral("not a file: %1").arg(path));
            return false;
        }
        if (!info.isReadable()) {
            fail(where, QStringLiteral("file cannot be read: %1").arg(path));
            return false;
        }
        *out = path;
        return true;
    }

    // The JSON form: the type is checked first, then the name goes to the overload above. The
    // short circuit keeps a value of the wrong type from being reported a second time as an empty
    // name.
    bool inputFile(const QJsonValue& v, const QString& where, QString* out) {
        QString name;
        return string(v, where, &name) && inputFile(name, where, out);
    }

    // A file the muxer's meta file names in quotes, which a quote or a line
    // break in the name would end early.
    bool metaFileName(const QString& path, const QString& where) {
        // The check uses native separators because that is the spelling readSubtitleLine and
        // entryLine put between the quotes.
        if (isSafeMetaFileName(QDir::toNativeSeparators(path)))
            return true;
        fail(where, QStringLiteral("the file name holds a double quote or a line break, which a "
                                   "tsMuxeR track line cannot carry; rename it: %1")
                        .arg(path));
        return false;
    }

    // Reads a button picture in stages: find the file, compare the size in its header, decode it
    // or take it from the cache, check the decoded size, then apply the menu's opacity rule. *path
    // is set as soon as the file is found, even if a later stage fails.
    bool image(const QJsonValue& v, const QString& where, bool opacityFromImages, QString* path,
               ButtonPicture* out) {
        if (!inputFile(v, where, path))
            return false;
        // Each file is decoded once however many buttons show it, and only once
        // its size is known to fit the page: a small file can hold a picture
        // that takes gigabytes decoded.
        const QString key = QFileInfo(*path).absoluteFilePath();
        // The key is the absolute path, so two spellings that resolve to the same path share an
        // entry.
        auto cached = m_images.constFind(key);
        if (cached == m_images.constEnd()) {
            QImageReader reader(*path);
            const QSize size = reader.size();
            // Some formats do not tell their size before decoding; the size is then invalid and
            // this test is passed over. The same limit is applied again to the decoded picture
            // below.
            if (size.isValid() &&
                (size.width() > BD_MENU_PAGE_WIDTH || size.height() > BD_MENU_PAGE_HEIGHT)) {
                fail(where, QStringLiteral("the picture (%1x%2) is larger than the %3x%4 menu "
                                           "page: %5")
                                .arg(size.width())
                                .arg(size.height())
                                .arg(BD_MENU_PAGE_WIDTH)
                                .arg(BD_MENU_PAGE_HEIGHT)
                                .arg(*path));
                return false;
            }
            // Held packed: a menu of full-page pictures would take gigabytes decoded.
            Decoded decoded;
            decoded.image = reader.read();
            decoded.error = reader.errorString();
            // A picture that failed to decode is stored as well, as a null image with its error
            // text. A second button naming that file gets the same message without another attempt
            // at decoding.
            cached = m_images.insert(key, decoded);
        }
        // Unpacks the cached picture for this use. What is cached is the picture as loaded, before
        // any change for opacity.
        const QImage img = cached->image.image();
        if (img.isNull()) {
            fail(where,
                 QStringLiteral("cannot be read as an image: %1 (%2)").arg(*path, cached->error));
            return false;
        }
        if (img.width() > BD_MENU_PAGE_WIDTH || img.height() > BD_MENU_PAGE_HEIGHT) {
            fail(where, QStringLiteral("the picture (%1x%2) is larger than the %3x%4 menu page: %5")
                            .arg(img.width())
                            .arg(img.height())
                            .arg(BD_MENU_PAGE_WIDTH)
                            .arg(BD_MENU_PAGE_HEIGHT)
                            .arg(*path));
            return false;
        }
        // Applied for each use and not stored in the cache, because two menus may show the same
        // file with different "opacity" settings.
        const QImage shown = menuImage(img, opacityFromImages);
        *out = shown;
        // Tested only when the pictures' own alpha is kept. In the other mode menuImage has just
        // given every alpha-0 pixel full alpha, so the test could not find anything.
        if (opacityFromImages && fullyTransparent(shown)) {
            fail(where, QStringLiteral("the picture is fully transparent (alpha 0 in every "
                                       "pixel), so nothing of it would show: %1")
                            .arg(*path));
            return false;
        }
        return true;
    }

    QString baseDir() const { return m_baseDir; }

    // A button sound by file: its sound id, the file decoded the first time it
    // is met; -1 when it cannot be used.
    int sound(const QJsonValue& v, const QString& where, QString* path) {
        if (!inputFile(v, where, path))
            return -1;
        // Looked up before the limit is tested, so a file already in use can be given to further
        // buttons even when the list is full.
        const int known = m_soundFiles.indexOf(*path);
        if (known >= 0)
            return known;
        // With 255 entries the ids run from 0 to 254, which fits the single byte a button has for
        // a sound.
        if (m_soundFiles.size() >= 255) {
            fail(where, QStringLiteral("a disc holds at most 255 button sounds"));
            return -1;
        }
        // Decoded into a local value, so that a failure leaves both lists as they were. Files that
        // fail are not remembered and are tried again if another button names them.
        CBDMixInfo::ButtonSound decoded;
        QString problem;
        if (!decodeButtonSound(*path, &decoded.channels, &decoded.samples, &problem)) {
            fail(where, problem);
            return -1;
        }
        // The two lists grow together and only after success; id n must mean the same sound in
        // both.
        m_soundFiles << *path;
        m_sounds << decoded;
        return m_soundFiles.size() - 1;
    }
    const QStringList& soundFiles() const { return m_soundFiles; }
    const QVector<CBDMixInfo::ButtonSound>& sounds() const { return m_sounds; }

private:
    // Absolute paths of the accepted sounds. The index is the sound id, so entries must not be
    // reordered or removed once a button has received one.
    QStringList m_soundFiles;
    QVector<CBDMixInfo::ButtonSound> m_sounds;
    // A cache entry. A null image means that decoding failed, and error then holds the reason. The
    // error text is meaningful only in that case, as it is taken from the image reader either way.
    struct Decoded {
        ButtonPicture image;
        QString error;
    };

    // The folder against which relative file names are resolved; loadProject passes the folder of
    // the project file.
    QString m_baseDir;
    // Not owned. parseProject passes its caller's list, and readPopup passes a local one so that
    // it can add the title to each message.
    QStringList* m_errors;
    QStringList m_notes;
    QHash<QString, Decoded> m_images; // by absolute path
};

// Context for the checks of command arguments against the disc's layout.
struct DiscShape {
    // The counts come from the lengths of the JSON arrays and are known before any title or menu
    // has been read. Titles with errors are counted too, so that an index used elsewhere does not
    // turn invalid because of an unrelated mistake.
    int titles = 0;
    int menus = 0;
    QVector<int> titleMarks; // marks of each title: its start and its later chapters
    // Points at the vector inside the Project being filled, and is not owned. Code that uses it
    // for thumbnails and generated buttons has to run after the titles are read.
    const QVector<TitleSpec>* titleSpecs = nullptr; // as read, for thumbnails
    // readMenu sets this on its own copy of the shape, just before it reads the buttons.
    int pages = -1;     // button pages of the menu being read; -1 unknown
    // Decides which commands and which menu fields are accepted, and that a button's commands go
    // through addPopupCommand.
    bool popup = false; // commands of a pop-up's buttons, over the playing title
    // Also chooses the register in which a menu with several pages keeps its page.
    int menu = -1;      // the menu being read; -1 for a pop-up
};

// The highest playlist number a command may name. The numbering itself lives in the shared bd_
// functions, so these checks follow the same scheme as discLayout.
unsigned lastPlaylist(const DiscShape& disc) {
    return bd_last_playlist(unsigned(disc.menus), unsigned(disc.titles));
}

// Marks of a playlist: one per menu playlist; in the titles' playlist one per
// title, or without menus every title's chapters; a title's own its chapters.
unsigned marksOf(const DiscShape& disc, unsigned playlist) {
    // Say there are two menus and two titles with 1 and 5 marks: a menu's playlist has 1 mark, the
    // titles' playlist has 2, and the titles' own playlists have 1 and 5. With no menus, the
    // titles' playlist has 1 + 5 = 6 marks.
    const unsigned menus = unsigned(disc.menus);
    if (playlist < bd_titles_playlist(menus))
        return 1;
    unsigned all = 0;
    for (int m : disc.titleMarks)
        all += unsigned(m);
    // This playlist is built in two ways. Without menus it is the one that plays the film, so it
    // carries the chapters; with menus each title has a playlist for that, and here one mark per
    // title is enough.
    if (playlist == bd_titles_playlist(menus))
        return menus == 0 ? all : unsigned(disc.titles);
    // The subtraction is valid because the menu playlists and the titles' playlist have been dealt
    // with above. A number past the last title yields 1; checkReference does not use that result,
    // as it tests the playlist number itself.
    const int j = int(playlist - bd_title_playlist(menus, 0));
    return j < disc.titleMarks.size() ? unsigned(disc.titleMarks[j]) : 1;
}

// Words a count for a message: 1 gives "one mark", 5 gives "5 marks".
QString entries(unsigned count, const char* one, const char* many) {
    return count == 1 ? QStringLiteral("one %1").arg(QLatin1String(one))
                      : QStringLiteral("%1 %2").arg(count).arg(QLatin1String(many));
}

// Checks one immediate argument against the disc. The playlist parameter matters only for play
// items and marks, whose valid range depends on the playlist named in the same command. The result
// is false exactly when an error was added.
bool checkReference(Reader& r, const NavArg& arg, unsigned value, unsigned playlist,
                    const DiscShape& disc, const QString& where) {
    const unsigned titles = static_cast<unsigned>(disc.titles);
    const unsigned menus = static_cast<unsigned>(disc.menus);
    if (titles == 0)
        return true; // the missing titles are reported already
    switch (arg.ref) {
    // Besides the titles themselves, the special index for the top menu is accepted. It lies far
    // outside the normal range and therefore needs its own comparison.
    case NavRef::Title:
        if (value < titles || value == BD_TOP_MENU_TITLE_INDEX)
            return true;
        r.fail(where, QStringLiteral("title index %1 is not on the disc (titles 0 to %2, or "
                                     "65535 for the top menu)")
                          .arg(value)
                          .arg(titles - 1));
        return false;
    case NavRef::Playlist:
        if (value <= lastPlaylist(disc))
            return true;
        // With no menus there is a single playlist, and the longer message with its ranges would
        // make no sense: menus - 1 would wrap around on an unsigned zero.
        if (menus == 0)
            r.fail(where,
                   QStringLiteral("playlist %1 is not on the disc (playlist 0 holds all titles)")
                       .arg(value));
        else
            r.fail(where, QStringLiteral("playlist %1 is not on the disc (menu playlists 0 to %2, "
                                         "titles playlist %3, playlists %4 to %5 one title each)")
                              .arg(value)
                              .arg(menus - 1)
                              .arg(bd_titles_playlist(menus))
                              .arg(bd_title_playlist(menus, 0))
                              .arg(lastPlaylist(disc)));
        return false;
    case NavRef::PlayItem: {
        // The titles' playlist holds one item per title, the others one each.
        const unsigned count = playlist == bd_titles_playlist(menus) ? titles : 1;
        // A playlist that is not on the disc has been reported for its own argument. Accepting the
        // item here avoids a second message that follows from the first. The same holds for marks
        // below.
        if (playlist > lastPlaylist(disc) || value < count)
            return true;
        r.fail(where, QStringLiteral("playlist %1 has %2 (0 to %3), not %4")
                          .arg(playlist)
                          .arg(entries(count, "play item", "play items"))
                          .arg(count - 1)
                          .arg(value));
        return false;
    }
    case NavRef::Mark: {
        // Marks count from 0, so a playlist with 5 marks accepts 0 to 4.
        const unsigned count = marksOf(disc, playlist);
        if (playlist > lastPlaylist(disc) || value < count)
            return true;
        r.fail(where, QStringLiteral("playlist %1 has %2 (0 to %3), not %4")
                          .arg(playlist)
                          .arg(entries(count, "mark", "marks"))
                          .arg(count - 1)
                          .arg(value));
        return false;
    }
    case NavRef::MovieObject:
        if (value < bd_movie_object_count(titles))
            return true;
        r.fail(where, QStringLiteral("movie object %1 is not on the disc (0 first play, 1 top "
                                     "menu, 2 to %2 the titles)")
                          .arg(value)
                          .arg(bd_movie_object_count(titles) - 1));
        return false;
    case NavRef::None:
        break;
    }
    return true;
}

// The register through which a button tells the top menu object which menu to show.
// encodeButtonCommand fills it right before the jump.
const unsigned short kMenuRegister = BD_MENU_REGISTER;

// {"cmd": "playTitle", "title": N} and {"cmd": "showMenu", "menu": N}: the two
// things a menu button usually does, as the commands a player carries out.
bool readPlainCommand(Reader& r, const QJsonObject& o, const QString& where, const QString& name,
                      const DiscShape& disc, ButtonCommand* out) {
    // The two commands have the same shape and differ in the name of the index field and in what
    // it counts. Since only that one key is passed to onlyKnown, "menu" in a playTitle command is
    // reported as unknown.
    const bool title = name == QLatin1String("playTitle");
    const char* key = title ? "title" : "menu";
    r.onlyKnown(o, where, {"cmd", key});
    const QString keyField = field(where, key);
    if (!o.contains(QLatin1String(key))) {
        r.fail(keyField, title ? QStringLiteral("missing (the index of a title, from 0)")
                               : QStringLiteral("missing (the index of a menu, from 0)"));
        return false;
    }
    // A count of 0 gets its own message, because the range check below would otherwise speak of "0
    // to -1".
    const int count = title ? disc.titles : disc.menus;
    if (count == 0) {
        r.fail(keyField, title ? QStringLiteral("the disc has no titles")
                               : QStringLiteral("the disc has no menus to show"));
        return false;
    }
    int index = 0;
    if (!r.integer(o.value(QLatin1String(key)), keyField, 0, count - 1, &index))
        return false;
    // Only the name and the index are stored; encoding happens later, in encodeButtonCommand or in
    // the pop-up code.
    out->name = name;
    out->args = {unsigned(index)};
    return true;
}

// "close": a pop-up's button hides the pop-up. Only a pop-up's buttons take it.
bool readPopupCommand(Reader& r, const QJsonObject& o, const QString& where, const QString& name,
                      const DiscShape& disc, ButtonCommand* out) {
    // Takes no fields but "cmd". Whether it is allowed depends on disc.popup, which readPopup sets
    // on its copy of the shape before reading the buttons.
    r.onlyKnown(o, where, {"cmd"});
    if (!disc.popup) {
        r.fail(field(where, "cmd"),
               QStringLiteral("%1 hides a pop-up menu: only a pop-up's buttons take it").arg(name));
        return false;
    }
    out->name = name;
    out->args.clear();
    return true;
}

// "fra": three lower-case letters, as players compare stream languages.
bool readLanguage(Reader& r, const QJsonValue& v, const QString& where, unsigned* value) {
    // The length is tested on the text before its characters are handed on. A result of 0 means
    // "no valid code", and *value is set to 0 in that case, so callers must look at the return
    // value.
    QString code;
    if (!r.string(v, where, &code))
        return false;
    const QByteArray latin = code.toLatin1();
    *value = code.size() == 3 ? bd_language_value(latin.constData()) : 0;
    if (*value == 0) {
        r.fail(where, QStringLiteral("expected a three-letter ISO 639-2 language code in lower "
                                     "case (\"fra\"), got \"%1\"")
                          .arg(code));
        return false;
    }
    return true;
}

// The commands by name that navcommands.h lists: playAll, playChapter,
// setAudio, setSubtitle, resume, showPage.
bool readNamedCommand(Reader& r, const QJsonObject& o, const QString& where, const QString& name,
                      const DiscShape& disc, ButtonCommand* out) {
    // Success is measured by the error count, so mistakes in "title" and "chapter" are both
    // reported. *out is filled even when there are errors and is to be used only if the result is
    // true.
    const int before = r.errorCount();
    out->name = name;
    out->args.clear();
    if (name == QLatin1String("playAll") || name == QLatin1String("resume")) {
        r.onlyKnown(o, where, {"cmd"});
        if (name == QLatin1String("playAll") && disc.titles == 0)
            r.fail(field(where, "cmd"), QStringLiteral("the disc has no titles"));
    } else if (name == QLatin1String("playChapter")) {
        r.onlyKnown(o, where, {"cmd", "title", "chapter"});
        int title = 0;
        int chapter = 0;
        const QString tField = field(where, "title");
        const QString cField = field(where, "chapter");
        // True only when a valid title number was read. The check of the chapter against that
        // title's marks below depends on it; without it a bad title would be followed by a
        // misleading message about title 0.
        bool haveTitle = false;
        if (!o.contains(QLatin1String("title")) && disc.popup)
            title = int(kPopupCurrentTitle); // checked against each title the pop-up is over
        else if (!o.contains(QLatin1String("title")))
            r.fail(tField, QStringLiteral("missing (the index of a title, from 0)"));
        else if (disc.titles == 0)
            r.fail(tField, QStringLiteral("the disc has no titles"));
        else
            haveTitle =
                r.integer(o.value(QLatin1String("title")), tField, 0, disc.titles - 1, &title);
        if (!o.contains(QLatin1String("chapter"))) {
            // Two limits apply: the general maximum in the range check, then the number of marks
            // of the title. In a title with 5 marks, chapter 4 is the last one accepted. For a
            // pop-up without "title" haveTitle is false, and readPopup makes the comparison for
            // every title that carries it.
            r.fail(cField, QStringLiteral("missing (the index of a chapter, from 0)"));
        } else if (r.integer(o.value(QLatin1String("chapter")), cField, 0, int(kMaxChapter),
                             &chapter) &&
                   haveTitle && title < disc.titleMarks.size() &&
                   chapter >= disc.titleMarks[title]) {
            const int chapters = disc.titleMarks[title];
            r.fail(cField, QStringLiteral("title %1 has %2 chapter%3 (0 to %4), not %5")
                               .arg(title)
                               .arg(chapters)
                               .arg(chapters == 1 ? "" : "s")
                               .arg(chapters - 1)
                               .arg(chapter));
        }
        out->args = {unsigned(title), unsigned(chapter)};
    } else if (name == QLatin1String("setAudio") || name == QLatin1String("setSubtitle")) {
        const bool audio = name == QLatin1String("setAudio");
        if (audio)
            r.onlyKnown(o, where, {"cmd", "language", "stream"});
        else
            r.onlyKnown(o, where, {"cmd", "language", "stream", "off"});
        const bool hasLanguage = o.contains(QLatin1String("language"));
        const bool hasStream = o.contains(QLatin1String("stream"));
        // In setAudio the field "off" has already been reported as unknown, so it is left out of
        // the count here.
        const bool hasOff = !audio && o.contains(QLatin1String("off"));
        // Adding up the three flags finds both mistakes at once: 0 means that no choice was given,
        // 2 or 3 that several were.
        if (int(hasLanguage) + int(hasStream) + int(hasOff) != 1) {
            r.fail(where, audio ? QStringLiteral("give one of \"language\" (\"fra\") or "
                                                 "\"stream\" (from 1)")
                                : QStringLiteral("give one of \"language\" (\"eng\"), "
                                                 "\"stream\" (from 1) or \"off\": true"));
        } else if (hasLanguage) {
            unsigned value = 0;
            if (readLanguage(r, o.value(QLatin1String("language")), field(where, "language"),
                             &value))
                out->args = {NavChoiceLanguage, value};
        } else if (hasStream) {
            // Streams count from 1, as viewers see them, unlike titles and chapters in the same
            // file, which count from 0.
            int stream = 0;
            if (r.integer(o.value(QLatin1String("stream")), field(where, "stream"), 1,
                          int(audio ? kMaxAudioStreamChoice : kMaxSubtitleStreamChoice), &stream))
                out->args = {NavChoiceStream, unsigned(stream)};
        } else {
            bool off = false;
            const QString offField = field(where, "off");
            // "off": false would say nothing, so it is refused and the message points to the other
            // two fields. With true the argument list has a single entry, where the other choices
            // have two.
            if (r.boolean(o.value(QLatin1String("off")), offField, &off)) {
                if (off)
                    out->args = {NavChoiceOff};
                else
                    r.fail(offField, QStringLiteral("only true is meaningful (give \"language\" "
                                                    "or \"stream\" to show subtitles)"));
            }
        }
    } else if (name == QLatin1String("showPage")) {
        r.onlyKnown(o, where, {"cmd", "page"});
        const QString pField = field(where, "page");
        // The page is compared with the number of pages only if that is known, that is if
        // disc.pages is not negative. A menu that lists no pages counts as having one, so page 0
        // is then the only valid one.
        int page = 0;
        if (!o.contains(QLatin1String("page")))
            r.fail(pField, QStringLiteral("missing (the index of a page of this menu, from 0)"));
        else if (r.integer(o.value(QLatin1String("page")), pField, 0, int(kMaxButtonPage), &page) &&
                 disc.pages >= 0 && page >= disc.pages)
            r.fail(pField, QStringLiteral("the menu has %1 page%2 (0 to %3), not %4")
                               .arg(disc.pages)
                               .arg(disc.pages == 1 ? "" : "s")
                               .arg(disc.pages - 1)
                               .arg(page));
        out->args = {unsigned(page)};
    }
    return r.errorCount() == before;
}

// Reads one command and picks the reader by name: pop-up commands, then playTitle and showMenu,
// then the other named ones, and last the VM_* commands from the table. *command is complete only
// when the result is true. The named forms check their own fields, which is why "args" is accepted
// only in the last form.
bool readCommand(Reader& r, const QJsonValue& v, const QString& where, const DiscShape& disc,
                 ButtonCommand* command) {
    QJsonObject o;
    if (!r.object(v, where, &o))
        return false;
    const int before = r.errorCount();

    QString name;
    const QString cmdField = field(where, "cmd");
    if (!o.contains(QLatin1String("cmd"))) {
        // The remaining fields are still checked, so that a misspelled "cmd" shows up next to the
        // message that it is missing.
        r.onlyKnown(o, where, {"cmd", "args"});
        r.fail(cmdField, QStringLiteral("missing (the name of a VM_* command, playTitle, "
                                        "showMenu, playAll, playChapter, setAudio, "
                                        "setSubtitle, resume or showPage)"));
        return false;
    }
    if (!r.string(o.value(QLatin1String("cmd")), cmdField, &name))
        return false;
    if (isPopupCommand(name.trimmed()))
        return readPopupCommand(r, o, where, name.trimmed(), disc, command);
    if (name.trimmed() == QLatin1String("playTitle") || name.trimmed() == QLatin1String("showMenu"))
        return readPlainCommand(r, o, where, name.trimmed(), disc, command);
    if (isNamedNavCommand(name.trimmed()))
        return readNamedCommand(r, o, where, name.trimmed(), disc, command);
    // From here on the command must be one from the table that findNavCommand searches.
    r.onlyKnown(o, where, {"cmd", "args"});
    const NavCommand* cmd = findNavCommand(name.trimmed());
    if (!cmd) {
        r.fail(cmdField, QStringLiteral("unknown command \"%1\"").arg(name));
        return false;
    }

    // Starts at zero, which gives named arguments that were left out their value. Entries of the
    // command table must not have more than eight arguments; encodeButtonCommand has an array of
    // the same size.
    unsigned values[8] = {};
    const QString argsField = field(where, "args");
    const QJsonValue args = o.value(QLatin1String("args"));
    // The command with its argument names, shown in messages so that the reader can see what
    // belongs where.
    const QString signature =
        QStringLiteral("%1(%2)").arg(QLatin1String(cmd->name), navArgList(*cmd));
    // Leaving "args" out and giving null mean the same and are fine for a command that takes no
    // arguments. For the others the number that is missing is reported.
    if (args.isUndefined() || args.isNull()) {
        if (cmd->argCount > 0) {
            r.fail(argsField, QStringLiteral("missing: %1 takes %2 argument%3")
                                  .arg(signature)
                                  .arg(cmd->argCount)
                                  .arg(cmd->argCount == 1 ? "" : "s"));
            return false;
        }
    } else if (args.isArray()) {
        const QJsonArray a = args.toArray();
        // In the array form position decides the meaning, so the count must match exactly. To
        // leave arguments out, the object form is needed.
        if (a.size() != cmd->argCount) {
            r.fail(argsField, QStringLiteral("%1 takes %2 argument%3, got %4")
                                  .arg(signature)
                                  .arg(cmd->argCount)
                                  .arg(cmd->argCount == 1 ? "" : "s")
                                  .arg(a.size()));
            return false;
        }
        for (int i = 0; i < cmd->argCount; ++i) {
            qint64 n = 0;
            // An argument whose largest value is 2 or less also takes true and false, which become
            // 1 and 0. For a larger range a boolean is reported as a type error.
            if (r.integer(a.at(i), element(argsField, i), 0, cmd->args[i].max, &n,
                          cmd->args[i].max <= 2))
                values[i] = static_cast<unsigned>(n);
        }
    } else if (args.isObject()) {
        // Named arguments; the ones left out are 0.
        const QJsonObject named = args.toObject();
        // Goes through the given names and not through the table, so that a misspelled name is
        // found. Each valid value lands at the position the table gives that argument, whatever
        // the order in the JSON.
        for (auto it = named.begin(); it != named.end(); ++it) {
            int index = -1;
            for (int i = 0; i < cmd->argCount; ++i) {
                if (it.key() == QLatin1String(cmd->args[i].name))
                    index = i;
            }
            const QString argField = argsField + QLatin1Char('.') + it.key();
            if (index < 0) {
                r.fail(argField,
                       QStringLiteral("%1 has no argument \"%2\"").arg(signature, it.key()));
                continue;
            }
            qint64 n = 0;
            if (r.integer(it.value(), argField, 0, cmd->args[index].max, &n,
                          cmd->args[index].max <= 2))
                values[index] = static_cast<unsigned>(n);
        }
    } else {
        r.fail(argsField,
               QStringLiteral("expected an array or an object, got %1").arg(typeName(args)));
        return false;
    }
    // Values that failed to read are still 0. Checking them against the disc could add messages
    // about a 0 the user never wrote.
    if (r.errorCount() != before)
        return false;

    // Immediate values must name what the disc has.
    const bool registerForm = cmd->useRegisterArg >= 0 && values[cmd->useRegisterArg] != 0;
    if (!registerForm) {
        // Found in a pass of its own, because the play item and mark checks need the playlist
        // wherever it stands among the arguments. A command without one is checked as if it named
        // playlist 0.
        unsigned playlist = 0;
        for (int i = 0; i < cmd->argCount; ++i) {
            if (cmd->args[i].ref == NavRef::Playlist)
                playlist = values[i];
        }
        for (int i = 0; i < cmd->argCount; ++i) {
            if (cmd->args[i].ref == NavRef::None)
                continue;
            // Names the argument the way the user wrote it, by position ("args[1]") or by name
            // ("args." and the argument's name).
            const QString argField =
                args.isArray() ? element(argsField, i)
                               : argsField + QLatin1Char('.') + QLatin1String(cmd->args[i].name);
            checkReference(r, cmd->args[i], values[i], playlist, disc, argField);
        }
    }
    if (r.errorCount() != before)
        return false;

    // Stored with the table's spelling of the name and with the arguments in table order,
    // including the zeros for those left out. Later code need not know which of the two forms was
    // used.
    command->name = QLatin1String(cmd->name);
    command->args.clear();
    for (int i = 0; i < cmd->argCount; ++i)
        command->args << values[i];
    return true;
}

// Tests the right and the lower edge; a picture that ends exactly at the page's edge fits. The
// callers pass positions of 0 or more, so the other two edges need no test.
bool fits(Reader& r, const ButtonPicture& img, int x, int y, const QString& where) {
    if (x + img.width() <= BD_MENU_PAGE_WIDTH && y + img.height() <= BD_MENU_PAGE_HEIGHT)
        return true;
    r.fail(where, QStringLiteral("a %1x%2 image at (%3, %4) does not fit in the %5x%6 menu page")
                      .arg(img.width())
                      .arg(img.height())
                      .arg(x)
                      .arg(y)
                      .arg(BD_MENU_PAGE_WIDTH)
                      .arg(BD_MENU_PAGE_HEIGHT));
    return false;
}

// "opacity": "image" keeps the pictures' alpha, "half" gives the old look (every
// colour half opaque, white transparent).
bool readOpacity(Reader& r, const QJsonObject& o, const QString& where, bool* out) {
    // An absent field leaves *out alone. That is how inheritance works: parseProject starts with
    // true, and readMenu starts with the project's setting.
    if (!o.contains(QLatin1String("opacity")))
        return true;
    QString value;
    const QString f = field(where, "opacity");
    if (!r.string(o.value(QLatin1String("opacity")), f, &value))
        return false;
    if (value == QLatin1String("image") || value == QLatin1String("half")) {
        *out = value == QLatin1String("image");
        return true;
    }
    r.fail(f, QStringLiteral("expected \"image\" (the pictures' own alpha) or \"half\" (every "
                             "colour half opaque, white transparent), got \"%1\"")
                  .arg(value));
    return false;
}

// Changes only the colours that are named, so a style can replace the text colour and keep the
// inherited fill and outline.
void readStateColours(Reader& r, const QJsonValue& v, const QString& where, StateColours* c) {
    QJsonObject o;
    if (!r.object(v, where, &o))
        return;
    r.onlyKnown(o, where, {"text", "fill", "outline"});
    struct Part {
        const char* key;
        QColor* colour;
    } parts[] = {{"text", &c->text}, {"fill", &c->fill}, {"outline", &c->outline}};
    // The table binds each key to its target, and all three go through the same steps. A bad
    // colour is reported and the next one is still read.
    for (const Part& part : parts) {
        if (!o.contains(QLatin1String(part.key)))
            continue;
        const QString f = field(where, part.key);
        QString text;
        if (!r.string(o.value(QLatin1String(part.key)), f, &text))
            continue;
        if (!parseColour(text, part.colour))
            r.fail(f, QStringLiteral("not a colour: \"%1\" (use #RRGGBB, #RRGGBBAA with alpha "
                                     "last, or a colour name)")
                          .arg(text));
    }
}

// A style on top of `style` (the menu's, or the defaults).
void readStyle(Reader& r, const QJsonValue& v, const QString& where, ButtonStyle* style) {
    QJsonObject o;
    if (!r.object(v, where, &o))
        return;
    r.onlyKnown(o, where,
                {"font", "size", "bold", "padding", "radius", "outlineWidth", "width", "height",
                 "normal", "selected", "activated"});
    if (o.contains(QLatin1String("font"))) {
        QString family;
        const QString f = field(where, "font");
        if (r.string(o.value(QLatin1String("font")), f, &family)) {
            bool substituted = false;
            // The family that will really be used is stored. A substitute is worth a note but not
            // an error, because the project can still be built with it.
            style->font = resolveFontFamily(family, &substituted);
            if (substituted)
                r.note(f, QStringLiteral("font \"%1\" is not installed; \"%2\" is used instead")
                              .arg(family, style->font));
        }
    }
    // Key, inclusive range and target side by side. A number out of range is reported and the
    // inherited value stays. A further number in a style needs a row here and its name in the list
    // above.
    struct Number {
        const char* key;
        int min, max;
        int* value;
    } numbers[] = {{"size", 6, 400, &style->size},
                   {"padding", 0, 400, &style->padding},
                   {"radius", 0, 540, &style->radius},
                   {"outlineWidth", 0, 50, &style->outlineWidth},
                   {"width", 0, BD_MENU_PAGE_WIDTH, &style->width},
                   {"height", 0, BD_MENU_PAGE_HEIGHT, &style->height}};
    for (const Number& n : numbers)
        if (o.contains(QLatin1String(n.key)))
            r.integer(o.value(QLatin1String(n.key)), field(where, n.key), n.min, n.max, n.value);
    if (o.contains(QLatin1String("bold")))
        r.boolean(o.value(QLatin1String("bold")), field(where, "bold"), &style->bold);
    // Each state's colours are read on top of those already in the style, in the same way as the
    // style itself.
    struct State {
        const char* key;
        StateColours* colours;
    } states[] = {{"normal", &style->normal},
                  {"selected", &style->selected},
                  {"activated", &style->activated}};
    for (const State& st : states)
        if (o.contains(QLatin1String(st.key)))
            readStateColours(r, o.value(QLatin1String(st.key)), field(where, st.key), st.colours);
}

bool readLayout(Reader& r, const QJsonValue& v, const QString& where, MenuLayoutSpec* layout) {
    // Shared by the short form, where the layout is just a name, and by the "type" field of the
    // long form. The second parameter is the field to blame in the message.
    auto kindOf = [&](const QString& name, const QString& f) {
        if (name == QLatin1String("column"))
            layout->kind = LayoutKind::Column;
        else if (name == QLatin1String("row"))
            layout->kind = LayoutKind::Row;
        else if (name == QLatin1String("grid"))
            layout->kind = LayoutKind::Grid;
        else {
            r.fail(
                f,
                QStringLiteral("expected \"column\", \"row\" or \"grid\", got \"%1\"").arg(name));
            return false;
        }
        return true;
    };
    // "layout": "row" is enough if the other settings can stay at their defaults.
    if (v.isString())
        return kindOf(v.toString(), where);
    QJsonObject o;
    if (!r.object(v, where, &o))
        return false;
    // In the long form all fields are looked at before the result is decided, so that several
    // mistakes are found in one run. The caller needs the result, since readMenu takes its own
    // error count only later.
    const int before = r.errorCount();
    r.onlyKnown(o, where, {"type", "x", "y", "anchor", "spacing", "columns"});
    QString type;
    if (!o.contains(QLatin1String("type")))
        r.fail(field(where, "type"), QStringLiteral("missing (\"column\", \"row\" or \"grid\")"));
    else if (r.string(o.value(QLatin1String("type")), field(where, "type"), &type))
        kindOf(type, field(where, "type"));
    if (o.contains(QLatin1String("x")))
        r.integer(o.value(QLatin1String("x")), field(where, "x"), 0, BD_MENU_PAGE_WIDTH,
                  &layout->x);
    if (o.contains(QLatin1String("y")))
        r.integer(o.value(QLatin1String("y")), field(where, "y"), 0, BD_MENU_PAGE_HEIGHT,
                  &layout->y);
    if (o.contains(QLatin1String("spacing")))
        r.integer(o.value(QLatin1String("spacing")), field(where, "spacing"), 0,
                  BD_MENU_PAGE_HEIGHT, &layout->spacing);
    // At least 1, as a grid cannot have zero columns. readMenu itself stores 0 for a generated
    // column of languages, where the grid's setting is not given by the user.
    if (o.contains(QLatin1String("columns")))
        r.integer(o.value(QLatin1String("columns")), field(where, "columns"), 1,
                  BD_MENU_MAX_BUTTONS, &layout->columns);
    if (o.contains(QLatin1String("anchor"))) {
        const QString f = field(where, "anchor");
        QString anchor;
        if (r.string(o.value(QLatin1String("anchor")), f, &anchor)) {
            if (validLayoutAnchor(anchor))
                layout->anchor = anchor;
            else
                r.fail(f, QStringLiteral("unknown anchor \"%1\" (known: %2)")
                              .arg(anchor, layoutAnchorNames()));
        }
    }
    return r.errorCount() == before;
}

// What a menu hands down to its buttons.
struct MenuContext {
    // Starts as the project's setting and may be changed by the menu before any of its buttons is
    // read.
    bool opacityFromImages = true;
    // True if a layout was given or if the menu generates its buttons. readButton then refuses "x"
    // and "y", and the positions are filled in after all buttons have been drawn.
    bool laidOut = false;
    // The starting point for each text button, which may change parts of its own copy.
    ButtonStyle style;
};

// Which neighbours a button gave itself (up, down, left, right).
struct GivenNeighbours {
    // The order up, down, left, right is used by index in readButton and in layOut. All three
    // places have to agree, or a neighbour set by hand would be overwritten by the layout.
    bool side[4] = {false, false, false, false};
};

// "thumbnail": {"title": T, "chapter": C, "at": seconds, "width": W}: a frame
// of title T (of its chapter C), chosen away from black frames unless "at"
// names its time from the title's (or chapter's) start.
void readThumbnail(Reader& r, const QJsonValue& v, const QString& where, const DiscShape& disc,
                   ThumbnailSpec* t) {
    // A title of 0 or more in the result is what marks a button as a thumbnail for drawTextButtons
    // and readMenu, so a failed title has to stay negative.
    QJsonObject o;
    if (!r.object(v, where, &o))
        return;
    r.onlyKnown(o, where, {"title", "chapter", "at", "width"});
    if (!o.contains(QLatin1String("title"))) {
        r.fail(field(where, "title"), QStringLiteral("missing (the index of a title, from 0)"));
        return;
    }
    if (disc.titles == 0)
        return; // the missing titles are reported already
    // The title is set to -1 explicitly on failure, which also keeps the chapter below from being
    // checked against marks of the wrong title.
    if (!r.integer(o.value(QLatin1String("title")), field(where, "title"), 0, disc.titles - 1,
                   &t->title))
        t->title = -1;
    // The last chapter is the number of marks less one: a title with 5 marks accepts 0 to 4. The
    // defaults for a title without an entry work out to chapter 0.
    if (o.contains(QLatin1String("chapter")) && t->title >= 0)
        r.integer(o.value(QLatin1String("chapter")), field(where, "chapter"), 0,
                  qMax(0, disc.titleMarks.value(t->title, 1) - 1), &t->chapter);
    if (o.contains(QLatin1String("at"))) {
        // The time may be written in the same ways as in a title's chapter list, since the same
        // parser reads it.
        qint64 ms = 0;
        QString problem;
        if (parseChapterTime(o.value(QLatin1String("at")), &ms, &problem))
            t->atMs = ms;
        else
            r.fail(field(where, "at"), problem);
    }
    if (o.contains(QLatin1String("width")))
        r.integer(o.value(QLatin1String("width")), field(where, "width"), 64, 1280, &t->width);
}

// Reads one button into *b. There are two kinds: text buttons, thumbnails included, whose pictures
// are drawn later, and picture buttons, whose files are loaded here. given records which
// neighbours the user set, so that layOut keeps them. Errors do not end the function; readMenu
// compares the error count after all buttons and stops there.
void readButton(Reader& r, const QJsonValue& v, const QString& where, int index, int buttonCount,
                const DiscShape& disc, const MenuContext& menu, ButtonSpec* b,
                GivenNeighbours* given) {
    QJsonObject o;
    if (!r.object(v, where, &o))
        return;
    r.onlyKnown(o, where,
                {"normalImage", "selectedImage", "activatedImage", "label", "style", "x", "y",
                 "neighbours", "selectValue", "autoAction", "commands", "thumbnail", "sounds"});
    if (o.contains(QLatin1String("sounds"))) {
        // "sounds": {"select": file, "activate": file}, any audio files.
        const QString sField = field(where, "sounds");
        QJsonObject sounds;
        if (r.object(o.value(QLatin1String("sounds")), sField, &sounds)) {
            r.onlyKnown(sounds, sField, {"select", "activate"});
            // A sound that cannot be used leaves -1, and applyProject sets a sound only for ids of
            // 0 or more.
            if (sounds.contains(QLatin1String("select")))
                b->selectSound = r.sound(sounds.value(QLatin1String("select")),
                                         field(sField, "select"), &b->selectSoundPath);
            if (sounds.contains(QLatin1String("activate")))
                b->activateSound = r.sound(sounds.value(QLatin1String("activate")),
                                           field(sField, "activate"), &b->activateSoundPath);
        }
    }

    const bool thumbnail = o.contains(QLatin1String("thumbnail"));
    if (thumbnail)
        readThumbnail(r, o.value(QLatin1String("thumbnail")), field(where, "thumbnail"), disc,
                      &b->thumbnail);
    // A thumbnail counts as text: it has a style, may have a label, and takes no picture files.
    const bool text = o.contains(QLatin1String("label")) || thumbnail;
    if (text) {
        const QString f = field(where, "label");
        // An empty label is a mistake on a plain text button, where it is all there is to show.
        // Next to a thumbnail it is allowed.
        if (o.contains(QLatin1String("label")) &&
            r.string(o.value(QLatin1String("label")), f, &b->label) &&
            b->label.trimmed().isEmpty() && !thumbnail)
            r.fail(f, QStringLiteral("is empty (the text the button shows)"));
        for (const char* key : {"normalImage", "selectedImage", "activatedImage"})
            if (o.contains(QLatin1String(key)))
                r.fail(field(where, key),
                       thumbnail ? QStringLiteral("a thumbnail button draws its own pictures")
                                 : QStringLiteral("a text button (label) draws its own pictures"));
        // Copied before the button's own "style" is read, so that style changes only the parts it
        // names.
        b->style = menu.style;
        if (o.contains(QLatin1String("style")))
            readStyle(r, o.value(QLatin1String("style")), field(where, "style"), &b->style);
    } else {
        // The selected and the activated picture are required. The normal one may be missing;
        // readMenu then adds a note that the button cannot be seen until it is selected.
        for (const char* key : {"selectedImage", "activatedImage"})
            if (!o.contains(QLatin1String(key)))
                r.fail(field(where, key), QStringLiteral("missing (or give a label)"));
        if (o.contains(QLatin1String("style")))
            r.fail(field(where, "style"), QStringLiteral("only a text button (label) has a style"));
    }

    // True once the coordinate has been read without error. The test against the page below needs
    // both; a missing or faulty one has been reported already.
    bool haveX = false, haveY = false;
    if (menu.laidOut) {
        for (const char* key : {"x", "y"})
            if (o.contains(QLatin1String(key)))
                r.fail(field(where, key),
                       QStringLiteral("not allowed: the menu's layout places its buttons"));
    } else {
        // Absence is reported in its own loop, so the two reads after it can combine the test for
        // presence with the range check.
        for (const char* key : {"x", "y"})
            if (!o.contains(QLatin1String(key)))
                r.fail(field(where, key), QStringLiteral("missing"));
        haveX = o.contains(QLatin1String("x")) &&
                r.integer(o.value(QLatin1String("x")), field(where, "x"), 0, BD_MENU_PAGE_WIDTH - 1,
                          &b->x);
        haveY = o.contains(QLatin1String("y")) &&
                r.integer(o.value(QLatin1String("y")), field(where, "y"), 0,
                          BD_MENU_PAGE_HEIGHT - 1, &b->y);
    }

    struct Image {
        const char* key;
        QString* path;
        ButtonPicture* image;
    } images[] = {{"normalImage", &b->normalImagePath, &b->normalImage},
                  {"selectedImage", &b->selectedImagePath, &b->selectedImage},
                  {"activatedImage", &b->activatedImagePath, &b->activatedImage}};
    for (const Image& img : images) {
        const QString imgField = field(where, img.key);
        // Text buttons skip the loading altogether. Absent pictures are skipped too, as the
        // required ones have been reported above, and a picture that fails to load has its own
        // message.
        if (text || !o.contains(QLatin1String(img.key)) ||
            !r.image(o.value(QLatin1String(img.key)), imgField, menu.opacityFromImages, img.path,
                     img.image))
            continue;
        // In a menu with a layout the positions are not known yet and haveX is false; the fit is
        // then judged when the buttons are placed.
        if (haveX && haveY)
            fits(r, *img.image, b->x, b->y, imgField);
    }

    // Without a "selectValue" the buttons are numbered from 1: button 0 gets 1, button 4 gets 5.
    // The value is set before the field is read, so it also stays after an error.
    b->selectValue = index + 1;
    if (o.contains(QLatin1String("selectValue")))
        r.integer(o.value(QLatin1String("selectValue")), field(where, "selectValue"), 0, 0xFFFF,
                  &b->selectValue);
    if (o.contains(QLatin1String("autoAction")))
        r.boolean(o.value(QLatin1String("autoAction")), field(where, "autoAction"), &b->autoAction);

    // A button is its own neighbour by default, so the key does nothing in a direction that nobody
    // filled in. layOut replaces these values except where given says that the user chose them.
    b->up = b->down = b->left = b->right = index;
    if (o.contains(QLatin1String("neighbours"))) {
        const QString nField = field(where, "neighbours");
        QJsonObject n;
        if (r.object(o.value(QLatin1String("neighbours")), nField, &n)) {
            r.onlyKnown(n, nField, {"up", "down", "left", "right"});
            struct Side {
                const char* key;
                int* value;
            } sides[] = {
                {"up", &b->up}, {"down", &b->down}, {"left", &b->left}, {"right", &b->right}};
            for (int i = 0; i < 4; ++i) {
                const Side& s = sides[i];
                // null means the same as leaving the side out. The flag is set from the result of
                // the read, so a faulty number does not count as given.
                const QJsonValue sv = n.value(QLatin1String(s.key));
                if (!sv.isUndefined() && !sv.isNull())
                    given->side[i] =
                        r.integer(sv, field(nField, s.key), 0, buttonCount - 1, s.value);
            }
        }
    }

    if (o.contains(QLatin1String("commands"))) {
        const QString cField = field(where, "commands");
        QJsonArray cmds;
        if (r.array(o.value(QLatin1String("commands")), cField, &cmds)) {
            // Commands are handled one by one and in order, as that is the order in which they end
            // up in the button. readCommand reports its own errors; problem is filled only when
            // adding the command fails.
            for (int i = 0; i < cmds.size(); ++i) {
                ButtonCommand command;
                QString problem;
                if (readCommand(r, cmds.at(i), element(cField, i), disc, &command) &&
                    !(disc.popup ? addPopupCommand(b, command, &problem)
                                 : addButtonCommand(b, command, &problem)))
                    r.fail(element(cField, i), problem);
            }
        }
    }
}

// Text buttons of a menu share one size, that of the largest label, so they line up.
void drawTextButtons(Reader& r, const QStringList& bFields, MenuSpec* m) {
    // The largest width and the largest height are taken separately: labels needing 300x60 and
    // 420x50 give a common size of 420x60. It starts as an invalid size, which any real one
    // replaces.
    QSize common;
    QVector<bool> drawable(m->buttons.size(), false);
    for (int i = 0; i < m->buttons.size(); ++i) {
        const ButtonSpec& b = m->buttons[i];
        // Picture buttons have no label and thumbnails are drawn by makeThumbnailButton. Neither
        // takes part in the common size.
        if (b.label.trimmed().isEmpty() || b.thumbnail.title >= 0)
            continue;
        const QSize size = textButtonSize(b.label, b.style);
        // An oversized label is reported and left out of the common size, as it would otherwise
        // blow up every button in the menu.
        if (size.width() > BD_MENU_PAGE_WIDTH || size.height() > BD_MENU_PAGE_HEIGHT) {
            r.fail(field(bFields[i], "label"),
                   QStringLiteral("\"%1\" needs %2x%3 pixels with its style; the menu page is "
                                  "%4x%5 (shorten it or make the font smaller)")
                       .arg(b.label)
                       .arg(size.width())
                       .arg(size.height())
                       .arg(BD_MENU_PAGE_WIDTH)
                       .arg(BD_MENU_PAGE_HEIGHT));
            continue;
        }
        drawable[i] = true;
        common = common.expandedTo(size);
    }
    // A second pass is needed because the common size is known only after every label has been
    // measured.
    for (int i = 0; i < m->buttons.size(); ++i) {
        if (!drawable[i])
            continue;
        ButtonSpec& b = m->buttons[i];
        b.normalImage = drawTextButton(b.label, b.style, ButtonState::Normal, common);
        b.selectedImage = drawTextButton(b.label, b.style, ButtonState::Selected, common);
        b.activatedImage = drawTextButton(b.label, b.style, ButtonState::Activated, common);
        // One picture is tested for all three, since they are drawn with the same common size.
        fits(r, b.selectedImage, b.x, b.y, field(bFields[i], "label"));
    }
}

// The space a button needs, as the largest width and the largest height among its pictures. The
// three may differ in size, and the layout has to leave room for each state.
QSize buttonSize(const ButtonSpec& b) {
    return b.selectedImage.size()
        .expandedTo(b.activatedImage.size())
        .expandedTo(b.normalImage.size());
}

// Looks at the presence of the keys only. A menu with "languages": false therefore counts as
// generating, even though generateButtons then adds nothing.
bool generatesButtons(const QJsonObject& o) {
    return o.contains(QLatin1String("chaptersOf")) || o.contains(QLatin1String("languages"));
}

// "chaptersOf": T, a thumbnail per chapter of title T that plays it; "languages":
// true, a button per audio and subtitle language of the titles; both end in a
// button that shows menu "back" (default 0).
bool generateButtons(Reader& r, const QJsonObject& o, const QString& where, const DiscShape& disc,
                     QJsonArray* buttons, MenuSpec* m) {
    // Works on JSON: the generated buttons are appended to the array the user's buttons are in,
    // and readMenu reads both in the same way. They therefore pass the same checks and get indexes
    // after the listed ones.
    const int before = r.errorCount();
    int back = 0;
    if (o.contains(QLatin1String("back"))) {
        if (!generatesButtons(o))
            r.fail(field(where, "back"),
                   QStringLiteral("only a menu with chaptersOf or languages has a back button"));
        else
            r.integer(o.value(QLatin1String("back")), field(where, "back"), 0,
                      qMax(0, disc.menus - 1), &back);
    }
    if (o.contains(QLatin1String("chaptersOf")) && o.contains(QLatin1String("languages")))
        r.fail(field(where, "languages"),
               QStringLiteral("give either chaptersOf or languages, not both"));
    // With errors the result is false. Without titles there is nothing to generate from; that has
    // been reported for the project, so the result is true and no further message is added here.
    if (r.errorCount() != before || !disc.titleSpecs || disc.titles == 0)
        return r.errorCount() == before;
    QJsonArray made;
    if (o.contains(QLatin1String("chaptersOf"))) {
        int title = 0;
        if (!r.integer(o.value(QLatin1String("chaptersOf")), field(where, "chaptersOf"), 0,
                       disc.titles - 1, &title))
            return false;
        made = chapterButtonsJson(*disc.titleSpecs, title, back);
    } else if (o.contains(QLatin1String("languages"))) {
        bool on = false;
        if (!r.boolean(o.value(QLatin1String("languages")), field(where, "languages"), &on))
            return false;
        // "languages": false asks for no generated buttons, which is valid. If the menu lists none
        // itself, readMenu then reports it as empty.
        if (!on)
            return true;
        made = languageButtonsJson(*disc.titleSpecs, back);
        // Makes readMenu send this menu through expandMenu, even if its buttons would fit as they
        // are.
        m->markChoices = true;
    }
    if (generatesButtons(o)) {
        // Recorded before the buttons are appended, so that it is the index of the first generated
        // one. madeBy keeps the fields they were made from.
        m->madeFrom = int(buttons->size());
        for (const char* key : {"chaptersOf", "languages", "back"})
            if (o.contains(QLatin1String(key)))
                m->madeBy[QLatin1String(key)] = o.value(QLatin1String(key));
    }
    for (const QJsonValue& b : made)
        buttons->append(b);
    return true;
}

// "timeout": seconds without a key, then "timeoutButton" (default the default
// button) acts. A player counts the time while the menu shows, in the
// background's time, so a still background lasts at least as long.
void readTimeout(Reader& r, const QJsonObject& o, const QString& where, int buttons, MenuSpec* m) {
    // Has to run after "defaultButton" has been read and the background is known, as it uses both.
    // For pop-ups readPopup removes "timeout" first, so nothing happens here.
    const bool has = o.contains(QLatin1String("timeout"));
    if (o.contains(QLatin1String("timeoutButton")) && !has) {
        r.fail(field(where, "timeoutButton"), QStringLiteral("needs a \"timeout\""));
        return;
    }
    if (!has)
        return;
    const QJsonValue v = o.value(QLatin1String("timeout"));
    // The composition holds the time in 24 bits of 90 kHz ticks.
    const double most = double(0xFFFFFF) / 90000.0;
    // Written as a negated range, so that a value that compares false with everything would be
    // refused as well.
    if (!v.isDouble() || !(v.toDouble() >= 1 && v.toDouble() <= most)) {
        r.fail(field(where, "timeout"),
               QStringLiteral("expected a number of seconds from 1 to %1").arg(int(most)));
        return;
    }
    m->timeout = v.toDouble();
    // The default button is the one that acts unless "timeoutButton" names another. A faulty
    // number there leaves this value in place.
    m->timeoutButton = m->defaultButton;
    if (o.contains(QLatin1String("timeoutButton")))
        r.integer(o.value(QLatin1String("timeoutButton")), field(where, "timeoutButton"), 0,
                  buttons - 1, &m->timeoutButton);
    // A still background is made at least as long as the time-out plus a margin: a time-out of 30
    // gives 31 seconds, 12.5 gives 14. A length the user wrote is respected, and a menu with a
    // video has none to set.
    if (!m->background.isEmpty() && !o.contains(QLatin1String("seconds")))
        m->seconds = qMax(m->seconds, std::ceil(m->timeout) + 1);
}

// Whether the first `count` buttons (all: -1) laid out fit in the page.
bool layoutFits(const MenuSpec* m, int count = -1) {
    // Used twice to decide about pages, once for all the buttons and once for the first alone. It
    // places the buttons on trial and changes nothing in the menu.
    QVector<QSize> sizes;
    for (const ButtonSpec& b : m->buttons)
        sizes << buttonSize(b);
    // The minimum keeps resize from growing the list with empty sizes when there are fewer buttons
    // than asked for.
    if (count >= 0)
        sizes.resize(qMin(count, int(sizes.size())));
    return QRect(0, 0, BD_MENU_PAGE_WIDTH, BD_MENU_PAGE_HEIGHT)
        .contains(placeButtons(m->layout, sizes).block);
}

void layOut(Reader& r, const QString& where, const QVector<GivenNeighbours>& given, MenuSpec* m) {
    // Needs every button's pictures, so drawTextButtons and makeThumbnailButton must have run
    // before. With empty pictures the block would come out too small and pass the test below.
    QVector<QSize> sizes;
    for (const ButtonSpec& b : m->buttons)
        sizes << buttonSize(b);
    const PlacedButtons placed = placeButtons(m->layout, sizes);
    // The block is the rectangle around all placed buttons. If it leaves the page, nothing is
    // assigned, and the message gives its size and corner to show by how much.
    if (!QRect(0, 0, BD_MENU_PAGE_WIDTH, BD_MENU_PAGE_HEIGHT).contains(placed.block)) {
        r.fail(where, QStringLiteral("the %1 buttons take %2x%3 pixels from (%4, %5), which "
                                     "does not fit in the %6x%7 menu page")
                          .arg(m->buttons.size())
                          .arg(placed.block.width())
                          .arg(placed.block.height())
                          .arg(placed.block.x())
                          .arg(placed.block.y())
                          .arg(BD_MENU_PAGE_WIDTH)
                          .arg(BD_MENU_PAGE_HEIGHT));
        return;
    }
    for (int i = 0; i < m->buttons.size(); ++i) {
        ButtonSpec& b = m->buttons[i];
        b.x = placed.positions[i].x();
        b.y = placed.positions[i].y();
        const Neighbours& n = placed.neighbours[i];
        // Pointers, values and the given flags share the order up, down, left, right. Only sides
        // the user left open take the layout's neighbour, so "down": 0 on the last button still
        // leads back to the top.
        int* sides[] = {&b.up, &b.down, &b.left, &b.right};
        const int values[] = {n.up, n.down, n.left, n.right};
        for (int k = 0; k < 4; ++k)
            if (!given[i].side[k])
                *sides[k] = values[k];
    }
}

// Reads a menu in stages: background, sound and style, then the list of buttons as JSON, then the
// buttons themselves, then their drawing and placing. Each stage needs the results of the one
// before, so the function stops between stages if errors have come up. readPopup uses it too, with
// disc.popup set; the background is then left out.
void readMenu(Reader& r, const QJsonValue& v, const QString& where, const DiscShape& disc,
              bool opacityFromImages, MenuSpec* m) {
    QJsonObject o;
    if (!r.object(v, where, &o))
        return;
    // A pop-up has no background of its own: it shows over the title.
    if (disc.popup)
        r.onlyKnown(o, where,
                    {"buttons", "opacity", "layout", "style", "defaultButton", "chaptersOf",
                     "timeout", "heading", "pages"});
    else
        r.onlyKnown(o, where,
                    {"video", "background", "seconds", "audio", "buttons", "opacity", "layout",
                     "style", "keepSelection", "defaultButton", "keepBackgroundAudio", "heading",
                     "pages", "timeout", "timeoutButton", "chaptersOf", "languages", "back"});
    if (o.contains(QLatin1String("keepBackgroundAudio")))
        r.boolean(o.value(QLatin1String("keepBackgroundAudio")),
                  field(where, "keepBackgroundAudio"), &m->keepBackgroundAudio);
    if (o.contains(QLatin1String("keepSelection")))
        r.boolean(o.value(QLatin1String("keepSelection")), field(where, "keepSelection"),
                  &m->keepSelection);

    const bool hasVideo = o.contains(QLatin1String("video"));
    const bool hasBackground = o.contains(QLatin1String("background"));
    if (disc.popup)
        ; // over the title
    else if (hasVideo && hasBackground)
        r.fail(field(where, "background"),
               QStringLiteral("give either \"video\" or \"background\", not both"));
    else if (!hasVideo && !hasBackground)
        r.fail(field(where, "video"),
               QStringLiteral("missing (the background: a media file as \"video\", or a picture "
                              "as \"background\")"));
    else if (hasVideo)
        r.inputFile(o.value(QLatin1String("video")), field(where, "video"), &m->video);
    else if (r.inputFile(o.value(QLatin1String("background")), field(where, "background"),
                         &m->background)) {
        // Read fully when the clip is made; only the header here.
        QImageReader reader(m->background);
        // Clearing the name makes the menu look as if it had no background, so that readTimeout
        // does not adjust a length for it. The error has been recorded and the project is refused
        // anyway.
        if (!reader.canRead() || reader.size().isEmpty()) {
            r.fail(field(where, "background"),
                   QStringLiteral("cannot be read as a picture: %1").arg(m->background));
            m->background.clear();
        }
    }
    if (o.contains(QLatin1String("seconds"))) {
        const QJsonValue sv = o.value(QLatin1String("seconds"));
        if (!hasBackground)
            r.fail(field(where, "seconds"),
                   QStringLiteral("only a still \"background\" has a "
                                  "length; a video plays as long as it is"));
        else if (!sv.isDouble() || !(sv.toDouble() >= 1 && sv.toDouble() <= 600))
            r.fail(field(where, "seconds"),
                   QStringLiteral("expected a number of seconds from 1 to 600"));
        else
            m->seconds = sv.toDouble();
    }

    if (o.contains(QLatin1String("audio"))) {
        QJsonArray audio;
        if (r.array(o.value(QLatin1String("audio")), field(where, "audio"), &audio)) {
            // Bad files are reported one by one and left out; the good ones keep their order.
            for (int i = 0; i < audio.size(); ++i) {
                QString path;
                if (r.inputFile(audio.at(i), element(field(where, "audio"), i), &path))
                    m->audio << path;
            }
        }
    }

    MenuContext context;
    // The project's setting comes first, the menu's own may replace it, and the result goes to the
    // buttons through the context. It is also kept in the menu because applyProject needs it.
    m->opacityFromImages = opacityFromImages;
    readOpacity(r, o, where, &m->opacityFromImages);
    context.opacityFromImages = m->opacityFromImages;
    // context.style starts with the built-in defaults. The finished style is copied to m->style
    // below, so that it stays available with the menu after reading.
    if (o.contains(QLatin1String("style")))
        readStyle(r, o.value(QLatin1String("style")), field(where, "style"), &context.style);
    m->style = context.style;
    if (o.contains(QLatin1String("heading"))) {
        const QString f = field(where, "heading");
        if (r.string(o.value(QLatin1String("heading")), f, &m->heading) &&
            m->heading.trimmed().isEmpty())
            r.fail(f, QStringLiteral("is empty (the text drawn at the top of the menu)"));
    }
    // Kept in a variable because the error count used for the later stages is taken only after the
    // layout has been read. Without it a broken layout would still be used to place the buttons.
    bool layoutOk = true;
    if (o.contains(QLatin1String("layout"))) {
        layoutOk =
            readLayout(r, o.value(QLatin1String("layout")), field(where, "layout"), &m->layout);
        context.laidOut = true;
    } else if (generatesButtons(o)) {
        // Scenes in a grid of four, languages in a column.
        m->layout.kind =
            o.contains(QLatin1String("chaptersOf")) ? LayoutKind::Grid : LayoutKind::Column;
        // Scenes are set four to a row; the column of languages has no use for a number of
        // columns.
        m->layout.columns = o.contains(QLatin1String("chaptersOf")) ? 4 : 0;
        context.laidOut = true;
    }

    const QString bField = field(where, "buttons");
    // Whatever form the menu uses, its buttons end up in this one flat list. pageOf and bFields
    // run parallel to it: with pages of 3 and 2 buttons, button 3 has page 1 and the field
    // "pages[1].buttons[0]".
    QJsonArray buttons;
    QVector<int> pageOf; // by button, with "pages"
    QStringList bFields; // each button's field
    if (o.contains(QLatin1String("pages"))) {
        // "pages": [{"buttons": [...]}, ...]: the buttons are counted over all
        // pages in order (indexes, neighbours, defaultButton).
        const QString pField = field(where, "pages");
        QJsonArray pages;
        if (o.contains(QLatin1String("buttons"))) {
            r.fail(bField, QStringLiteral("give either \"buttons\" or \"pages\", not both"));
            return;
        }
        if (!r.array(o.value(QLatin1String("pages")), pField, &pages))
            return;
        // The highest page number is kMaxButtonPage and pages count from 0, hence the one more.
        if (pages.isEmpty() || pages.size() > int(kMaxButtonPage + 1)) {
            r.fail(pField, QStringLiteral("expected 1 to %1 pages").arg(kMaxButtonPage + 1));
            return;
        }
        for (int p = 0; p < pages.size(); ++p) {
            QJsonObject page;
            const QString one = element(pField, p);
            // Reading stops at the first broken page. Leaving it out would shift the index of
            // every later button, and neighbours would then be checked against the wrong ones.
            if (!r.object(pages.at(p), one, &page))
                return;
            r.onlyKnown(page, one, {"buttons"});
            QJsonArray list;
            if (!page.contains(QLatin1String("buttons"))) {
                r.fail(field(one, "buttons"), QStringLiteral("missing (a page needs buttons)"));
                return;
            }
            if (!r.array(page.value(QLatin1String("buttons")), field(one, "buttons"), &list))
                return;
            if (list.isEmpty()) {
                r.fail(field(one, "buttons"), QStringLiteral("a page needs at least one button"));
                return;
            }
            for (int k = 0; k < list.size(); ++k) {
                buttons.append(list.at(k));
                pageOf << p;
                bFields << element(field(one, "buttons"), k);
            }
        }
        m->pageCount = pages.size();
        // Remembered separately from the count, as a menu that lists a single page still goes
        // through expandMenu.
        m->explicitPages = true;
    } else if (!o.contains(QLatin1String("buttons")) && !generatesButtons(o)) {
        r.fail(bField, QStringLiteral("missing (a menu needs at least one button)"));
        return;
    } else if (o.contains(QLatin1String("buttons")) &&
               !r.array(o.value(QLatin1String("buttons")), bField, &buttons)) {
        return;
    } else {
        // A scene or language menu: its buttons made from the titles, after
        // those the menu lists itself.
        if (!generateButtons(r, o, where, disc, &buttons, m))
            return;
        // Generated buttons are named as if they stood in the menu's own list: after two listed
        // ones, the first generated button is "buttons[2]" in messages.
        for (int i = 0; i < buttons.size(); ++i)
            bFields << element(bField, i);
    }
    // Reached by an empty "buttons" array, or by a generating menu that produced nothing. A
    // missing field has been reported above.
    if (buttons.isEmpty()) {
        r.fail(bField, QStringLiteral("a menu needs at least one button"));
        return;
    }
    if (buttons.size() > BD_MENU_MAX_BUTTONS) {
        r.fail(bField, QStringLiteral("%1 buttons, a menu holds at most %2")
                           .arg(buttons.size())
                           .arg(BD_MENU_MAX_BUTTONS));
        return;
    }
    const int before = r.errorCount();
    // Sized once before the loop, because pointers to the elements are passed to readButton and
    // must not move.
    m->buttons.resize(buttons.size());
    QVector<GivenNeighbours> given(buttons.size());
    // showPage is checked against the menu's pages: one unless it lists them.
    DiscShape menuDisc = disc;
    // Taken from the JSON as written. Pages that come about later because the buttons do not fit
    // on one are not counted here.
    menuDisc.pages = o.value(QLatin1String("pages")).isArray()
                         ? int(o.value(QLatin1String("pages")).toArray().size())
                         : 1;
    for (int i = 0; i < buttons.size(); ++i) {
        readButton(r, buttons.at(i), bFields[i], i, buttons.size(), menuDisc, context,
                   &m->buttons[i], &given[i]);
        // The page is the one recorded while the list was built, or 0 for a menu without pages.
        m->buttons[i].page = pageOf.value(i, 0);
    }
    // Counts over all pages, like the neighbours. It has to come before readTimeout, which falls
    // back on it.
    if (o.contains(QLatin1String("defaultButton")))
        r.integer(o.value(QLatin1String("defaultButton")), field(where, "defaultButton"), 0,
                  int(buttons.size()) - 1, &m->defaultButton);
    readTimeout(r, o, where, int(buttons.size()), m);
    if (r.errorCount() != before)
        return; // sizes and places of broken buttons mean nothing
    // A button whose normal state shows nothing is found only by moving onto it.
    QStringList unseen;
    // Only picture buttons can be meant: a label is drawn in the normal state too, and a thumbnail
    // draws its own picture. The notes name the buttons by index.
    for (int i = 0; i < m->buttons.size(); ++i)
        if (m->buttons[i].label.isEmpty() && m->buttons[i].normalImagePath.isEmpty() &&
            m->buttons[i].thumbnail.title < 0)
            unseen << QString::number(i);
    if (unseen.size() == 1)
        r.note(bField, QStringLiteral("button %1 has no normalImage: it stays invisible until it "
                                      "is selected")
                           .arg(unseen.first()));
    else if (!unseen.isEmpty())
        r.note(bField, QStringLiteral("buttons %1 have no normalImage: they stay invisible until "
                                      "they are selected")
                           .arg(unseen.join(QStringLiteral(", "))));
    drawTextButtons(r, bFields, m);
    if (r.errorCount() != before)
        return;
    for (int i = 0; i < m->buttons.size(); ++i) {
        ButtonSpec& b = m->buttons[i];
        QString problem;
        // Thumbnails come after the text buttons and only if there are no errors so far, since
        // they need the titles' video files. Failures are reported on the button's "thumbnail"
        // field.
        if (b.thumbnail.title >= 0 && disc.titleSpecs &&
            !makeThumbnailButton(&b, *disc.titleSpecs, &problem))
            r.fail(field(bFields[i], "thumbnail"), problem);
    }
    // layoutOk brings in errors from the layout, which were made before the count in "before" was
    // taken.
    if (r.errorCount() != before || !layoutOk)
        return;
    // Menus without a heading or pages whose buttons fit are laid out as they
    // always were.
    if (!m->heading.isEmpty() || m->explicitPages || m->timeout > 0 || m->markChoices ||
        (context.laidOut && !layoutFits(m) && layoutFits(m, 1))) {
        QStringList problems;
        // A menu's background replays; a pop-up's pages stay as the viewer turns them.
        const unsigned pageRegister =
            disc.menu >= 0 && disc.menu < 1000 ? BD_MENU_PAGE_REGISTER + unsigned(disc.menu) : 0;
        if (!expandMenu(m, where, pageRegister, &problems))
            for (const QString& p : problems) {
                // The problems come as "field: problem" in one string. They are taken apart at the
                // first ": " because fail() puts the two together again itself.
                const int colon = p.indexOf(QStringLiteral(": "));
                r.fail(p.left(colon), p.mid(colon + 2));
            }
    } else if (context.laidOut) {
        // Menus without a layout reach neither branch; their buttons keep the positions the user
        // gave, which readButton has checked against the page.
        layOut(r, field(where, "layout"), given, m);
    }
}

// A tsMuxeR track line: codec, then one or more file names joined by "+",
// then the options. Relative file names are made absolute and checked.
void readSubtitleLine(Reader& r, const QString& line, const QString& where, SubtitleSpec* out) {
    // The line goes into the muxer's meta file as it is: a break would start
    // another track line there.
    if (line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r'))) {
        r.fail(where, QStringLiteral("a tsMuxeR track line holds no line break"));
        return;
    }
    // The codec is what stands before the first comma. A line without a comma, or one that starts
    // with it, has no codec and is refused.
    const int comma = line.indexOf(QLatin1Char(','));
    const QString codec = comma < 0 ? QString() : line.left(comma).trimmed();
    if (codec.isEmpty()) {
        r.fail(where, QStringLiteral("expected a tsMuxeR track line: CODEC, \"file\", options"));
        return;
    }
    // From here on pos moves through the line as the names are read. For S_HDMV/PGS, a.sup+b.sup,
    // lang=eng it passes "a.sup", the plus sign and "b.sup", and stops at the comma before lang.
    int pos = comma + 1;
    auto skipBlanks = [&] {
        while (pos < line.size() && line.at(pos).isSpace())
            ++pos;
    };
    QStringList files;
    for (;;) {
        skipBlanks();
        QString name;
        // In quotes a name may hold commas and plus signs, and only the closing quote ends it.
        if (pos < line.size() && line.at(pos) == QLatin1Char('"')) {
            const int close = line.indexOf(QLatin1Char('"'), pos + 1);
            if (close < 0) {
                r.fail(where, QStringLiteral("file name has no closing quote"));
                return;
            }
            name = line.mid(pos + 1, close - pos - 1);
            pos = close + 1;
        } else {
            const int start = pos;
            // Without quotes a comma or a plus sign ends the name, so a file name containing one
            // of them has to be quoted. Blanks around the name are dropped, those inside it stay.
            while (pos < line.size() && line.at(pos) != QLatin1Char(',') &&
                   line.at(pos) != QLatin1Char('+'))
                ++pos;
            name = line.mid(start, pos - start).trimmed();
        }
        QString path;
        // An empty name, as after a trailing plus sign, is caught by inputFile. Names read before
        // a failure stay in *out, but readTitle drops the whole entry if there was an error.
        if (!r.inputFile(name, where, &path) || !r.metaFileName(path, where))
            return;
        out->files << path;
        files << QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"');
        skipBlanks();
        if (pos < line.size() && line.at(pos) == QLatin1Char('+')) {
            ++pos;
            continue;
        }
        break;
    }
    // What follows the names is either nothing or the options with their leading comma. Other text
    // points to a missing comma, and passing it on would change the meaning of the line.
    const QString rest = line.mid(pos);
    if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(','))) {
        r.fail(where, QStringLiteral("unexpected text after the file name: %1").arg(rest));
        return;
    }
    // The line is put together again with each name absolute and in quotes, whatever way it was
    // written; the options are kept as they were.
    out->line = codec + QStringLiteral(", ") + files.join(QLatin1Char('+')) + rest;
}

// A three-letter ISO 639-2 code in small letters.
void readLang(Reader& r, const QJsonObject& o, const QString& where, QString* out) {
    // An absent field leaves *out as it was. Tracks then count as "und" where applyPopups lists
    // the subtitle languages.
    if (!o.contains(QLatin1String("lang")))
        return;
    QString lang;
    const QString langField = field(where, "lang");
    if (!r.string(o.value(QLatin1String("lang")), langField, &lang))
        return;
    // Checks the form only, not whether the code exists: "xxx" passes, while "EN", "en" and "ENG"
    // do not. The comparison is limited to a to z, so accented letters are refused as well.
    bool letters = lang.size() == 3;
    for (const QChar c : lang)
        letters = letters && c >= QLatin1Char('a') && c <= QLatin1Char('z');
    if (letters)
        *out = lang;
    else
        r.fail(langField, QStringLiteral("expected a three-letter ISO 639-2 code in small "
                                         "letters such as \"eng\", got \"%1\"")
                              .arg(lang));
}

// "source": N or "file": exactly one of them.
bool readTrackOrigin(Reader& r, const QJsonObject& o, const QString& where, const char* what,
                     int* source, QString* file) {
    const bool hasSource = o.contains(QLatin1String("source"));
    const bool hasFile = o.contains(QLatin1String("file"));
    // The flags are equal when both fields are there or both are missing; which of the two it was
    // decides the message.
    if (hasSource == hasFile) {
        r.fail(where, hasSource ? QStringLiteral("give either source or file, not both")
                                : QStringLiteral("missing source (a track of the video, from 0) "
                                                 "or file (%1)")
                                      .arg(QLatin1String(what)));
        return false;
    }
    if (hasSource)
        return r.integer(o.value(QLatin1String("source")), field(where, "source"), 0, 254, source);
    const QString fileField = field(where, "file");
    // The file has to exist and its name has to be usable in a quoted track line.
    return r.inputFile(o.value(QLatin1String("file")), fileField, file) &&
           r.metaFileName(*file, fileField);
}

// A style of drawn subtitles: every field checked, colours as numbers.
void readSubtitleStyle(Reader& r, const QJsonValue& v, const QString& where, QJsonObject* out) {
    // Copies the checked fields into *out in one normal form: absolute font path, colours with
    // alpha, whole numbers. Faulty fields are reported and left out. Used for the project's
    // "subtitleStyle" and for the "style" of a single track.
    QJsonObject o;
    if (!r.object(v, where, &o))
        return;
    r.onlyKnown(o, where,
                {"font", "fontFile", "size", "color", "bold", "italic", "outline", "outlineColor",
                 "shadow", "box", "boxColor", "bottomMargin", "alignment"});
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QString key = it.key();
        const QString f = where + QLatin1Char('.') + key;
        if (key.startsWith(QLatin1Char('_')))
            continue;
        if (key == QLatin1String("font")) {
            QString font;
            // A blank name is the only error left for the second branch, since r.string has
            // already reported a value that is no string.
            if (r.string(*it, f, &font) && !font.trimmed().isEmpty())
                out->insert(key, font);
            else if (it->isString())
                r.fail(f, QStringLiteral("expected a font family name"));
        } else if (key == QLatin1String("fontFile")) {
            QString path;
            if (r.inputFile(*it, f, &path))
                out->insert(key, path);
        } else if (key.endsWith(QLatin1String("olor"))) {
            qint64 colour = 0;
            // 24 bits are a colour without transparency.
            if (r.integer(*it, f, 0, 0xFFFFFFFFll, &colour))
                out->insert(key, double(colour <= 0xFFFFFF ? colour | 0xFF000000ll : colour));
        } else if (key == QLatin1String("bold") || key == QLatin1String("italic") ||
                   key == QLatin1String("box")) {
            bool on = false;
            if (r.boolean(*it, f, &on))
                out->insert(key, on);
        } else if (key == QLatin1String("alignment")) {
            QString a;
            if (r.string(*it, f, &a)) {
                if (a == QLatin1String("left") || a == QLatin1String("center") ||
                    a == QLatin1String("right"))
                    out->insert(key, a);
                else
                    r.fail(f, QStringLiteral("expected \"left\", \"center\" or \"right\", "
                                             "got \"%1\"")
                                  .arg(a));
            }
        } else {
            int n = 0;
            // What remains are the numbers. "size" runs from 8 to 300, "bottomMargin" from 0 to
            // the last line of the page, and "outline" and "shadow" from 0 to 20.
            const int most = key == QLatin1String("size")           ? 300
                             : key == QLatin1String("bottomMargin") ? BD_MENU_PAGE_HEIGHT - 1
                                                                    : 20;
            if (r.integer(*it, f, key == QLatin1String("size") ? 8 : 0, most, &n))
                out->insert(key, n);
        }
    }
}

// {"file": "film.srt", "lang": "eng", "font": "DejaVu Sans", "size": 56, ...} or
// {"source": 1, "lang": "fra", "forced": true}: a track the library carries.
// Text subtitles are drawn with the style; PGS pictures (.sup) are shown as
// they are, and take no style.
void readSubtitleEntry(Reader& r, const QJsonObject& o, const QString& where, SubtitleSpec* out) {
    // The fields that make sense only for text. "bottomOffset" is not among them, as it also
    // applies to pictures.
    static const char* const textOnly[] = {"font",      "size",   "color", "bold",   "italic",
                                           "underline", "border", "style", "charset"};
    r.onlyKnown(o, where,
                {"file", "source", "lang", "default", "forced", "charset", "style", "font", "size",
                 "color", "bold", "italic", "underline", "border", "bottomOffset"});
    QString path;
    // Fills either out->source or path. An empty path below therefore means a track of the title's
    // video.
    if (!readTrackOrigin(r, o, where, "an .srt, .ass, .ssa, .vtt or .sup file", &out->source,
                         &path))
        return;
    const QString fileField = field(where, "file");
    if (!path.isEmpty()) {
        const QString suffix = QFileInfo(path).suffix().toLower();
        // The suffix decides the kind of file. For pictures every text field present is reported
        // by itself.
        if (suffix == QLatin1String("sup")) {
            out->text = false;
            for (const char* key : textOnly) {
                if (o.contains(QLatin1String(key)))
                    r.fail(field(where, key),
                           QStringLiteral("only text subtitles take a style or a charset; PGS "
                                          "pictures (.sup) are shown as they are"));
            }
        } else if (isTextSubtitleFile(QFile::encodeName(path).toStdString())) {
            out->text = true;
            // The default distance from the bottom for text files. It is set here, before
            // "bottomOffset" and "style" are read, so that either can replace it.
            out->bottomOffset = 24;
        } else {
            r.fail(fileField, QStringLiteral("subtitle files are .srt, .ass, .ssa, .vtt (text) or "
                                             ".sup (PGS pictures), not .%1")
                                  .arg(suffix));
            return;
        }
        out->files << path;
    } else if (o.contains(QLatin1String("charset"))) {
        r.fail(field(where, "charset"),
               QStringLiteral("only text files take a charset (a track of the video has its own)"));
    }

    readLang(r, o, where, &out->lang);
    if (o.contains(QLatin1String("default")))
        r.boolean(o.value(QLatin1String("default")), field(where, "default"), &out->isDefault);
    if (o.contains(QLatin1String("forced")))
        r.boolean(o.value(QLatin1String("forced")), field(where, "forced"), &out->forced);
    if (o.contains(QLatin1String("charset")) &&
        r.string(o.value(QLatin1String("charset")), field(where, "charset"), &out->charset) &&
        out->charset.trimmed().isEmpty())
        r.fail(field(where, "charset"), QStringLiteral("empty (leave it out to detect it)"));
    if (o.contains(QLatin1String("font"))) {
        const QString fontField = field(where, "font");
        // A double quote is refused because entryLine writes the font name between double quotes.
        if (r.string(o.value(QLatin1String("font")), fontField, &out->font) &&
            (out->font.trimmed().isEmpty() || out->font.contains(QLatin1Char('"'))))
            r.fail(fontField, QStringLiteral("expected a font name without double quotes"));
        else
            out->style.insert(QStringLiteral("font"), out->font);
    }
    // The older single fields go both into their members and into out->style. "size" keeps its
    // name there, while "border" is called "outline" and "bottomOffset" is called "bottomMargin".
    if (o.contains(QLatin1String("size")) &&
        r.integer(o.value(QLatin1String("size")), field(where, "size"), 8, 300, &out->size))
        out->style.insert(QStringLiteral("size"), out->size);
    if (o.contains(QLatin1String("color"))) {
        qint64 color = 0;
        if (r.integer(o.value(QLatin1String("color")), field(where, "color"), 0, 0xFFFFFFFFll,
                      &color)) {
            // 24 bits are a colour without transparency, as tsMuxeR reads them.
            out->color = static_cast<quint32>(color <= 0xFFFFFF ? color | 0xFF000000ll : color);
            out->style.insert(QStringLiteral("color"), double(out->color));
        }
    }
    struct Flag {
        const char* key;
        bool* value;
    } flags[] = {{"bold", &out->bold}, {"italic", &out->italic}, {"underline", &out->underline}};
    for (const Flag& f : flags) {
        // Drawn text is never underlined; the flag stays for the tsMuxeR line.
        if (o.contains(QLatin1String(f.key)) &&
            r.boolean(o.value(QLatin1String(f.key)), field(where, f.key), f.value) &&
            std::strcmp(f.key, "underline") != 0)
            out->style.insert(QLatin1String(f.key), *f.value);
    }
    if (o.contains(QLatin1String("border")) &&
        r.integer(o.value(QLatin1String("border")), field(where, "border"), 0, 20, &out->border))
        out->style.insert(QStringLiteral("outline"), out->border);
    if (o.contains(QLatin1String("bottomOffset")) &&
        r.integer(o.value(QLatin1String("bottomOffset")), field(where, "bottomOffset"), 0,
                  BD_MENU_PAGE_HEIGHT - 1, &out->bottomOffset))
        out->style.insert(QStringLiteral("bottomMargin"), out->bottomOffset);
    // The style object has the last word over the older fields.
    if (o.contains(QLatin1String("style"))) {
        QJsonObject style;
        readSubtitleStyle(r, o.value(QLatin1String("style")), field(where, "style"), &style);
        // Fields with the same name are replaced: "size": 40 next to "style": {"size": 56} results
        // in 56. Fields the style does not name keep what the older ones set.
        for (auto it = style.begin(); it != style.end(); ++it)
            out->style.insert(it.key(), it.value());
    }
    // Pictures keep their place (a tsMuxeR line still moves them).
    if (!out->text) {
        out->style = QJsonObject();
        return;
    }
    // The entry's tsMuxeR line (subtitleTrackLine) follows the style.
    const QJsonObject& st = out->style;
    out->font = st.value(QLatin1String("font")).toString(out->font);
    out->size = st.value(QLatin1String("size")).toInt(out->size);
    // Read as a double and not with toInt: an opaque colour such as 0xFFFFFFFF is larger than the
    // largest int, and toInt would return its default.
    if (st.contains(QLatin1String("color")))
        out->color = static_cast<quint32>(qint64(st.value(QLatin1String("color")).toDouble()));
    out->bold = st.value(QLatin1String("bold")).toBool(out->bold);
    out->italic = st.value(QLatin1String("italic")).toBool(out->italic);
    out->border = st.value(QLatin1String("outline")).toInt(out->border);
    out->bottomOffset = st.value(QLatin1String("bottomMargin")).toInt(out->bottomOffset);
}

// {"source": 1, "lang": "deu", "default": true} or {"file": "deu.m4a", "offsetMs": 120}.
void readAudioEntry(Reader& r, const QJsonValue& v, const QString& where, AudioSpec* out) {
    QJsonObject o;
    if (!r.object(v, where, &o))
        return;
    r.onlyKnown(o, where, {"source", "file", "lang", "default", "offsetMs"});
    if (!readTrackOrigin(r, o, where, "an audio file", &out->source, &out->file))
        return;
    readLang(r, o, where, &out->lang);
    if (o.contains(QLatin1String("default")))
        r.boolean(o.value(QLatin1String("default")), field(where, "default"), &out->isDefault);
    if (o.contains(QLatin1String("offsetMs"))) {
        // The offset may be negative and is limited to ten minutes either way. For a track of the
        // video it is refused, so that nobody believes it has an effect.
        if (out->file.isEmpty())
            r.fail(field(where, "offsetMs"),
                   QStringLiteral("only an audio file takes an offset (a track of the video "
                                  "keeps its place)"));
        else
            r.integer(o.value(QLatin1String("offsetMs")), field(where, "offsetMs"), -600000, 600000,
                      &out->offsetMs);
    }
}

// The frame rate tsMuxeR needs to time drawn subtitles; MediaInfo's texts are decimal.
QString subtitleFps(const Picture& picture) {
    // An unknown frame rate falls back to the text for 24000/1001.
    return picture.fps.isEmpty() ? QLatin1String(bd_frame_rate(BD_VIDEO_RATE_24000_1001)->text)
                                 : fpsTextToFpsStr(picture.fps);
}

// Builds a tsMuxeR track line from an object entry. subtitleTrackLine calls it only if the entry
// has no line of its own.
QString entryLine(const SubtitleSpec& sub, const Picture& picture) {
    const QString file =
        QLatin1Char('"') + QDir::toNativeSeparators(sub.files.value(0)) + QLatin1Char('"');
    QString line;
    if (sub.text) {
        // The colour is written with eight hexadecimal digits, alpha first and padded with zeros,
        // so 0x80FF0000 becomes "0x80ff0000".
        line = QStringLiteral("S_TEXT/UTF8, %1,font-name=\"%2\",font-size=%3,font-color=0x%4")
                   .arg(file, sub.font)
                   .arg(sub.size)
                   .arg(sub.color, 8, 16, QLatin1Char('0'));
        if (sub.bold)
            line += QStringLiteral(",font-bold");
        if (sub.italic)
            line += QStringLiteral(",font-italic");
        if (sub.underline)
            line += QStringLiteral(",font-underline");
        line += QStringLiteral(",bottom-offset=%1,font-border=%2")
                    .arg(sub.bottomOffset)
                    .arg(sub.border);
        line += QStringLiteral(",video-width=,video-height=");
    } else {
        // Pictures keep the size and place they were made for.
        line = QStringLiteral("S_HDMV/PGS, %1").arg(file);
        // A negative offset means that none was given, and the option is then left out.
        if (sub.bottomOffset >= 0)
            line += QStringLiteral(",bottom-offset=%1").arg(sub.bottomOffset);
    }
    line += QStringLiteral(",fps=%1").arg(subtitleFps(picture));
    if (!sub.lang.isEmpty())
        line += QStringLiteral(",lang=") + sub.lang;
    return line;
}

// Changes only the settings that are present; the others keep the defaults of PrepareSpec. Each
// setting is checked by itself, so one mistake does not hide the next.
void readPrepare(Reader& r, const QJsonValue& v, PrepareSpec* p) {
    const QString where = QStringLiteral("prepare");
    QJsonObject o;
    if (!r.object(v, where, &o))
        return;
    r.onlyKnown(o, where, {"crf", "bitrate", "preset", "keepLongGop", "audio"});
    // The range is that of x264's constant rate factor for 8-bit video, where lower values mean
    // better quality.
    if (o.contains(QLatin1String("crf")))
        r.integer(o.value(QLatin1String("crf")), field(where, "crf"), 0, 51, &p->crf);
    if (o.contains(QLatin1String("bitrate")))
        r.integer(o.value(QLatin1String("bitrate")), field(where, "bitrate"), 500, 35000,
                  &p->bitrateKbps);
    if (o.contains(QLatin1String("preset"))) {
        static const char* const presets[] = {"ultrafast", "superfast", "veryfast",
                                              "faster",    "fast",      "medium",
                                              "slow",      "slower",    "veryslow"};
        QString name;
        if (r.string(o.value(QLatin1String("preset")), field(where, "preset"), &name)) {
            // The names are compared exactly and in lower case. The list in the message has to
            // follow the array above it.
            bool known = false;
            for (const char* k : presets)
                known = known || name == QLatin1String(k);
            if (known)
                p->preset = name;
            else
                r.fail(field(where, "preset"),
                       QStringLiteral("unknown x264 preset \"%1\" (ultrafast, superfast, "
                                      "veryfast, faster, fast, medium, slow, slower, veryslow)")
                           .arg(name));
        }
    }
    if (o.contains(QLatin1String("keepLongGop")))
        r.boolean(o.value(QLatin1String("keepLongGop")), field(where, "keepLongGop"),
                  &p->keepLongGop);
    if (o.contains(QLatin1String("audio"))) {
        QString name;
        if (r.string(o.value(QLatin1String("audio")), field(where, "audio"), &name)) {
            // The outer condition settles that the name is valid; the assignment then needs only
            // one comparison.
            if (name == QLatin1String("lpcm") || name == QLatin1String("ac3"))
                p->lpcm = name == QLatin1String("lpcm");
            else
                r.fail(field(where, "audio"),
                       QStringLiteral("expected \"ac3\" or \"lpcm\", got \"%1\"").arg(name));
        }
    }
}

// "chapters": a list of times, or "source" for the chapters the title's file
// carries; "chapterEvery": a chapter every so many seconds. Times count from
// the title's start and are checked against its length.
void readChapters(Reader& r, const QJsonObject& o, const QString& where, TitleSpec* t) {
    // Called by readTitle only after the video has been found, because the times are taken from
    // that file. t->chapters is set on the last line, so an error leaves the list as it was.
    const bool listed = o.contains(QLatin1String("chapters"));
    const bool every = o.contains(QLatin1String("chapterEvery"));
    if (!listed && !every)
        return;
    const QString cField = field(where, listed ? "chapters" : "chapterEvery");
    if (listed && every) {
        r.fail(cField, QStringLiteral("give either chapters or chapterEvery, not both"));
        return;
    }
    // Gives the length, the chapters and the container of the file. The length is negative if it
    // could not be read.
    const SourceTimes source = readSourceTimes(t->video);
    QVector<qint64> chapters;
    const QJsonValue value = o.value(QLatin1String(listed ? "chapters" : "chapterEvery"));
    if (every) {
        double seconds = 0;
        // seconds is assigned inside the condition, once it is clear that the value is a number.
        // The limit of 86400 is one day.
        if (!value.isDouble() || !((seconds = value.toDouble()) >= 1) || seconds > 86400) {
            r.fail(cField, QStringLiteral("expected a number of seconds from 1 to 86400"));
            return;
        }
        // Without a length the loop below would have no end to work towards. A list of times can
        // do without it and is still read.
        if (source.durationMs < 0) {
            r.fail(cField, QStringLiteral("the length of %1 cannot be read").arg(t->video));
            return;
        }
        // Times are kept in whole milliseconds: 2.5 seconds gives a step of 2500. As the input is
        // at least 1, the step cannot be 0 and the loop ends.
        const qint64 step = qint64(std::llround(seconds * 1000));
        // No chapter in the last second: it would hardly show.
        for (qint64 at = 0; at == 0 || at + 1000 <= source.durationMs; at += step)
            chapters << at;
    } else if (value.isString() && value.toString() == QLatin1String("source")) {
        // An empty result is an error, since the user asked for chapters that are not there. For
        // M2TS the message adds that the format holds none.
        if (source.chapters.isEmpty()) {
            r.fail(cField, QStringLiteral("%1 carries no chapters%2; list the times or use "
                                          "chapterEvery")
                               .arg(t->video, source.container == QLatin1String("mpegts")
                                                  ? QStringLiteral(" (M2TS files have none)")
                                                  : QString()));
            return;
        }
        chapters = source.chapters;
    } else {
        QJsonArray times;
        if (!r.array(value, cField, &times))
            return;
        for (int i = 0; i < times.size(); ++i) {
            qint64 ms = 0;
            QString problem;
            // The first unreadable time ends the reading, as the check of the whole list needs
            // every entry in its place.
            if (!parseChapterTime(times.at(i), &ms, &problem)) {
                r.fail(element(cField, i), problem);
                return;
            }
            chapters << ms;
        }
    }
    QString problem;
    // Returns the index of the first faulty time, or a negative number if the list is in order. It
    // runs for all three sources of times.
    const int at = chapterListFault(chapters, source.durationMs, &problem);
    if (at >= 0) {
        // Only a list written by the user has an entry to point at. For times from the file or
        // from "chapterEvery" the whole field is named instead.
        r.fail(listed && value.isArray() && at < chapters.size() ? element(cField, at) : cField,
               problem);
        return;
    }
    t->chapters = chapters;
}

// "after": "menu" (back to the menu), "next" (the next title) or "stop".
void readTitleAfter(Reader& r, const QJsonValue& v, const QString& where, int* after) {
    // An unknown word is reported and *after keeps its default.
    QString value;
    if (!r.string(v, where, &value))
        return;
    if (value == QLatin1String("menu"))
        *after = BD_TITLE_AFTER_MENU;
    else if (value == QLatin1String("next"))
        *after = BD_TITLE_AFTER_NEXT;
    else if (value == QLatin1String("stop"))
        *after = BD_TITLE_AFTER_STOP;
    else
        r.fail(where, QStringLiteral("expected \"menu\" (back to the menu), \"next\" (the "
                                     "next title) or \"stop\", got \"%1\"")
                          .arg(value));
}

// Reads one title. Tracks with errors are left out of the lists, while the title itself stays in
// place, so that the indexes used by menus and messages do not shift.
void readTitle(Reader& r, const QJsonValue& v, const QString& where, TitleSpec* t) {
    QJsonObject o;
    if (!r.object(v, where, &o))
        return;
    r.onlyKnown(o, where,
                {"video", "audio", "subtitles", "chapters", "chapterEvery", "after", "popup"});
    if (o.contains(QLatin1String("popup"))) {
        const QString pField = field(where, "popup");
        // boolean() stores the value before it is tested. true is refused because the pop-up is
        // the normal case, and the field exists only to opt out.
        if (r.boolean(o.value(QLatin1String("popup")), pField, &t->popup) && t->popup)
            r.fail(pField, QStringLiteral("only false is taken: it leaves the project's pop-up "
                                          "out of this title"));
    }
    if (o.contains(QLatin1String("after")))
        readTitleAfter(r, o.value(QLatin1String("after")), field(where, "after"), &t->after);
    if (!o.contains(QLatin1String("video")))
        r.fail(field(where, "video"), QStringLiteral("missing (the title's video file)"));
    else if (r.inputFile(o.value(QLatin1String("video")), field(where, "video"), &t->video))
        readChapters(r, o, where, t);

    if (o.contains(QLatin1String("audio"))) {
        const QString aField = field(where, "audio");
        QJsonArray entries;
        if (r.array(o.value(QLatin1String("audio")), aField, &entries)) {
            // Set for an empty list too. That makes "audio": [] different from leaving the field
            // out.
            t->audioListed = true;
            if (entries.size() > BD_MAX_CHOSEN_TRACKS)
                r.fail(aField, QStringLiteral("%1 audio tracks; a title carries at most %2")
                                   .arg(entries.size())
                                   .arg(BD_MAX_CHOSEN_TRACKS));
            else
                for (int i = 0; i < entries.size(); ++i) {
                    AudioSpec a;
                    // Each entry is measured by its own count, so one bad track does not drag the
                    // good ones with it.
                    const int before = r.errorCount();
                    readAudioEntry(r, entries.at(i), element(aField, i), &a);
                    if (r.errorCount() == before)
                        t->audio.append(a);
                }
        }
    }

    if (o.contains(QLatin1String("subtitles"))) {
        const QString sField = field(where, "subtitles");
        QJsonArray entries;
        if (!r.array(o.value(QLatin1String("subtitles")), sField, &entries))
            return;
        if (entries.size() > BD_MAX_CHOSEN_TRACKS) {
            r.fail(sField, QStringLiteral("%1 subtitle tracks; a title carries at most %2")
                               .arg(entries.size())
                               .arg(BD_MAX_CHOSEN_TRACKS));
            return;
        }
        for (int i = 0; i < entries.size(); ++i) {
            const QJsonValue entry = entries.at(i);
            const QString eField = element(sField, i);
            SubtitleSpec sub;
            const int before = r.errorCount();
            // The two forms go different ways later: objects become tracks the library carries
            // itself, strings are handed to tsMuxeR as lines.
            if (entry.isObject()) {
                readSubtitleEntry(r, entry.toObject(), eField, &sub);
            } else if (entry.isString()) {
                readSubtitleLine(r, entry.toString(), eField, &sub);
            } else {
                r.fail(eField, QStringLiteral("expected a tsMuxeR track line or an object with "
                                              "\"source\" or \"file\", got %1")
                                   .arg(typeName(entry)));
                continue;
            }
            if (r.errorCount() == before)
                t->subtitles.append(sub);
        }
    }
}

// The cast keeps the low 16 bits, so callers must pass values that fit. The readers above limit
// select values, positions and neighbours to that range.
void put16(unsigned char* header, BD_BUTTON_FIELD_E field, unsigned value) {
    bdSetButtonWord(header, field, static_cast<quint16>(value));
}

// Canonical where the file exists, so links and ".." cannot hide it.
QString realPath(const QString& path) {
    // The canonical path is empty when nothing exists there yet, as with an output folder still to
    // be made. The cleaned absolute path serves then.
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// The label of a disc image: what a UDF volume label holds, 126 characters
// up to U+00FF or 63 when one lies beyond.
// "bd" (a Blu-ray disc) or "uhd" (an Ultra HD Blu-ray disc).
void readDiscKind(Reader& r, const QJsonValue& v, bool* ultraHd) {
    // Both names set the flag explicitly; an unknown one is reported and leaves it alone.
    const QString where = QStringLiteral("disc");
    QString kind;
    if (!r.string(v, where, &kind))
        return;
    if (kind == QLatin1String("uhd"))
        *ultraHd = true;
    else if (kind == QLatin1String("bd"))
        *ultraHd = false;
    else
        r.fail(where, QStringLiteral("unknown disc \"%1\" (bd, uhd)").arg(kind));
}

void readVolumeLabel(Reader& r, const QJsonValue& v, QString* label) {
    const QString where = QStringLiteral("volumeLabel");
    // The label is written to the project before its content is checked, so it is there even after
    // an error.
    if (!r.string(v, where, label))
        return;
    bool wide = false;
    for (const QChar c : std::as_const(*label)) {
        // Each character has to fit into a single 16-bit unit, which rules out surrogate pairs,
        // and a null character would end the text.
        if (c.isSurrogate() || c.isNull()) {
            r.fail(where, QStringLiteral("holds a character a disc label cannot hold"));
            return;
        }
        // A single character beyond U+00FF puts the whole label into the wide form. A label of 100
        // Latin letters passes, but if one of them is U+0141 the limit drops to 63 and it fails.
        wide = wide || c.unicode() > 0xFF;
    }
    const int most = wide ? 63 : 126;
    if (label->trimmed().isEmpty())
        r.fail(where, QStringLiteral("empty"));
    else if (label->size() > most)
        r.fail(where, QStringLiteral("%1 characters; a disc label holds at most %2")
                          .arg(label->size())
                          .arg(most));
}

// A medium or a size that the converted titles fill.
void readFit(Reader& r, const QJsonValue& v, QString* fit) {
    // The text is parsed only to check it. The parsed target is dropped and the project keeps the
    // text as written.
    const QString where = QStringLiteral("fit");
    if (!r.string(v, where, fit))
        return;
    DiscFitTarget target;
    QString error;
    if (!parseDiscFitTarget(*fit, &target, &error))
        r.fail(where, error);
}

// Button b of a pop-up's JSON with its neighbours moved by `shift`, for the
// buttons put in front of it.
QJsonValue shiftedButton(const QJsonValue& button, int shift) {
    // The chapter buttons take the first places, so the given ones move back: with 5 chapters,
    // "down": 1 has to become 6 to mean the same button. Sides that are null stay null.
    QJsonObject o = button.toObject();
    QJsonObject n = o.value(QLatin1String("neighbours")).toObject();
    for (auto it = n.begin(); it != n.end(); ++it)
        if (it.value().isDouble())
            it.value() = it.value().toInt() + shift;
    // Written back only if there were any, so that a button without neighbours does not gain an
    // empty object.
    if (!n.isEmpty())
        o[QStringLiteral("neighbours")] = n;
    return o;
}

// The "popup" section: its menu as given, then per title the pop-up it
// carries (with "chaptersOf": "current" one button per chapter of the title in
// front of the given ones).
void readPopup(Reader& r, const QJsonValue& v, DiscShape disc, bool opacityFromImages,
               Project* project) {
    const QString where = QStringLiteral("popup");
    QJsonObject o;
    // disc was passed by value, so setting its popup flag below does not affect the caller. The
    // function needs project->titles to be complete, with chapters.
    if (!r.object(v, where, &o))
        return;
    PopupSpec& popup = project->popup;
    popup.present = true;
    disc.popup = true;
    const int before = r.errorCount();
    if (disc.menus == 0)
        r.fail(where, QStringLiteral("a pop-up needs a disc with menus (there each title plays "
                                     "a playlist of its own, which carries the pop-up)"));
    if (o.contains(QLatin1String("chaptersOf"))) {
        const QJsonValue c = o.value(QLatin1String("chaptersOf"));
        // In a normal menu this field is a number. Here anything but "current" is refused, and a
        // value that is no string compares as empty text.
        if (c.toString() != QLatin1String("current"))
            r.fail(field(where, "chaptersOf"),
                   QStringLiteral("only \"current\" is taken: the chapters of the title the "
                                  "pop-up shows over"));
        else if (!o.contains(QLatin1String("layout")))
            r.fail(field(where, "layout"),
                   QStringLiteral("missing: the chapters' buttons are placed by the layout"));
        else if (o.contains(QLatin1String("pages")))
            r.fail(field(where, "pages"),
                   QStringLiteral("not with chaptersOf, whose buttons come before the given "
                                  "\"buttons\" (a layout spreads them over pages)"));
        popup.chaptersOfCurrent = true;
    }
    if (o.contains(QLatin1String("timeout"))) {
        const QJsonValue t = o.value(QLatin1String("timeout"));
        // 0 stands for a pop-up that stays until it is closed. The upper limit of 180 seconds is
        // 16200000 ticks of 90 kHz, which fits into the 24 bits of the time-out.
        if (!t.isDouble() || t.toDouble() < 0 || t.toDouble() > 180)
            r.fail(field(where, "timeout"),
                   QStringLiteral("expected a number of seconds from 0 (never) to 180"));
        else
            popup.timeout = t.toDouble();
    }
    // readMenu knows both fields with other meanings, so they are taken out of the copy it gets.
    // They have been dealt with above.
    QJsonObject given = o;
    given.remove(QLatin1String("chaptersOf"));
    given.remove(QLatin1String("timeout"));
    // Chapter buttons alone need no given ones.
    const bool noneGiven = given.value(QLatin1String("buttons")).toArray().isEmpty();
    // The menu is read once as given, to report its errors a single time and not again for each
    // title. If chapters are the only buttons, readMenu would complain about the missing ones, so
    // just the field names are checked here.
    if (!popup.chaptersOfCurrent || !noneGiven)
        readMenu(r, given, where, disc, opacityFromImages, &popup.menu);
    else
        r.onlyKnown(o, where,
                    {"buttons", "opacity", "layout", "style", "defaultButton", "chaptersOf",
                     "timeout", "heading", "pages"});
    if (r.errorCount() != before)
        return;

    // Chapters the buttons name must be in every title that carries the pop-up.
    const QString bField = field(where, "buttons");
    // Here the chapter check that readNamedCommand left open is made up for. The same buttons show
    // over several titles, so chapter 6 may exist in one and be missing in the next, and each such
    // title gets a message.
    for (int j = 0; j < project->titles.size(); ++j) {
        if (!project->titles[j].popup)
            continue;
        const int marks = chapterMarks(project->titles[j].chapters);
        // The button indexes are those of the pop-up as written, before any chapter buttons are
        // put in front.
        for (int b = 0; b < popup.menu.buttons.size(); ++b) {
            const QVector<ButtonCommand>& list = popup.menu.buttons[b].commandList;
            for (int k = 0; k < list.size(); ++k)
                if (list[k].name == QLatin1String("playChapter") && list[k].args.size() == 2 &&
                    list[k].args[0] == kPopupCurrentTitle && int(list[k].args[1]) >= marks)
                    r.fail(field(element(field(element(bField, b), "commands"), k), "chapter"),
                           QStringLiteral("title %1, which the pop-up shows over, has %2 "
                                          "chapter%3 (0 to %4), not %5")
                               .arg(j)
                               .arg(marks)
                               .arg(marks == 1 ? "" : "s")
                               .arg(marks - 1)
                               .arg(list[k].args[1]));
        }
    }
    if (r.errorCount() != before)
        return;

    // Parallel to project->titles. Titles that opted out keep an empty entry, so the index stays
    // the title's number.
    popup.titles.resize(project->titles.size());
    for (int j = 0; j < project->titles.size(); ++j) {
        if (!project->titles[j].popup)
            continue;
        const int marks = chapterMarks(project->titles[j].chapters);
        // A title with one mark has nothing to choose from and takes the menu as given, without
        // chapter buttons.
        if (!popup.chaptersOfCurrent || marks < 2) {
            popup.titles[j] = popup.menu;
            continue;
        }
        QJsonArray buttons;
        // Labels count from 1 and commands from 0: "Chapter 1" plays chapter 0. The command names
        // no title, which in a pop-up means the one that is playing.
        for (int c = 1; c <= marks; ++c)
            buttons.append(QJsonObject{
                {QStringLiteral("label"), QStringLiteral("Chapter %1").arg(c)},
                {QStringLiteral("commands"),
                 QJsonArray{QJsonObject{{QStringLiteral("cmd"), QStringLiteral("playChapter")},
                                        {QStringLiteral("chapter"), c - 1}}}}});
        for (const QJsonValue& b : given.value(QLatin1String("buttons")).toArray())
            buttons.append(shiftedButton(b, marks));
        QJsonObject own = given;
        own[QStringLiteral("buttons")] = buttons;
        // The default button shifts like the neighbours: with 5 chapters, button 1 as written
        // becomes button 6. Without the field the menu's default stays and is not moved.
        if (own.contains(QLatin1String("defaultButton")))
            own[QStringLiteral("defaultButton")] =
                own.value(QLatin1String("defaultButton")).toInt() + marks;
        QStringList problems;
        // A separate Reader with its own list, so that the messages can be given the title they
        // belong to. They may concern buttons the user did not write, such as chapter pictures
        // that do not fit.
        Reader titleReader(r.baseDir(), &problems);
        readMenu(titleReader, own, where, disc, opacityFromImages, &popup.titles[j]);
        for (const QString& problem : std::as_const(problems))
            r.fail(QStringLiteral("titles[%1]: its pop-up").arg(j), problem);
    }
}

} // namespace

// Starts from an empty Project and fills it section by section. Errors are added to the caller's
// list and do not stop the reading, except where the text is no valid JSON or no object. On false
// the project is partly filled and should not be used to build.
bool parseProject(const QByteArray& json, const QString& baseDir, Project* project,
                  QStringList* errors) {
    *project = Project();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // Line and column of the offset, counted from 1.
        const QByteArray head = json.left(parseError.offset);
        const int line = head.count('\n') + 1;
        const int column = parseError.offset - (head.lastIndexOf('\n') + 1) + 1;
        errors->append(QStringLiteral("line %1, column %2: %3")
                           .arg(line)
                           .arg(column)
                           .arg(parseError.errorString()));
        return false;
    }
    Reader r(baseDir, errors);
    // The list may hold errors from before this call, so the result is decided by whether it has
    // grown.
    const int before = r.errorCount();
    if (!doc.isObject()) {
        r.fail(QStringLiteral("(top level)"), QStringLiteral("expected an object"));
        return false;
    }
    QJsonObject root = doc.object();
    // Editors find the project's schema through "$schema"; the build has no use for it.
    root.remove(QLatin1String("$schema"));
    r.onlyKnown(root, QString(),
                {"titles", "menus", "opacity", "volumeLabel", "prepare", "subtitleStyle",
                 "firstPlay", "fit", "popup", "disc"});
    if (root.contains(QLatin1String("subtitleStyle")))
        readSubtitleStyle(r, root.value(QLatin1String("subtitleStyle")),
                          QStringLiteral("subtitleStyle"), &project->subtitleStyle);
    if (root.contains(QLatin1String("firstPlay")))
        r.inputFile(root.value(QLatin1String("firstPlay")), QStringLiteral("firstPlay"),
                    &project->firstPlay);
    if (root.contains(QLatin1String("fit")))
        readFit(r, root.value(QLatin1String("fit")), &project->fit);
    if (root.contains(QLatin1String("disc")))
        readDiscKind(r, root.value(QLatin1String("disc")), &project->ultraHd);
    if (root.contains(QLatin1String("volumeLabel")))
        readVolumeLabel(r, root.value(QLatin1String("volumeLabel")), &project->volumeLabel);
    // The default for menus that do not say otherwise; it is passed on to each of them and to the
    // pop-up.
    bool opacityFromImages = true;
    readOpacity(r, root, QString(), &opacityFromImages);
    if (root.contains(QLatin1String("prepare")))
        readPrepare(r, root.value(QLatin1String("prepare")), &project->prepare);

    QJsonArray titles;
    QJsonArray menus;
    if (!root.contains(QLatin1String("titles")))
        r.fail(QStringLiteral("titles"),
               QStringLiteral("missing (a disc needs at least one title)"));
    else if (r.array(root.value(QLatin1String("titles")), QStringLiteral("titles"), &titles) &&
             titles.isEmpty())
        r.fail(QStringLiteral("titles"), QStringLiteral("a disc needs at least one title"));
    if (root.contains(QLatin1String("menus")))
        r.array(root.value(QLatin1String("menus")), QStringLiteral("menus"), &menus);

    // Filled from the array lengths before the titles and menus are read, so that a menu can refer
    // to one that comes after it.
    DiscShape disc;
    disc.titles = titles.size();
    disc.menus = menus.size();
    disc.titleSpecs = &project->titles;

    // All titles are read before the first menu: the menus need their marks to check chapters, and
    // their specs to make thumbnails and generated buttons.
    project->titles.resize(titles.size());
    for (int i = 0; i < titles.size(); ++i)
        readTitle(r, titles.at(i), element(QStringLiteral("titles"), i), &project->titles[i]);
    // One entry for each title, including those with errors, because the menus look the marks up
    // by title number.
    for (const TitleSpec& t : project->titles)
        disc.titleMarks << chapterMarks(t.chapters);
    project->menus.resize(menus.size());
    for (int i = 0; i < menus.size(); ++i) {
        // Each menu gets its own copy with its index, so nothing set for one can reach the next.
        DiscShape shape = disc;
        shape.menu = i;
        readMenu(r, menus.at(i), element(QStringLiteral("menus"), i), shape, opacityFromImages,
                 &project->menus[i]);
    }
    // Comes last, as it needs the titles with their chapters as well as the number of menus.
    if (root.contains(QLatin1String("popup")))
        readPopup(r, root.value(QLatin1String("popup")), disc, opacityFromImages, project);
    // Taken over only now, when all sections have been read. The sound ids stored in the buttons
    // are positions in this list, so it has to be copied in the same order.
    project->notes = r.notes();
    project->sounds = r.sounds();
    project->soundFiles = r.soundFiles();
    return r.errorCount() == before;
}

// Reads the file and resolves relative names from the folder it is in. If the file cannot be
// opened, *project is not touched.
bool loadProject(const QString& path, Project* project, QStringList* errors) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        errors->append(QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString()));
        return false;
    }
    const QByteArray json = file.readAll();
    const QString base = QFileInfo(path).absolutePath();
    QStringList found;
    const bool ok = parseProject(json, base, project, &found);
    // Set after parseProject, which replaces the whole Project and would erase it. The notes below
    // get their file name for the same reason only now.
    project->file = QFileInfo(path).absoluteFilePath();
    for (QString& note : project->notes)
        note = QDir::toNativeSeparators(path) + QStringLiteral(": ") + note;
    for (const QString& e : found)
        errors->append(e);
    return ok;
}

// Lists the input files the titles, menus and project settings name, in the project's order and
// with repetitions. checkOutputFolder uses that order for its messages.
QStringList inputFiles(const Project& project) {
    QStringList files;
    for (const TitleSpec& t : project.titles) {
        files << t.video;
        for (const AudioSpec& a : t.audio)
            files << a.file;
        for (const SubtitleSpec& sub : t.subtitles) {
            files << sub.files;
            files << sub.style.value(QLatin1String("fontFile")).toString();
        }
    }
    for (const MenuSpec& m : project.menus) {
        files << m.video << m.background << m.audio;
        for (const ButtonSpec& b : m.buttons)
            files << b.normalImagePath << b.selectedImagePath << b.activatedImagePath
                  << b.selectSoundPath << b.activateSoundPath;
    }
    files << project.subtitleStyle.value(QLatin1String("fontFile")).toString();
    files << project.firstPlay;
    // Fields that were not used add empty strings, for example a.file for a track taken from the
    // video. They are removed together at the end, which saves a test at each place.
    files.removeAll(QString());
    return files;
}

bool checkOutputFolder(const Project& project, const QString& outDir, QStringList* errors) {
    const QStringList files = inputFiles(project);
    // Returns the inputs that lie in folders the build empties, each with the folder concerned.
    QVector<BDInputInTree> inside = inputsInClearedTree(outDir, files);
    // Listed in the project's order.
    std::stable_sort(inside.begin(), inside.end(),
                     [&](const BDInputInTree& a, const BDInputInTree& b) {
                         return files.indexOf(a.input) < files.indexOf(b.input);
                     });
    // The resolved path is shown, so that the message names the real place even if the output
    // folder was given through a link.
    const QString out = realPath(outDir);
    for (const BDInputInTree& i : inside)
        errors->append(
            QStringLiteral("%1: lies in %2, which the build clears; move it or "
                           "choose another output folder")
                .arg(i.input, QDir::toNativeSeparators(out + QLatin1Char('/') + i.folder)));
    return inside.isEmpty();
}

// Writes the fixed part of a button. h must have room for CBDButton::HeaderSize bytes. All bytes
// are cleared first, so fields not set here are 0. fillButtonStates runs after this and works on
// the states.
void fillButtonHeader(const ButtonSpec& b, int index, unsigned char* h) {
    std::memset(h, 0, CBDButton::HeaderSize);
    // The id is the index in the menu. That is why neighbours and default buttons can be written
    // as indexes without any conversion.
    put16(h, BD_BUTTON_ID, static_cast<unsigned>(index));
    put16(h, BD_BUTTON_SELECT_VALUE, static_cast<unsigned>(b.selectValue));
    h[BD_BUTTON_FLAGS] = b.autoAction ? BD_BUTTON_AUTO_ACTION : 0x00;
    put16(h, BD_BUTTON_X, static_cast<unsigned>(b.x));
    put16(h, BD_BUTTON_Y, static_cast<unsigned>(b.y));
    put16(h, BD_BUTTON_UP, static_cast<unsigned>(b.up));
    put16(h, BD_BUTTON_DOWN, static_cast<unsigned>(b.down));
    put16(h, BD_BUTTON_LEFT, static_cast<unsigned>(b.left));
    put16(h, BD_BUTTON_RIGHT, static_cast<unsigned>(b.right));
    // No normal-state picture: the button shows only when selected or activated.
    put16(h, BD_BUTTON_NORMAL_FIRST, BD_BUTTON_NO_OBJECT);
    // First and last both say that there is no object, so the pair is consistent.
    put16(h, BD_BUTTON_NORMAL_LAST, BD_BUTTON_NO_OBJECT);
    h[BD_BUTTON_SELECTED_SOUND] = BD_BUTTON_NO_SOUND;
    // Each button has two picture numbers: 2 * index for the selected state and the one after it
    // for the activated state. Button 3 uses 6 and 7. First and last are equal because a state is
    // one picture, not an animation.
    put16(h, BD_BUTTON_SELECTED_FIRST, static_cast<unsigned>(2 * index));
    put16(h, BD_BUTTON_SELECTED_LAST, static_cast<unsigned>(2 * index));
    h[BD_BUTTON_ACTIVATED_SOUND] = BD_BUTTON_NO_SOUND;
    put16(h, BD_BUTTON_ACTIVATED_FIRST, static_cast<unsigned>(2 * index + 1));
    put16(h, BD_BUTTON_ACTIVATED_LAST, static_cast<unsigned>(2 * index + 1));
}

// Turns a command by name into one or more navigation commands and appends them to *out. Pop-up
// buttons do not come this way; they are encoded for each title by encodePopupCommand.
bool encodeButtonCommand(const ButtonCommand& command, QVector<BD_COMMAND>* out,
                         QString* errorString) {
    const bool title = command.name == QLatin1String("playTitle");
    if (title || command.name == QLatin1String("showMenu")) {
        if (command.args.size() != 1 || command.args[0] > 0xFFFF) {
            *errorString = QStringLiteral("%1 takes one index from 0 to 65535").arg(command.name);
            return false;
        }
        const unsigned index = command.args[0];
        if (title)
            out->append(nav::jumpTitle(index));
        else
            out->append({nav::setRegister(kMenuRegister, index), nav::jumpTopMenu()});
        return true;
    }
    if (isNamedNavCommand(command.name))
        return encodeNamedNavCommand(command.name, command.args, NavButtonContext(), out,
                                     errorString);
    // Commands that came through readCommand carry the table's spelling, so the search finds them.
    // Another name ends in an error here.
    const NavCommand* cmd = findNavCommand(command.name);
    if (!cmd) {
        *errorString = QStringLiteral("unknown command \"%1\"").arg(command.name);
        return false;
    }
    const QString signature =
        QStringLiteral("%1(%2)").arg(QLatin1String(cmd->name), navArgList(*cmd));
    if (command.args.size() != cmd->argCount) {
        *errorString = QStringLiteral("%1 takes %2 argument%3, got %4")
                           .arg(signature)
                           .arg(cmd->argCount)
                           .arg(cmd->argCount == 1 ? "" : "s")
                           .arg(command.args.size());
        return false;
    }
    unsigned values[8] = {};
    for (int i = 0; i < cmd->argCount; ++i) {
        // The range is checked again here, so a ButtonCommand that was not built by readCommand is
        // also refused before it is encoded. References to the disc are not checked, as its layout
        // is not known in this function.
        if (command.args[i] > cmd->args[i].max) {
            *errorString = QStringLiteral("%1: %2 must be from 0 to %3, got %4")
                               .arg(signature, QLatin1String(cmd->args[i].name))
                               .arg(cmd->args[i].max)
                               .arg(command.args[i]);
            return false;
        }
        values[i] = command.args[i];
    }
    BD_COMMAND c;
    // encode is given cleared bytes, so any bits it leaves alone are 0.
    std::memset(&c, 0, sizeof c);
    cmd->encode(values, c.bytes);
    out->append(c);
    return true;
}

// Adds a command both as written and encoded. Nothing is added if encoding fails, so the three
// lists of the button stay in step.
bool addButtonCommand(ButtonSpec* button, const ButtonCommand& command, QString* errorString) {
    QVector<BD_COMMAND> encoded;
    if (!encodeButtonCommand(command, &encoded, errorString))
        return false;
    // Records for each encoded command which written one it came from. With playTitle followed by
    // showMenu the list is 0, 1, 1. It has to run before the command is appended, as the size of
    // commandList is then still the new command's index.
    for (int k = 0; k < encoded.size(); ++k)
        button->commandSources.append(button->commandList.size());
    button->commandList.append(command);
    button->commands += encoded;
    return true;
}

// A line the user wrote goes first and is returned unchanged; the picture data is then not needed.
QString subtitleTrackLine(const SubtitleSpec& subtitle, const Picture& picture) {
    return subtitle.line.isEmpty() ? entryLine(subtitle, picture) : subtitle.line;
}

QStringList subtitleStageLines(const TitleSpec& title) {
    QStringList lines;
    // Entries are the library's own tracks; only given lines go to tsMuxeR.
    for (const SubtitleSpec& sub : title.subtitles)
        if (!sub.line.isEmpty())
            lines << sub.line;
    return lines;
}

QString ultraHdDiscText() {
    return QStringLiteral("Ultra HD Blu-ray (HEVC up to 3840x2160, HDR10, HLG or SDR; only Ultra "
                          "HD players play it)");
}

namespace {

// Pages past the first open with their first button selected; behind a
// time-out's hidden page the first of the menu's own opens on its default. A
// page with marks of the current choices opens on its marker, which selects
// the button itself.
void applyMenuPages(const MenuSpec& m, CBDMenu* menu) {
    // The unit is a tick of 90 kHz, so 30 seconds are 2700000. Without a time-out nothing is set.
    if (m.timeout > 0)
        menu->setUserTimeout(unsigned(std::lround(m.timeout * 90000)));
    if (m.pageCount <= 1)
        return;
    menu->setPageCount(m.pageCount);
    // Starts at page 1, since page 0 opens on the button given to setDefaultButton. Headings and
    // choice marks are skipped, as they are not meant to be selected.
    for (int p = 1; p < m.pageCount; ++p)
        for (int i = 0; i < m.buttons.size(); ++i)
            if (m.buttons[i].page == p && m.buttons[i].generated != GeneratedButton::Heading &&
                m.buttons[i].generated != GeneratedButton::ChoiceMark) {
                menu->setPageDefaultButton(p, i);
                break;
            }
    // With a time-out the menu's own first page has become page 1. If its default button is there,
    // it replaces the first button found by the loop above.
    if (m.timeout > 0 && m.buttons.value(m.defaultButton).page == 1)
        menu->setPageDefaultButton(1, m.defaultButton);
    // Comes last, so that a marker takes precedence over the choices made before it.
    for (int i = 0; i < m.buttons.size(); ++i)
        if (m.buttons[i].generated == GeneratedButton::Marker)
            menu->setPageDefaultButton(m.buttons[i].page, i);
}

} // namespace

// Gives each title a pop-up of its own. The same written command can mean different stream numbers
// in different titles, so the encoding is done title by title.
void applyPopups(const Project& project, CBDMixInfo* job) {
    for (int j = 0; j < project.titles.size(); ++j) {
        const MenuSpec* given = popupOf(project, j);
        if (!given)
            continue;
        const TitleSpec& title = project.titles[j];
        // Stream numbers count the title's streams in order: its audio as the
        // media check planned them (any number when unknown), then its subtitles.
        QStringList audio = title.picture.audioLanguages;
        // With no planned languages, the list is filled with unknown ones up to the highest number
        // a choice can name. Choosing by number then still works, while choosing by language finds
        // nothing.
        if (audio.isEmpty())
            for (unsigned k = 0; k < kMaxAudioStreamChoice; ++k)
                audio << QStringLiteral("und");
        QStringList subtitles = title.picture.subtitleLanguages;
        // Falls back on the entries of the project; a track without a language counts as "und".
        if (subtitles.isEmpty())
            for (const SubtitleSpec& s : title.subtitles)
                subtitles << (s.lang.isEmpty() ? QStringLiteral("und") : s.lang);
        // Filled completely before it is handed to the job at the end. This function keeps no
        // pointer to it afterwards.
        CBDMenu* popup = new CBDMenu;
        popup->setPopup(true);
        popup->setUserTimeout(unsigned(project.popup.timeout * 90000.0));
        popup->setOpacityFromImages(given->opacityFromImages);
        popup->setDefaultButton(given->defaultButton);
        for (int i = 0; i < given->buttons.size(); ++i) {
            const ButtonSpec& def = given->buttons[i];
            CBDButton* button = popup->createButton();
            fillButtonHeader(def, i, button->buttonHeader());
            button->setPage(def.page);
            button->setNormalImage(def.normalImage);
            button->setSelectedImage(def.selectedImage);
            button->setActivatedImage(def.activatedImage);
            // Goes through commandList, the commands as written, and not through the encoded ones
            // that normal menus use.
            for (const ButtonCommand& command : def.commandList) {
                QVector<BD_COMMAND> encoded;
                QString problem; // checked when the project was read
                // A command that cannot be encoded for this title adds nothing, and the button's
                // other commands are kept.
                if (encodePopupCommand(command, j, audio, subtitles, &encoded, &problem))
                    for (const BD_COMMAND& c : encoded)
                        button->addCommand(c);
            }
        }
        // Needs all buttons with their pictures in place. The pages come after it, as they refer
        // to the buttons by index.
        popup->fillButtonStates();
        applyMenuPages(*given, popup);
        job->setPopupMenu(j, popup);
    }
}

// Fills the job in the order titles, first play, menus, pop-ups. The project must have been read
// without errors, since nothing is checked again here. titleVideos can replace the titles' files,
// for example with converted ones.
void applyProject(const Project& project, const QStringList& titleVideos, CBDMixInfo* job,
                  QVector<QStringList>*) {
    job->setUltraHd(project.ultraHd);
    if (!project.sounds.isEmpty())
        job->setButtonSounds(project.sounds);
    for (int j = 0; j < project.titles.size(); ++j) {
        // A list shorter than the titles is allowed; the remaining titles use the file the project
        // names.
        const QString video = j < titleVideos.size() ? titleVideos.at(j) : project.titles[j].video;
        // Comes first for each title: the calls below refer to the title by its number j, so the
        // videos have to be added in the project's order.
        job->addVideo(video);
        job->setChapters(j, project.titles[j].chapters);
        job->setSubtitleLines(j, subtitleStageLines(project.titles[j]));
        job->setTitleTracks(j, titleTrackSelection(project, j));
        job->setTitleAfter(j, project.titles[j].after);
    }
    job->setFirstPlay(project.firstPlay);
    for (const MenuSpec& m : project.menus) {
        CBDMenu* menu = job->createMenu();
        // A still background becomes a clip when the build prepares its inputs.
        menu->setVideoFile(m.background.isEmpty() ? m.video : m.background);
        menu->setStillSeconds(m.seconds);
        menu->setOpacityFromImages(m.opacityFromImages);
        menu->setKeepSelection(m.keepSelection);
        menu->setKeepBackgroundAudio(m.keepBackgroundAudio);
        menu->setDefaultButton(m.defaultButton); // button ids are their indexes
        for (const QString& audio : m.audio)
            menu->addAudioFile(audio, QString());
        for (int i = 0; i < m.buttons.size(); ++i) {
            const ButtonSpec& def = m.buttons[i];
            CBDButton* button = menu->createButton();
            fillButtonHeader(def, i, button->buttonHeader());
            button->setPage(def.page);
            // Marks of the current choice start hidden; all other buttons are shown from the
            // beginning.
            button->setShownAtStart(def.generated != GeneratedButton::ChoiceMark);
            button->setNormalImage(def.normalImage);
            button->setSelectedImage(def.selectedImage);
            button->setActivatedImage(def.activatedImage);
            // These are the commands as encoded when the project was read. One written command may
            // stand for several here.
            for (const BD_COMMAND& c : def.commands)
                button->addCommand(c);
        }
        menu->fillButtonStates();
        applyMenuPages(m, menu);
        // Sounds after the states, which clear them.
        for (int i = 0; i < m.buttons.size(); ++i) {
            // Ids run from 0 to 254 and fit the byte. Negative means no sound, and the button
            // keeps what fillButtonStates left.
            CBDButton* button = menu->button(i);
            if (m.buttons[i].selectSound >= 0)
                button->setByte(BD_BUTTON_SELECTED_SOUND,
                                static_cast<unsigned char>(m.buttons[i].selectSound));
            if (m.buttons[i].activateSound >= 0)
                button->setByte(BD_BUTTON_ACTIVATED_SOUND,
                                static_cast<unsigned char>(m.buttons[i].activateSound));
        }
    }
    applyPopups(project, job);
}

// For a project whose titles are used as they are: passes each title's own video file to the
// overload above.
void applyProject(const Project& project, CBDMixInfo* job, QVector<QStringList>* subtitles) {
    QStringList videos;
    for (const TitleSpec& t : project.titles)
        videos << t.video;
    applyProject(project, videos, job, subtitles);
}

// What the title objects do beyond playing their playlist, and why.
static QStringList navigationLayout(const Project& project) {
    // Collects the names of the commands used by the menus' buttons, each once. A line is then
    // written only for a mechanism that one of these buttons uses.
    QSet<QString> used;
    for (const MenuSpec& m : project.menus)
        for (const ButtonSpec& b : m.buttons)
            for (const ButtonCommand& c : b.commandList)
                used.insert(c.name);
    QStringList lines;
    if (used.contains(QStringLiteral("playAll")))
        lines << QStringLiteral("playAll: register %1 holds the title playing + 1; each title "
                                "hands on to the next, the last to the menu")
                     .arg(BD_PLAY_ALL_REGISTER);
    if (used.contains(QStringLiteral("playChapter")))
        lines << QStringLiteral("playChapter: register %1 holds the chapter + 1; the title "
                                "object plays its playlist from that mark")
                     .arg(BD_CHAPTER_REGISTER);
    if (used.contains(QStringLiteral("setAudio")) || used.contains(QStringLiteral("setSubtitle")))
        lines << QStringLiteral("setAudio, setSubtitle: registers %1 and %2 hold the choice; "
                                "each title object selects the stream of that language (or "
                                "number) it has before it plays (working registers %3 to %4)")
                     .arg(BD_AUDIO_CHOICE_REGISTER)
                     .arg(BD_SUBTITLE_CHOICE_REGISTER)
                     .arg(BD_NAV_WORK_REGISTER)
                     .arg(BD_NAV_WORK_REGISTER + BD_NAV_WORK_REGISTER_COUNT - 1);
    if (used.contains(QStringLiteral("resume")))
        lines << QStringLiteral("resume: the title objects carry the resume intention flag, so "
                                "the Top Menu key keeps the place");
    for (int j = 0; j < project.titles.size(); ++j) {
        const int after = project.titles[j].after;
        // For the last title there is no next one, and the text says that the menu follows. Titles
        // that return to the menu get no line, as that is the ordinary case.
        if (after == BD_TITLE_AFTER_NEXT)
            lines << QStringLiteral("title %1: then %2")
                         .arg(j)
                         .arg(j + 1 < project.titles.size() ? QStringLiteral("title %1").arg(j + 1)
                                                            : QStringLiteral("the menu"));
        else if (after == BD_TITLE_AFTER_STOP)
            lines << QStringLiteral("title %1: then the disc stops").arg(j);
    }
    return lines;
}

QStringList discLayout(const Project& project) {
    // Shows numbers the way the disc's files are named, so that the text can be compared with the
    // folder's contents.
    auto number = [](unsigned n) { return BuildBDFileName(int(n)); };
    const unsigned menus = unsigned(project.menus.size());
    const int titles = project.titles.size();
    QStringList lines;
    for (unsigned m = 0; m < menus; ++m)
        lines << QStringLiteral("playlist %1: menu %2 (clips %3 and %4)")
                     .arg(number(bd_menu_playlist(m)))
                     .arg(m)
                     .arg(number(bd_menu_background_clip(m)), number(bd_menu_graphics_clip(m)));
    // Without menus there is one playlist for everything, and a title is found by its first mark.
    // With titles of 3 and 2 marks, title 0 starts at mark 0 and title 1 at mark 3. Each start is
    // noted before the title's own marks are added.
    if (menus == 0) {
        QStringList starts;
        int mark = 0;
        for (int j = 0; j < titles; ++j) {
            starts << QStringLiteral("title %1 at mark %2").arg(j).arg(mark);
            mark += chapterMarks(project.titles[j].chapters);
        }
        lines << QStringLiteral("playlist %1: all titles in a row, clips %2 to %3; %4")
                     .arg(number(bd_titles_playlist(0)), number(bd_title_clip(0, 0)),
                          number(bd_title_clip(0, unsigned(titles - 1))),
                          starts.join(QStringLiteral(", ")));
    } else {
        lines << QStringLiteral("playlist %1: all titles, play item j and mark j are title j")
                     .arg(number(bd_titles_playlist(menus)));
        // One line for each title's own playlist, with the clip of its pop-up if it carries one.
        for (int j = 0; j < titles; ++j)
            lines << QStringLiteral("playlist %1: title %2 alone (clip %3), %4 chapter(s)%5")
                         .arg(number(bd_title_playlist(menus, unsigned(j))))
                         .arg(j)
                         .arg(number(bd_title_clip(menus, unsigned(j))))
                         .arg(chapterMarks(project.titles[j].chapters))
                         .arg(popupOf(project, j)
                                  ? QStringLiteral(", pop-up menu on its sub-path (clip %1)")
                                        .arg(number(
                                            bd_popup_clip(menus, unsigned(titles), unsigned(j))))
                                  : QString());
    }
    // Sorts the titles into two lists by whether popupOf finds a menu for them, and names the
    // second list only if it is not empty.
    if (project.popup.present) {
        QStringList over, without;
        for (int j = 0; j < titles; ++j)
            (popupOf(project, j) ? over : without) << QString::number(j);
        lines << QStringLiteral("pop-up menu: over %1%2")
                     .arg(over.isEmpty()
                              ? QStringLiteral("no title")
                              : QStringLiteral("title(s) %1").arg(over.join(QStringLiteral(", "))),
                          without.isEmpty() ? QString()
                                            : QStringLiteral("; none over title(s) %1")
                                                  .arg(without.join(QStringLiteral(", "))));
    }
    // The first-play clip has numbers of its own, worked out from the counts of menus and titles.
    // What follows it is the menu, or title 0 on a disc without menus.
    if (!project.firstPlay.isEmpty())
        lines << QStringLiteral("playlist %1: the first-play clip (clip %2), played by First "
                                "Play before %3")
                     .arg(number(bd_first_play_playlist(menus, unsigned(titles))),
                          number(bd_first_play_clip(menus, unsigned(titles))),
                          menus > 0 ? QStringLiteral("the menu") : QStringLiteral("title 0"));
    lines << QStringLiteral("movie objects: 0 First Play, 1 Top Menu, j + 2 title j");
    if (menus > 0)
        lines << QStringLiteral("a button plays title j with VM_Branch_JumpTitle(titleIndex j): "
                                "title j plays its own playlist, then the menu returns");
    lines << navigationLayout(project);
    return lines;
}

} // namespace bdforge
