/*
 * Turns the text of a meta file into a MetaFile, line by line. parseMetaText drops blank and
 * commented lines, sends the MUXOPT line to parseMuxLine, and cuts each other line at its commas
 * into a codec, a file list and options. Syntax errors end the parse at once with the line's
 * number, whereas MUXOPT options that cannot be honoured are collected for the caller to report.
 * Whether a codec exists or an option suits its track is not decided here; such values are passed
 * on as text.
 */
#include "metafile.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace standin {

namespace {

// Strips blanks, tabs and line ends from both ends.
std::string trim(const std::string& s) {
    const char* ws = " \t\r\n";
    const size_t b = s.find_first_not_of(ws);
    // Without this exit an all-blank text would reach substr with npos as its start, which throws.
    if (b == std::string::npos)
        return std::string();
    const size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// A text shorter than the prefix compares unequal, so no length check is needed.
bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

std::string lineRef(int lineNo) {
    return "meta file line " + std::to_string(lineNo) + ": ";
}

// Splits at commas that are not inside double quotes (file names may hold commas).
std::vector<std::string> splitFields(const std::string& line) {
    // The quotes stay in the fields, because parseFileList needs them to tell a quoted name from a
    // bare one. `A_DTS, "a,b.mkv", track=2` gives three fields, the second with its comma intact.
    std::vector<std::string> fields;
    std::string cur;
    bool quoted = false;
    for (char c : line) {
        if (c == '"')
            quoted = !quoted;
        if (c == ',' && !quoted) {
            fields.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last field has no comma after it. Pushing it here also means that the result has at
    // least one field, which parseMetaText relies on when it reads fields[0].
    fields.push_back(cur);
    return fields;
}

// `"a"+"b"` or a bare name; a quoted name may hold any character but a double quote.
bool parseFileList(const std::string& field, std::vector<std::string>& files, std::string& err) {
    const std::string f = trim(field);
    // Each turn of the loop starts where a name is expected and ends either at the end of the text
    // or just behind a "+".
    size_t i = 0;
    while (i < f.size()) {
        while (i < f.size() && (f[i] == ' ' || f[i] == '\t'))
            ++i;
        std::string name;
        if (i < f.size() && f[i] == '"') {
            const size_t end = f.find('"', i + 1);
            if (end == std::string::npos) {
                err = "unterminated quoted file name";
                return false;
            }
            name = f.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            // A bare name runs up to the next "+", so a name that contains one has to be quoted.
            const size_t end = f.find('+', i);
            name = trim(f.substr(i, end == std::string::npos ? std::string::npos : end - i));
            i = end == std::string::npos ? f.size() : end;
        }
        if (name.empty()) {
            err = "empty file name in the file list";
            return false;
        }
        files.push_back(name);
        while (i < f.size() && (f[i] == ' ' || f[i] == '\t'))
            ++i;
        if (i < f.size()) {
            if (f[i] != '+') {
                err = "unexpected text after a file name: " + f.substr(i);
                return false;
            }
            ++i;
            // Checked here because the loop would otherwise simply end and accept `"a"+` as a list
            // of one file.
            if (trim(f.substr(i)).empty()) {
                err = "file list ends with \"+\"";
                return false;
            }
        }
    }
    // Reached when the field was blank, so that the loop never ran.
    if (files.empty()) {
        err = "no source file";
        return false;
    }
    return true;
}

// Removes one enclosing pair of quotes; a lone quote character is returned unchanged.
std::string unquote(const std::string& v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        return v.substr(1, v.size() - 2);
    return v;
}

// "-120ms", "1.5s", "500" (milliseconds when no unit is given).
bool parseTimeshift(const std::string& text, int64_t& us) {
    std::string num = text;
    double scale = 1000.0;
    // "ms" has to be tested before "s", since both end in the same letter. The scale leads to
    // microseconds: "-120ms" gives -120 * 1000 = -120000, "1.5s" gives 1.5 * 1000000 = 1500000.
    if (num.size() > 2 && num.compare(num.size() - 2, 2, "ms") == 0) {
        num.resize(num.size() - 2);
    } else if (num.size() > 1 && num.back() == 's') {
        num.resize(num.size() - 1);
        scale = 1000000.0;
    }
    double v = 0;
    if (!parseDecimal(trim(num), v))
        return false;
    us = static_cast<int64_t>(std::llround(v * scale));
    return true;
}

// The whole text must be a number, so "12x" fails. The range is checked on the long before
// narrowing, and `value` is written only on success.
bool parseInt(const std::string& text, int& value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno || *end || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

// Problems go into mux.unsupported instead of stopping the parse; Mux::readMeta then refuses the
// file with the first of them.
void parseMuxLine(const std::string& line, MuxOptions& mux) {
    std::istringstream in(line.substr(6)); // after "MUXOPT"
    std::string tok;
    // Blanks separate options; tabs may sit inside a custom chapter list.
    while (std::getline(in, tok, ' ')) {
        // Two blanks in a row yield an empty token.
        if (tok.empty())
            continue;
        // For a flag without "=", find returns npos and the key becomes the whole token.
        const size_t eq = tok.find('=');
        const std::string key = tok.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : tok.substr(eq + 1);
        if (key == "--blu-ray" || key == "--avchd" || key == "--demux") {
            mux.folderOption = key;
        } else if (key == "--cbr") {
            mux.cbr = true;
        } else if (key == "--bitrate") {
            // The rate takes effect only together with --cbr; given alone, it is stored but not
            // used by the muxer.
            double v = 0;
            if (!parseDecimal(value, v) || v <= 0)
                mux.unsupported.push_back("invalid bit rate \"" + tok + "\"");
            else
                mux.cbrBitrateKbps = v;
        } else if (key == "--split-duration" || key == "--split-size") {
            mux.unsupported.push_back("splitting the output (" + key + ") is not supported");
        } else if (key == "--cut-start" || key == "--cut-end") {
            mux.unsupported.push_back("cutting (" + key + ") is not supported");
        } else if (key == "--no-pcr-on-video-pid" || key == "--new-audio-pes" || key == "--vbr" ||
                   key == "--minbitrate" || key == "--maxbitrate" || key == "--no-asyncio" ||
                   key == "--vbv-len" || key == "--insertBlankPL" || key == "--blankOffset" ||
                   key == "--mplsOffset" || key == "--m2tsOffset" || key == "--auto-chapters" ||
                   key == "--custom-chapters") {
            // Buffer-model hints, or options that only matter for disc folders (playlists,
            // chapters): nothing to do for a single stream file.
        } else {
            mux.unsupported.push_back("unknown option \"" + tok + "\"");
        }
    }
}

} // namespace

// Needed beside option(), which returns an empty text both for a flag and for an absent key.
bool TrackLine::hasOption(const std::string& key) const {
    for (const auto& o : options)
        if (o.first == key)
            return true;
    return false;
}

// When a key was given twice, the first one counts.
std::string TrackLine::option(const std::string& key) const {
    for (const auto& o : options)
        if (o.first == key)
            return o.second;
    return std::string();
}

// `value` is written only on success. Since commas become points, "23,976" reads as 23.976, while
// "1,234.5" turns into "1.234.5" and is refused.
bool parseDecimal(const std::string& text, double& value) {
    std::string t = text;
    for (char& c : t)
        if (c == ',')
            c = '.';
    if (t.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(t.c_str(), &end);
    // strtod also reads words such as "inf" and "nan"; the last test turns those away.
    if (errno || *end || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// Appends to `out`, which may be partly filled when the parse fails.
bool parseMetaText(const std::string& text, MetaFile& out, std::string& error) {
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    bool sawOptions = false;
    while (std::getline(in, raw)) {
        ++lineNo;
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        // The word must stand alone or be followed by a blank; a longer word that begins the same
        // way is read as a codec identifier.
        if (startsWith(line, "MUXOPT") && (line.size() == 6 || line[6] == ' ')) {
            if (sawOptions) {
                error = lineRef(lineNo) + "second MUXOPT line";
                return false;
            }
            sawOptions = true;
            parseMuxLine(line, out.mux);
            continue;
        }
        const std::vector<std::string> fields = splitFields(line);
        TrackLine t;
        t.lineNo = lineNo;
        t.codec = trim(fields[0]);
        if (t.codec.empty()) {
            error = lineRef(lineNo) + "no codec identifier";
            return false;
        }
        if (fields.size() < 2) {
            error = lineRef(lineNo) + "no source file";
            return false;
        }
        std::string err;
        if (!parseFileList(fields[1], t.files, err)) {
            error = lineRef(lineNo) + err;
            return false;
        }
        // Blank fields, such as the one behind a trailing comma, are skipped. A repeated track,
        // lang or timeshift overwrites the earlier one, while other keys are kept each time they
        // occur.
        for (size_t i = 2; i < fields.size(); ++i) {
            const std::string f = trim(fields[i]);
            if (f.empty())
                continue;
            const size_t eq = f.find('=');
            const std::string key = trim(f.substr(0, eq));
            // Quotes let a value hold a comma: timeshift="1,5s" survives splitFields and is read
            // as 1.5 seconds.
            const std::string value =
                eq == std::string::npos ? std::string() : unquote(trim(f.substr(eq + 1)));
            if (key == "track") {
                if (!parseInt(value, t.track) || t.track <= 0) {
                    error = lineRef(lineNo) + "invalid track number \"" + value + "\"";
                    return false;
                }
                t.hasTrack = true;
            } else if (key == "lang") {
                // Lower case is what the muxer's language check expects, so "ENG" passes as "eng".
                t.lang = value;
                for (char& c : t.lang)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            } else if (key == "timeshift") {
                if (!parseTimeshift(value, t.timeshiftUs)) {
                    error = lineRef(lineNo) + "invalid time shift \"" + value + "\"";
                    return false;
                }
            } else {
                // Kept unjudged, because whether an option fits depends on the kind of track.
                t.options.emplace_back(key, value);
            }
        }
        out.tracks.push_back(t);
    }
    return true;
}

} // namespace standin
