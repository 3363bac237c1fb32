/*
 * Turns a list of videos into a disc project with menus, preparing the media files it needs on the
 * way. QuickDisc holds the state and its steps build on each other: setVideos fills the titles,
 * plan probes them and picks chapters and the menu's format, prepareTitle and prepareMenu write
 * streams into the media folder, and writeProject puts the results into JSON. The JSON itself
 * comes from free functions that know nothing of QuickDisc, with menus and titles naming each
 * other by index. Separately, makeQuickScratch makes a locked scratch folder and clears away those
 * left by dead runs.
 */
#include <bdforge/project/quickplan.h>

#include <bdforge/project/chapters.h>
#include <bdforge/project/menugen.h>
#include <bdforge/project/prepareinputs.h>
#include <bdforge/project/videoframe.h>

#include <bdforge/probe/langcodes.h>

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/util/parallel.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <cmath>

namespace bdforge {

namespace {

// Buttons per column before the menu becomes a grid.
const int kColumnButtons = 7;

// M2TS packets are 192 bytes long: 4 bytes of header, then a transport packet that begins with the
// sync byte 0x47. Up to four packets are looked at, at offsets 4, 196, 388 and 580. A file that
// cannot be opened or is shorter than one packet gives false.
bool isM2ts(const QString& path) {
    QFile f(path);
    const QByteArray head = f.open(QIODevice::ReadOnly) ? f.read(4 * 192) : QByteArray();
    bool ok = head.size() >= 192;
    for (int pos = 4; ok && pos < head.size(); pos += 192)
        ok = head.at(pos) == 0x47;
    return ok;
}

// The chapters of a source that a title can carry: rising, inside the title.
QVector<qint64> usableChapters(const SourceTimes& times) {
    // A negative duration means unknown, and then no chapter is dropped for lying past the end.
    // With a duration of 10000, the times 0, 5000, 5000, 3000 and 12000 leave 0 and 5000: the
    // second 5000 and the 3000 do not rise, and 12000 is outside.
    QVector<qint64> kept;
    for (qint64 t : times.chapters) {
        if (t < 0 || (!kept.isEmpty() && t <= kept.last()) ||
            (times.durationMs >= 0 && t >= times.durationMs))
            continue;
        kept << t;
    }
    // The limit is 999 with a chapter at 0 among them. When the first kept one is later, one place
    // is left free for the start, which makes 998.
    const int room = 999 - (kept.isEmpty() || kept.first() != 0 ? 1 : 0);
    if (kept.size() > room)
        kept.resize(room);
    return kept;
}

// Every scratch folder holds this file, locked for as long as its run lives.
const char kLockName[] = ".lock";

// Takes `folder` for this run: a lock file that is locked before it gets its name,
// so no other run ever finds it unlocked while this one lives. The descriptor
// stays open (and locked) until the process ends.
int lockScratch(const QString& folder) {
    const QByteArray temp = QFile::encodeName(folder + QStringLiteral("/.lock-new"));
    const QByteArray lock = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kLockName));
    // O_EXCL makes a second attempt in the same folder fail instead of sharing the file, and
    // O_CLOEXEC keeps the descriptor, and the lock with it, from passing to programs this process
    // starts.
    const int fd =
        ::open(temp.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // The lock belongs to the open file and not to its name, so it survives the rename. LOCK_NB
    // makes a lock held elsewhere an error at once instead of a wait.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(temp.constData(), lock.constData()) != 0) {
        ::unlink(temp.constData());
        ::close(fd);
        return -1;
    }
    // This descriptor is the lock: closing it would let another run take the folder for a dead
    // one.
    return fd;
}

