#include <bdforge/muxer/metafile.h>

#include <bdforge/muxer/metafield_p.h>
#include <bdforge/util/textutil.h>

#include <QFile>
#include <QFileInfo>

static bool hasLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

bool isSafeMetaFileName(const QString& name) {
    if (hasLineBreak(name) || name.contains(metafield::refusedMark()))
        return false;
    const QString quoted = quoteStr(name);
    if (quoted.isEmpty())
        return true;
    // Exactly the two enclosing quotes, nothing in between.
    return quoted.size() >= 2 && quoted.count(QLatin1Char('"')) == 2;
}

QString metafield::fileName(const QString& name) {
    const QString quoted = quoteStr(name);
    return isSafeMetaFileName(name) ? quoted : quoted + refusedMark();
}

QString metafield::optionValue(const QString& value) {
    const bool safe = !hasLineBreak(value) && !value.contains(QLatin1Char(',')) &&
                      !value.contains(QLatin1Char('"')) && !value.contains(refusedMark());
    return safe ? value : value + refusedMark();
}

QString metafield::quotedText(const QString& text) {
    const bool safe =
        !hasLineBreak(text) && !text.contains(QLatin1Char('"')) && !text.contains(refusedMark());
    return safe ? text : text + refusedMark();
}

QStringList metaLineFiles(const QString& line) {
    // Fields end at commas outside quotes (a quoted name may hold commas).
    QStringList fields(QString{});
    bool quoted = false;
    for (const QChar c : line) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (c == QLatin1Char(',') && !quoted)
            fields.append(QString());
        else
            fields.last() += c;
    }
    if (fields.size() < 2)
        return QStringList();
    QStringList files;
    QString name;
    bool wasQuoted = false;
    quoted = false;
    const QString field = fields.at(1) + QLatin1Char('+');
    for (const QChar c : field) {
        if (c == QLatin1Char('"')) {
            // Blanks before the opening quote are no part of the name.
            if (!quoted && !wasQuoted)
                name.clear();
            quoted = !quoted;
            wasQuoted = true;
        } else if (c == QLatin1Char('+') && !quoted) {
            const QString file = wasQuoted ? name : name.trimmed();
            if (!file.isEmpty())
                files << file;
            name.clear();
            wasQuoted = false;
        } else if (quoted || !wasQuoted) {
            name += c;
        }
    }
    return files;
}

bool saveMetaLines(const QString& path, const QStringList& lines) {
    for (const QString& line : lines) {
        if (hasLineBreak(line) || line.contains(metafield::refusedMark()))
            return false;
    }
    const QByteArray data = lines.join(QLatin1Char('\n')).toLocal8Bit();
    // A file or link of that name is replaced, never written through: the new
    // file is created exclusively, so a link planted in between fails the save.
    if (QFileInfo(path).isSymLink() || QFileInfo(path).isFile())
        QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    // A short meta file would silently drop tracks from the output.
    const bool written = file.write(data) == data.size() && file.flush();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}