// Scratch folders of runs that died (killed, machine down) beside `ours`: only
// folders of this user holding a lock file that no live run holds.
void removeDeadScratch(const QString& parent, const QString& ours) {
    // The pattern must match the name that makeQuickScratch gives its folders. QDir::Hidden is
    // needed because those names begin with a dot.
    const QStringList names = QDir(parent).entryList({QStringLiteral(".bdforge-quick-*")},
                                                     QDir::Dirs | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString folder = QDir(parent).filePath(name);
        if (QFileInfo(folder).absoluteFilePath() == QFileInfo(ours).absoluteFilePath())
            continue;
        struct stat st;
        const QByteArray local = QFile::encodeName(folder);
        // lstat looks at the entry itself and not at what a link points to, so a link put there
        // after the listing is passed over as well.
        if (::lstat(local.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        const QByteArray lock =
            QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kLockName));
        // O_NONBLOCK keeps the open from hanging if the name belongs to a pipe; the check for a
        // regular file comes after it. Reading rights are enough for flock.
        const int fd = ::open(lock.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue; // not one of ours, or one being made
        struct stat ls;
        // The tests run from left to right, so the lock is tried on regular files only. Getting it
        // means that no process holds it any more, since the system drops a lock when its owner
        // ends, however that came about.
        const bool dead =
            ::fstat(fd, &ls) == 0 && S_ISREG(ls.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        // The folder is removed while the lock is still held, so another run that is cleaning up
        // at the same time fails to get the lock and leaves the folder alone. Closing comes after.
        if (dead)
            QDir(folder).removeRecursively();
        ::close(fd);
    }
}

// Files inside the project's own folder are named relative to it, so the two can
// move together.
QString projectPath(const QString& path, const QString& projectDir, const QString& mediaDir) {
    // The test is against the media folder, and the slash is part of it so that "/a/media2/x" does
    // not count as inside "/a/media". With the project in "/a", "/a/media/title1.m2ts" becomes
    // "media/title1.m2ts". Other paths, such as a source used as it is, are returned unchanged.
    if (!mediaDir.isEmpty() && path.startsWith(mediaDir + QLatin1Char('/')))
        return QDir(projectDir).relativeFilePath(path);
    return path;
}

} // namespace

// Only the last suffix goes: "My_Film.part1.mkv" gives "My Film.part1". A name with nothing left,
// such as "___.mkv", falls back to the whole file name, so that a label is not empty.
QString titleFromFileName(const QString& path) {
    QString name = QFileInfo(path).completeBaseName();
    name.replace(QLatin1Char('_'), QLatin1Char(' '));
    name = name.simplified();
    return name.isEmpty() ? QFileInfo(path).fileName() : name;
}

// Makes one menu with a text button per label, where button j plays title j, so there should be no
// more labels than videos. `chapters` may be shorter than the list of videos; titles past its end
// get none.
QJsonDocument quickProject(const QStringList& titleVideos, const QStringList& labels,
                           const QString& menuVideo, const QVector<QVector<qint64>>& chapters) {
    QJsonArray titles;
    for (int j = 0; j < titleVideos.size(); ++j) {
        QJsonObject title{{QStringLiteral("video"), titleVideos[j]}};
        if (j < chapters.size() && !chapters[j].isEmpty()) {
            QJsonArray times;
            for (qint64 ms : chapters[j])
                times.append(double(ms) / 1000.0);
            title[QStringLiteral("chapters")] = times;
        }
        titles.append(title);
    }
    QJsonArray buttons;
    for (int j = 0; j < labels.size(); ++j) {
        const QJsonObject play{{QStringLiteral("cmd"), QStringLiteral("playTitle")},
                               {QStringLiteral("title"), j}};
        buttons.append(QJsonObject{{QStringLiteral("label"), labels[j]},
                                   {QStringLiteral("commands"), QJsonArray{play}}});
    }
    QJsonObject layout{{QStringLiteral("type"), QStringLiteral("column")},
                       {QStringLiteral("x"), BD_MENU_PAGE_WIDTH / 2},
                       {QStringLiteral("y"), BD_MENU_PAGE_HEIGHT / 2},
                       {QStringLiteral("anchor"), QStringLiteral("center")}};
    // The division rounds up, so that no column needs more than kColumnButtons: 7 labels stay a
    // column, 8 give (8 + 6) / 7 = 2 columns and 15 give 3.
    if (labels.size() > kColumnButtons) {
        layout[QStringLiteral("type")] = QStringLiteral("grid");
        layout[QStringLiteral("columns")] = (labels.size() + kColumnButtons - 1) / kColumnButtons;
    }
    const QJsonObject menu{{QStringLiteral("video"), menuVideo},
                           {QStringLiteral("layout"), layout},
                           {QStringLiteral("buttons"), buttons}};
    const QJsonObject root{{QStringLiteral("_about"),
                            QStringLiteral("Written by bdforge quick; edit it and build it again "
                                           "with bdforge build.")},
                           {QStringLiteral("titles"), titles},
                           {QStringLiteral("menus"), QJsonArray{menu}},
                           {QStringLiteral("popup"), quickPopup()}};
    return QJsonDocument(root);
}

namespace {

// Buttons choosing among the titles' streams of one kind: by language when
// every title that offers a choice names its streams apart, else by number.
// None when no title has more than one stream (subtitles: more than none).
QJsonArray choiceButtons(const QVector<QStringList>& perTitle, bool audio) {
    // Each inner list holds one title's stream languages in stream order. With {eng, fra} and
    // {eng, deu} there is one button each for eng, fra and deu. If one title had {eng, eng},
    // language could not tell its streams apart, and the buttons would be numbered 1 and 2
    // instead.
    const char* cmd = audio ? "setAudio" : "setSubtitle";
    QStringList languages;
    int most = 0;
    bool byLanguage = true;
    for (const QStringList& streams : perTitle) {
        most = qMax(most, int(streams.size()));
        // A title without a choice has no say in how the buttons are named, and its language gets
        // no button on its own account.
        if (streams.size() < (audio ? 2 : 1))
            continue;
        for (int k = 0; k < streams.size(); ++k) {
            const QString& lang = streams[k];
            // indexOf finds the first place of a language, so a result other than k means that
            // this title has it twice. A code that is not three letters long, an empty one
            // included, also rules out choosing by language.
            byLanguage = byLanguage && lang.size() == 3 && streams.indexOf(lang) == k;
            if (!languages.contains(lang))
                languages << lang;
        }
    }
    QJsonArray buttons;
    // Returning here also leaves out "Subtitles off", which would have nothing to switch off.
    if (most < (audio ? 2 : 1))
        return buttons;
    auto button = [&](const QString& label, const QJsonObject& choice) {
        QJsonObject c = choice;
        c[QStringLiteral("cmd")] = QLatin1String(cmd);
        buttons.append(QJsonObject{{QStringLiteral("label"), label},
                                   {QStringLiteral("commands"), QJsonArray{c}}});
    };
    const QString kind = audio ? QStringLiteral("Audio") : QStringLiteral("Subtitles");
    if (byLanguage) {
        for (const QString& lang : std::as_const(languages))
            button(QStringLiteral("%1: %2").arg(kind, languageName(lang)),
                   QJsonObject{{QStringLiteral("language"), lang}});
    } else {
        // Streams are numbered from 1, up to the count of the title that has the most; a title
        // with fewer gets buttons for numbers it does not have.
        for (int k = 1; k <= most; ++k)
            button(QStringLiteral("%1 %2").arg(kind).arg(k),
                   QJsonObject{{QStringLiteral("stream"), k}});
    }
    if (!audio)
        button(QStringLiteral("Subtitles off"), QJsonObject{{QStringLiteral("off"), true}});
    return buttons;
}

QJsonObject command(const char* name) {
    return QJsonObject{{QStringLiteral("cmd"), QLatin1String(name)}};
}

// `menu` is the place in the project's list of menus, counted from 0.
QJsonObject showMenu(int menu) {
    QJsonObject c = command("showMenu");
    c[QStringLiteral("menu")] = menu;
    return c;
}

QJsonObject textButton(const QString& label, const QJsonObject& cmd) {
    return QJsonObject{{QStringLiteral("label"), label},
                       {QStringLiteral("commands"), QJsonArray{cmd}}};
}

// A negative chapter leaves the field out, so the thumbnail is of the title and not of one of its
// chapters.
QJsonObject thumbnailButton(int title, int chapter, const QString& label, const QJsonObject& cmd) {
    QJsonObject t{{QStringLiteral("title"), title}};
    if (chapter >= 0)
        t[QStringLiteral("chapter")] = chapter;
    return QJsonObject{{QStringLiteral("thumbnail"), t},
                       {QStringLiteral("label"), label},
                       {QStringLiteral("commands"), QJsonArray{cmd}}};
}

// A grid of cells as large as a thumbnail, up to four a row; pages follow from
// the reader when they do not fit.
QJsonObject gridMenu(const QString& video, const QString& heading, const QJsonArray& buttons) {
    // The columns follow the number of buttons up to four, so two buttons make two columns and not
    // a row that is half empty.
    QJsonObject menu{{QStringLiteral("video"), video},
                     {QStringLiteral("layout"),
                      QJsonObject{{QStringLiteral("type"), QStringLiteral("grid")},
                                  {QStringLiteral("columns"), qMin(4, int(buttons.size()))}}},
                     {QStringLiteral("style"), QJsonObject{{QStringLiteral("size"), 32}}},
                     {QStringLiteral("buttons"), buttons}};
    if (!heading.trimmed().isEmpty())
        menu[QStringLiteral("heading")] = heading;
    return menu;
}

} // namespace

// Both lists hold one entry per title, and with both empty no choice buttons are made. The choices
// come first and the way back last. That button names menu 0, so whoever writes the project must
// put the main menu first, as quickProject and quickDiscProject do.
QJsonObject quickPopup(const QVector<QStringList>& audioLanguages,
                       const QVector<QStringList>& subtitleLanguages) {
    QJsonArray buttons;
    for (const QJsonValue& b : choiceButtons(audioLanguages, true))
        buttons.append(b);
    for (const QJsonValue& b : choiceButtons(subtitleLanguages, false))
        buttons.append(b);
    buttons.append(
        QJsonObject{{QStringLiteral("label"), QStringLiteral("Main menu")},
                    {QStringLiteral("commands"),
                     QJsonArray{QJsonObject{{QStringLiteral("cmd"), QStringLiteral("showMenu")},
                                            {QStringLiteral("menu"), 0}}}}});
    // A column at the right edge, over the picture's side; a long one spreads
    // over pages.
    const QJsonObject layout{{QStringLiteral("type"), QStringLiteral("column")},
                             {QStringLiteral("x"), BD_MENU_PAGE_WIDTH - 80},
                             {QStringLiteral("y"), BD_MENU_PAGE_HEIGHT / 2},
                             {QStringLiteral("anchor"), QStringLiteral("right")},
                             {QStringLiteral("spacing"), 12}};
    return QJsonObject{{QStringLiteral("chaptersOf"), QStringLiteral("current")},
                       {QStringLiteral("layout"), layout},
                       {QStringLiteral("style"), QJsonObject{{QStringLiteral("size"), 32}}},
                       {QStringLiteral("buttons"), buttons}};
}

// Writes the project with thumbnails, scene menus and a languages menu. Buttons name menus by
// number before those menus exist, so the numbers are worked out first and the menus must then be
// appended in just that order.
QJsonDocument quickDiscProject(const QVector<QuickProjectTitle>& titles, const QString& heading,
                               const QString& menuVideo) {
    QJsonArray titleList;
    QVector<int> scened; // titles with chapters
    bool choices = false;
    QVector<QStringList> audio, subtitles; // for the pop-up over the titles
    for (int j = 0; j < titles.size(); ++j) {
        const QuickProjectTitle& t = titles[j];
        QJsonObject title{{QStringLiteral("video"), t.video}};
        if (!t.chapters.isEmpty()) {
            QJsonArray times;
            for (qint64 ms : t.chapters)
                times.append(double(ms) / 1000.0);
            title[QStringLiteral("chapters")] = times;
        }
        titleList.append(title);
        if (!t.chapters.isEmpty())
            scened << j;
        // The same limits as in choiceButtons: one title with a second audio stream or with a
        // subtitle is enough for a languages menu.
        choices = choices || t.audioLanguages.size() > 1 || !t.subtitleLanguages.isEmpty();
        // Each title adds an entry here, even an empty one, so the lists keep step with the
        // titles.
        audio << t.audioLanguages;
        subtitles << t.subtitleLanguages;
    }

    // Menu 0 the main one, then the scene menus (behind an index with several
    // titles), then the languages.
    const int sceneIndex = scened.size() > 1 ? 1 : -1;
    const int firstScene = scened.isEmpty() ? -1 : (sceneIndex > 0 ? 2 : 1);
    // The main menu, the index if there is one and the scene menus come before it. Two titles with
    // chapters give index 1, scenes 2 and 3 and languages 4; a single one gives no index, scenes 1
    // and languages 2.
    const int languages = choices ? 1 + (sceneIndex > 0 ? 1 : 0) + int(scened.size()) : -1;

    QJsonArray mainButtons;
    if (titles.size() > 1)
        mainButtons.append(textButton(QStringLiteral("Play all"), command("playAll")));
    for (int j = 0; j < titles.size(); ++j) {
        QJsonObject play = command("playTitle");
        play[QStringLiteral("title")] = j;
        mainButtons.append(thumbnailButton(j, -1, titles[j].label, play));
    }
    // With a single scene menu the button goes straight to it, past the index that is not there.
    if (!scened.isEmpty())
        mainButtons.append(textButton(QStringLiteral("Scenes"),
                                      showMenu(sceneIndex > 0 ? sceneIndex : firstScene)));
    if (choices)
        mainButtons.append(textButton(QStringLiteral("Audio & subtitles"), showMenu(languages)));
    QJsonArray menus{gridMenu(menuVideo, heading, mainButtons)};

    if (sceneIndex > 0) {
        QJsonArray buttons;
        // k counts the titles that have chapters and scened[k] is the title's own number.
        // Thumbnail and label need the title's number, while the menu to show is firstScene + k.
        // Mixing them up goes wrong as soon as a title without chapters comes before one with
        // them.
        for (int k = 0; k < scened.size(); ++k)
            buttons.append(
                thumbnailButton(scened[k], -1, titles[scened[k]].label, showMenu(firstScene + k)));
        buttons.append(textButton(QStringLiteral("Back"), showMenu(0)));
        menus.append(gridMenu(menuVideo, QStringLiteral("Scenes"), buttons));
    }
    for (int k = 0; k < scened.size(); ++k) {
        const int j = scened[k];
        const QuickProjectTitle& t = titles[j];
        QJsonArray buttons;
        // chapterMarks sets how many buttons there are, rather than the length of the list. The
        // command counts chapters from 0 and the label from 1.
        for (int c = 0; c < chapterMarks(t.chapters); ++c) {
            QJsonObject play = command("playChapter");
            play[QStringLiteral("title")] = j;
            play[QStringLiteral("chapter")] = c;
            buttons.append(thumbnailButton(j, c, QStringLiteral("Chapter %1").arg(c + 1), play));
        }
        // Goes back to the menu that led here: the index when there is one, else the main menu.
        buttons.append(
            textButton(QStringLiteral("Back"), showMenu(sceneIndex > 0 ? sceneIndex : 0)));
        menus.append(gridMenu(menuVideo, QStringLiteral("%1: scenes").arg(t.label), buttons));
    }
    // This must stay the last menu appended, since `languages` was worked out as the number after
    // all the others.
    if (choices) {
        // Made from the titles' tracks by the reader, which marks the choices.
        const QJsonObject menu{{QStringLiteral("video"), menuVideo},
                               {QStringLiteral("layout"), QStringLiteral("column")},
                               {QStringLiteral("style"), QJsonObject{{QStringLiteral("size"), 36}}},
                               {QStringLiteral("heading"), QStringLiteral("Audio & subtitles")},
                               {QStringLiteral("languages"), true},
                               {QStringLiteral("back"), 0}};
        menus.append(menu);
    }
    const QJsonObject root{{QStringLiteral("_about"),
                            QStringLiteral("Written by bdforge quick; edit it and build it again "
                                           "with bdforge build.")},
                           {QStringLiteral("titles"), titleList},
                           {QStringLiteral("menus"), menus},
                           {QStringLiteral("popup"), quickPopup(audio, subtitles)}};
    return QJsonDocument(root);
}

// A null frame is allowed and gives the drawn background instead, so a caller need not test
// whether a picture could be read.
QImage quickBackgroundFrom(const QImage& frame, int width, int height) {
    if (frame.isNull())
        return quickBackground(width, height);
    // Filling the page (cut at the sides or top), then blurred by scaling down
    // and up again, then darkened towards the bottom where labels sit.
    const QImage large =
        frame.scaled(width, height, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Expanding makes the picture at least as large as the page, and the copy takes its middle. A
    // frame of 1440x1080 for a page of 1920x1080 is scaled to 1920x1440 and loses 180 rows at the
    // top and at the bottom.
    const QImage filled =
        large.copy((large.width() - width) / 2, (large.height() - height) / 2, width, height);
    // For 1920x1080 the picture goes down to 80x45 and up to 320x180, and drawImage stretches it
    // over the page. The step in between softens the result. qMax keeps a side from becoming 0,
    // which would give a null image.
    const QImage small = filled
                             .scaled(qMax(1, width / 24), qMax(1, height / 24),
                                     Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .scaled(qMax(1, width / 6), qMax(1, height / 6), Qt::IgnoreAspectRatio,
                                     Qt::SmoothTransformation);
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(image.rect(), small);
    QLinearGradient shade(0, 0, 0, height);
    shade.setColorAt(0, QColor(0, 0, 0, 150));
    shade.setColorAt(1, QColor(0, 0, 0, 215));
    p.fillRect(image.rect(), shade);
    // The painter has to let go of the image before it is returned, as it would otherwise still be
    // active on it at that moment.
    p.end();
    return image;
}

QImage quickBackground(int width, int height) {
    // The new image holds no defined pixels, so the first fill must be opaque and cover the whole
    // page; the glow is only laid over it.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient fall(0, 0, 0, height);
    fall.setColorAt(0, QColor(28, 34, 56));
    fall.setColorAt(1, QColor(6, 7, 12));
    p.fillRect(image.rect(), fall);
    // A faint light from above, so the page is not flat.
    QRadialGradient glow(QPointF(width / 2.0, -height * 0.2), width * 0.6);
    glow.setColorAt(0, QColor(70, 90, 140, 90));
    glow.setColorAt(1, QColor(70, 90, 140, 0));
    p.fillRect(image.rect(), glow);
    p.end();
    return image;
}

// Returns null when the folder cannot be made or locked; in the second case the QTemporaryDir
// removes it again. The caller owns the result, and the folder goes when it is destroyed. The
// lock's descriptor is not handed out, as it is meant to stay open.
std::unique_ptr<QTemporaryDir> makeQuickScratch(const QString& parent) {
    QDir().mkpath(parent);
    std::unique_ptr<QTemporaryDir> scratch(
        new QTemporaryDir(parent + QStringLiteral("/.bdforge-quick-XXXXXX")));
    if (!scratch->isValid() || lockScratch(scratch->path()) < 0)
        return nullptr;
    // Comes after our own lock is in place, so that other runs doing the same already find this
    // folder taken.
    removeDeadScratch(parent, scratch->path());
    return scratch;
}

QuickDisc::QuickDisc(QObject* parent) : QObject(parent) {}

QuickDisc::~QuickDisc() = default;

// Replaces the earlier list, and with it the plans and prepared files noted there, so plan has to
// run again afterwards. Labels may be fewer than videos; the missing ones are made from the file
// names.
void QuickDisc::setVideos(const QStringList& videos, const QStringList& labels) {
    m_titles.clear();
    for (int j = 0; j < videos.size(); ++j) {
        QuickTitle t;
        t.video = QFileInfo(videos[j]).absoluteFilePath();
        t.label = j < labels.size() ? labels[j] : titleFromFileName(t.video);
        // The source stands for the disc's video until prepareTitle puts a prepared file in its
        // place.
        t.discVideo = t.video;
        m_titles << t;
    }
}

// Has to be set before prepareTitle, saveBackground and prepareMenu, which write into it, and kept
// until writeProject, which uses it to tell which paths to write relative to the project.
void QuickDisc::setMediaFolder(const QString& folder) {
    m_mediaFolder = folder;
}

// Probing runs in parallel and the rest one title after the other. What follows reads its results:
// prepareTitle needs `ready`, and the menu's video needs m_menuFormat.
void QuickDisc::plan() {
    PrepareSettings settings;
    settings.ultraHd = m_ultraHd;
    // Sized before the workers start, so each writes to its own entry here and in m_titles and
    // nothing grows under the others.
    QVector<SourceTimes> sources(m_titles.size());
    bdforge::forEachIndex(int(m_titles.size()), bdforge::probeWidth(), [&](int j) {
        QuickTitle& t = m_titles[j];
        std::string message;
        t.planCode =
            planMedia(QFile::encodeName(t.video).toStdString(), settings, true, &t.plan, &message);
        // A file is taken as it is only if it could be planned, has the 192-byte packets and its
        // plan calls it ready for the disc; failing one of these, prepareTitle makes a new one.
        t.ready = t.planCode == 0 && isM2ts(t.video) && t.plan.discReady;
        sources[j] = readSourceTimes(t.video);
    });
    std::vector<BdVideoFormat> formats;
    for (int j = 0; j < m_titles.size(); ++j) {
        QuickTitle& t = m_titles[j];
        // Titles that could not be planned have no format to offer. Collecting here and not in the
        // workers keeps the formats in title order.
        if (t.planCode == 0)
            formats.push_back(t.plan.videoFormat);
        // A stream taken as it is carries no chapters; the others keep the source's.
        t.chapters = t.ready ? QVector<qint64>() : usableChapters(sources[j]);
        // The source's own count, before unusable ones are dropped, and also for a title that
        // keeps none.
        t.sourceChapters = sources[j].chapters.size();
        // Else one every so many seconds, none in the last second, as a
        // project's "chapterEvery" makes them.
        const qint64 length = sources[j].durationMs;
        if (t.chapters.isEmpty() && m_chapterEvery > 0 && length > 0) {
            const qint64 step = qint64(std::llround(m_chapterEvery * 1000));
            // The start is taken whatever the length. With one every 300 seconds and a length of
            // 900500 ms, 0, 300000 and 600000 are kept, while 900000 is not, because 901000 is
            // past the end.
            for (qint64 at = 0; (at == 0 || at + 1000 <= length) && t.chapters.size() < 999;
                 at += step)
                t.chapters << at;
            if (t.chapters.size() == 1)
                t.chapters.clear(); // the title's start alone is no choice
        }
    }
    m_menuFormat = stillFormatForTitles(formats);
}

// Runs one preparation and returns when it is over, with 0 for success. The reason for a failure
// is left in m_error, which a success clears.
int QuickDisc::run(const QString& input, const QString& output, bool still, int kbps) {
    // Catches a cancel that came between two runs, when there was no preparer to pass it on to.
    if (m_cancelled) {
        m_error = QStringLiteral("Cancelled.");
        return BD_PREPARE_CANCELLED;
    }
    MediaPreparer preparer;
    preparer.setInput(input);
    preparer.setOutput(output);
    // Settings are handed over only when something differs, so otherwise the preparer keeps its
    // own. Two passes go with a given bitrate; Ultra HD alone does not ask for them.
    if (kbps > 0 || m_ultraHd) {
        PrepareSettings settings;
        settings.videoBitrateKbps = kbps;
        settings.twoPass = kbps > 0;
        settings.ultraHd = m_ultraHd;
        preparer.setSettings(settings);
    }
    if (still)
        preparer.setStill(kBackgroundSeconds, m_menuFormat);
    connect(&preparer, &MediaPreparer::progress, this,
            [this](double percent, double, double) { emit progress(percent); });
    // cancel reaches the preparer through this pointer. The preparer lives on this function's
    // stack, so the pointer must be cleared before returning.
    m_running = &preparer;
    const int rc = preparer.prepare();
    m_running = nullptr;
    m_error = rc == 0 ? QString() : preparer.errorString();
    return rc;
}

// Needs plan to have run and `j` to be a valid index. The files are numbered from 1, so title 0
// goes to title1.m2ts. A title without an entry in m_titleKbps gets a bitrate of 0, which run
// takes as none given.
int QuickDisc::prepareTitle(int j) {
    QuickTitle& t = m_titles[j];
    if (t.ready)
        return 0;
    const QString prepared = m_mediaFolder + QStringLiteral("/title%1.m2ts").arg(j + 1);
    const int rc = run(t.video, prepared, false, m_titleKbps.value(j));
    // After a failure discVideo still names the source, so it does not point to a file that is
    // incomplete.
    if (rc == 0)
        t.discVideo = prepared;
    return rc;
}

// Sets `picture` even when saving fails, as the error message is made from it.
bool QuickDisc::saveBackground(QString* picture) {
    *picture = m_mediaFolder + QStringLiteral("/menu-background.png");
    QImage frame;
    QString unused;
    // The result is not looked at: if no frame can be had and `frame` stays null,
    // quickBackgroundFrom draws the plain background, so a missing picture does not stop the disc.
    if (!m_titles.isEmpty())
        thumbnailFrame(m_titles.first().video, 0, -1, &frame, &unused);
    if (quickBackgroundFrom(frame, BD_MENU_PAGE_WIDTH, BD_MENU_PAGE_HEIGHT).save(*picture, "PNG"))
        return true;
    m_error = QStringLiteral("%1: cannot be written").arg(QDir::toNativeSeparators(*picture));
    return false;
}

// Takes the picture that saveBackground wrote and makes a still video of it in the format that
// plan chose. The path is noted before the run, so the return value, and not m_menuVideo, tells
// whether the file is there.
int QuickDisc::prepareMenu(const QString& picture) {
    m_menuVideo = m_mediaFolder + QStringLiteral("/menu.m2ts");
    return run(QFileInfo(picture).absoluteFilePath(), m_menuVideo, true);
}

// Comes last, when discVideo and m_menuVideo name the final files.
bool QuickDisc::writeProject(const QString& projectFile) {
    const QString projectDir = QFileInfo(projectFile).absolutePath();
    QVector<QuickProjectTitle> titles;
    for (const QuickTitle& t : std::as_const(m_titles)) {
        QuickProjectTitle p;
        p.video = projectPath(t.discVideo, projectDir, m_mediaFolder);
        p.label = t.label;
        p.chapters = t.chapters;
        if (t.planCode == 0)
            for (const StreamPlan& s : t.plan.streams) {
                // Dropped streams must not be counted: choiceButtons numbers the streams by their
                // place in these lists, and those numbers have to fit what the disc carries.
                if (s.action == StreamAction::Drop)
                    continue;
                if (s.kind == StreamKind::Audio)
                    p.audioLanguages << QString::fromStdString(s.language);
                else if (s.kind == StreamKind::Subtitle)
                    p.subtitleLanguages << QString::fromStdString(s.language);
            }
        titles << p;
    }
    QJsonDocument doc =
        quickDiscProject(titles, m_discTitle, projectPath(m_menuVideo, projectDir, m_mediaFolder));
    if (m_ultraHd) {
        // object() returns a copy, so the changed object has to be put back into the document.
        QJsonObject root = doc.object();
        root[QStringLiteral("disc")] = QStringLiteral("uhd");
        doc.setObject(root);
    }
    QSaveFile file(projectFile);
    // As the file is replaced in commit() only, a failed write leaves an earlier project in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(doc.toJson()) < 0 || !file.commit()) {
        m_error = QStringLiteral("%1: cannot be written (%2)")
                      .arg(QDir::toNativeSeparators(projectFile), file.errorString());
        return false;
    }
    return true;
}

// The flag is set first and stays for the runs to come, while the call stops the one under way, if
// there is one.
void QuickDisc::cancel() {
    m_cancelled = true;
    if (m_running)
        m_running->cancel();
}

} // namespace bdforge
