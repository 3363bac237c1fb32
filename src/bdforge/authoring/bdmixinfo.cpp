/*
 * Keeps the settings of a disc build in memory and turns the work of its stages into one progress
 * figure. A job owns its menus and popups, a menu owns its buttons, and a button holds up to three
 * pictures, a command list and a raw header. Pictures given by path are decoded at once through a
 * cache shared by all buttons, and a refusal is stored on the button for later reading. Once
 * buttons and pictures are final, fillButtonStates() writes the object ids into the headers.
 * During a build, TSMuxerCallback() carries percentages to updateProgress(), which weighs them by
 * the list from setProgressStages(), and carries a stop request back to the worker.
 */
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/bdmixinfo_p.h>
#include <bdforge/authoring/buildprogress_p.h>
#include <bdforge/bdnav/movieobject.h>
#include <bdforge/util/videotables_p.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QMutex>
#include <QThread>

#include <cmath>
#include <cstring>

#define FORMAT_SIZE(code, width, height, interlaced, name) {width, height},
// The code column is dropped, so a row is found by its place alone: the zero row takes index 0 and
// the first listed format index 1. Reordering the row list would silently shift sizes. More than
// seven rows do not compile, and fewer leave zero rows at the end.
const int g_videoFormat[8][2] = {{0, 0}, BD_VIDEO_FORMAT_ROWS(FORMAT_SIZE)};
#undef FORMAT_SIZE

// ---- CBDButton

struct CBDButton::Private {
    // By PictureState: the pictures, and the images handed out by normalImage()
    // and the others, which stand for them once handed out.
    ButtonPicture pictures[3];
    // Meaningful only where handedOut is true; otherwise pictures[] holds the state's picture.
    QImage expanded[3];
    // While true, pictures[] is null for that state and expanded[] is the only copy of the
    // picture.
    bool handedOut[3] = {false, false, false};
    // Filled by the path setters when a picture is refused for its size; empty otherwise.
    QString pictureProblems[3]; // normal, selected, activated
    // Kept even when the file could not be loaded; empty for pictures given as images.
    QString picturePaths[3];
    int page = 0;
    bool shownAtStart = true;
};

CBDButton::CBDButton() : d(new Private) {
    // Zero bytes also give a command count of 0, which agrees with the empty command list.
    std::memset(m_header, 0, sizeof m_header);
}

CBDButton::~CBDButton() {
    delete d;
}

// The copy gets a Private of its own, so later changes to one button do not reach the other. An
// image reference handed out earlier still belongs to the button it came from.
CBDButton::CBDButton(const CBDButton& other)
    : m_commands(other.m_commands), d(new Private(*other.d)) {
    std::memcpy(m_header, other.m_header, sizeof m_header);
}

CBDButton& CBDButton::operator=(const CBDButton& other) {
    if (this != &other) {
        std::memcpy(m_header, other.m_header, sizeof m_header);
        // Assigns into the existing Private instead of replacing it, so image references handed
        // out by this button stay valid, though they now show the other button's image.
        m_commands = other.m_commands;
        *d = *other.d;
    }
    return *this;
}

// All picture setters end here. It discards an image handed out earlier with any edits made to it,
// and clears the problem and path, so the path setters must write those two after this call, not
// before.
void CBDButton::setPicture(PictureState state, const ButtonPicture& picture) {
    d->pictures[state] = picture;
    d->expanded[state] = QImage();
    d->handedOut[state] = false;
    d->pictureProblems[state].clear();
    d->picturePaths[state].clear();
}

// In the order normal, selected, activated; a file used for two states is listed twice.
QStringList CBDButton::picturePaths() const {
    QStringList paths;
    for (const QString& path : d->picturePaths)
        if (!path.isEmpty())
            paths << path;
    return paths;
}

void CBDButton::setNormalImage(const QImage& image) {
    setPicture(NormalState, ButtonPicture(image));
}

void CBDButton::setSelectedImage(const QImage& image) {
    setPicture(SelectedState, ButtonPicture(image));
}

void CBDButton::setActivatedImage(const QImage& image) {
    setPicture(ActivatedState, ButtonPicture(image));
}

void CBDButton::setNormalImage(const ButtonPicture& picture) {
    setPicture(NormalState, picture);
}

void CBDButton::setSelectedImage(const ButtonPicture& picture) {
    setPicture(SelectedState, picture);
}

void CBDButton::setActivatedImage(const ButtonPicture& picture) {
    setPicture(ActivatedState, picture);
}

// The first call moves the picture into a full image and drops the stored form, so edits through
// the returned reference become the button's picture. Later calls return the same image. The
// reference lives as long as the button, but after setPicture() writes through it no longer count.
QImage& CBDButton::expanded(PictureState state) {
    if (!d->handedOut[state]) {
        d->expanded[state] = d->pictures[state].image();
        d->pictures[state] = ButtonPicture();
        d->handedOut[state] = true;
    }
    return d->expanded[state];
}

ButtonPicture CBDButton::picture(PictureState state) const {
    // A handed-out image is wrapped anew at each call, because the holder of the reference may
    // have changed its pixels since the last one.
    return d->handedOut[state] ? ButtonPicture::kept(d->expanded[state]) : d->pictures[state];
}

QString CBDButton::pictureProblem(PictureState state) const {
    return d->pictureProblems[state];
}

QString CBDButton::picturePath(PictureState state) const {
    return d->picturePaths[state];
}

// Reports just the first problem, in the order normal, selected, activated; empty when there is
// none.
QString CBDButton::pictureProblem() const {
    for (const QString& problem : d->pictureProblems)
        if (!problem.isEmpty())
            return problem;
    return QString();
}

namespace {

// Pictures decoded lately, so that one file used by many buttons is decoded once;
// implicit sharing keeps one copy of the pixels. Keyed by the file's path, size
// and time of change, so an edited file is read again.
class PictureCache {
public:
    // A null result means "not cached". That is unambiguous because loadButtonPicture() inserts no
    // null pictures. The result is returned by value, so it outlives the removal of its entry by
    // another thread.
    ButtonPicture find(const QString& key) {
        QMutexLocker lock(&m_mutex);
        for (const Entry& e : m_entries)
            if (e.key == key)
                return e.image;
        return ButtonPicture();
    }
    // Drops the entry inserted first, not the one used least lately, as find() does not reorder:
    // the 17th insertion removes the first. Two threads that miss the same key may both insert it;
    // find() then returns the earlier entry.
    void insert(const QString& key, const ButtonPicture& image) {
        QMutexLocker lock(&m_mutex);
        if (m_entries.size() >= kEntries)
            m_entries.removeFirst();
        m_entries.append(Entry{key, image});
    }

private:
    struct Entry {
        QString key;
        ButtonPicture image;
    };
    static const int kEntries = 16;
    QMutex m_mutex;
    // Oldest insertion first, at most kEntries long; touched only while m_mutex is held.
    QList<Entry> m_entries;
};

PictureCache& pictureCache() {
    // Built at the first call; the language makes that safe when several threads arrive together.
    static PictureCache cache;
    return cache;
}

// A picture larger than any menu page is refused from its header: a small file
// can describe a picture of gigabytes. A file that cannot be read leaves a null
// image; the build decides what that means.
ButtonPicture loadButtonPicture(const QString& path, const char* state, QString& problem) {
    const QFileInfo info(path);
    // The line breaks keep the fields apart: without them, path "a1" with size 23 and path "a12"
    // with size 3 would both start "a123".
    const QString key = info.absoluteFilePath() + QLatin1Char('\n') + QString::number(info.size()) +
                        QLatin1Char('\n') +
                        QString::number(info.lastModified().toMSecsSinceEpoch());
    ButtonPicture cached = pictureCache().find(key);
    if (!cached.isNull())
        return cached;
    QImageReader reader(path);
    // Takes the size without decoding the pixels. An unreadable file gives -1 x -1, which passes
    // the test below, so it ends as a null picture with no problem text.
    const QSize size = reader.size();
    if (size.width() > BD_MENU_PAGE_WIDTH || size.height() > BD_MENU_PAGE_HEIGHT) {
        problem = QCoreApplication::translate("bdforge", "The %1 picture %2 is %3 x %4, larger "
                                                         "than a menu page (%5 x %6).")
                      .arg(QLatin1String(state), path)
                      .arg(size.width())
                      .arg(size.height())
                      .arg(int(BD_MENU_PAGE_WIDTH))
                      .arg(int(BD_MENU_PAGE_HEIGHT));
        return ButtonPicture();
    }
    const ButtonPicture picture(reader.read());
    // Failures are not cached, so a file that appears or is repaired later is tried again at the
    // next call.
    if (!picture.isNull())
        pictureCache().insert(key, picture);
    return picture;
}

} // namespace

// The file is read during this call, so later changes to it do not reach the button. If it is
// refused, the button has no normal picture but keeps the path and the reason.
void CBDButton::setNormalImage(const QString& path) {
    QString problem;
    setPicture(NormalState, loadButtonPicture(path, "normal", problem));
    // After setPicture(), which clears both the problem and the path.
    d->pictureProblems[NormalState] = problem;
    d->picturePaths[NormalState] = path;
}

void CBDButton::setSelectedImage(const QString& path) {
    QString problem;
    setPicture(SelectedState, loadButtonPicture(path, "selected", problem));
    d->pictureProblems[SelectedState] = problem;
    d->picturePaths[SelectedState] = path;
}

void CBDButton::setActivatedImage(const QString& path) {
    QString problem;
    setPicture(ActivatedState, loadButtonPicture(path, "activated", problem));
    d->pictureProblems[ActivatedState] = problem;
    d->picturePaths[ActivatedState] = path;
}

void CBDButton::addCommand(BD_COMMAND command) {
    m_commands.append(command);
    const quint16 count = static_cast<quint16>(m_commands.size());
    // The header repeats the list's length as a 16-bit number in host byte order, so commands must
    // be added through here to keep the two equal. The copy is bytewise because offset 33 is odd
    // and may not be aligned for a 16-bit write.
    std::memcpy(m_header + 33, &count, sizeof count);
}

int CBDButton::page() const {
    return d->page;
}

void CBDButton::setPage(int page) {
    d->page = page;
}

bool CBDButton::shownAtStart() const {
    return d->shownAtStart;
}

void CBDButton::setShownAtStart(bool shown) {
    d->shownAtStart = shown;
}

// ---- CBDMenu

struct CBDMenu::Private {
    double stillSeconds = 30;
    int defaultButton = 0;
    bool keepSelection = false;
    bool opacityFromImages = false;
    bool keepBackgroundAudio = false;
    bool popup = false;
    // Its length is the page count, so there is always at least one page.
    QVector<int> pageDefaults{0xFFFF}; // by page; entry 0 unused
    unsigned userTimeout = 0;
};

int CBDMenu::pageCount() const {
    return d->pageDefaults.size();
}

void CBDMenu::setPageCount(int pages) {
    const int before = d->pageDefaults.size();
    // Keeps the count within 1 to 255: 0 becomes 1 and 300 becomes 255. Shrinking forgets the
    // defaults of the dropped pages, and growing again does not bring them back.
    d->pageDefaults.resize(qBound(1, pages, 255));
    // resize() fills new entries with 0, which would read as button id 0. Going from 1 page to 3
    // sets entries 1 and 2 to 0xFFFF here.
    for (int p = before; p < d->pageDefaults.size(); ++p)
        d->pageDefaults[p] = 0xFFFF;
}

// Page 0 and pages that do not exist give 0xFFFF, the same as a page with no default set.
int CBDMenu::pageDefaultButton(int page) const {
    return page > 0 && page < d->pageDefaults.size() ? d->pageDefaults[page] : 0xFFFF;
}

void CBDMenu::setPageDefaultButton(int page, int buttonId) {
    // Other pages are ignored without notice, so setPageCount() has to come first.
    if (page > 0 && page < d->pageDefaults.size())
        d->pageDefaults[page] = buttonId;
}

unsigned CBDMenu::userTimeout() const {
    return d->userTimeout;
}

void CBDMenu::setUserTimeout(unsigned ticks) {
    d->userTimeout = ticks;
}

CBDMenu::CBDMenu() : d(new Private) {}

bool CBDMenu::isPopup() const {
    return d->popup;
}

void CBDMenu::setPopup(bool popup) {
    d->popup = popup;
}

CBDMenu::~CBDMenu() {
    // Covers buttons from createButton() and addButton() alike.
    qDeleteAll(m_buttons);
    delete d;
}

void CBDMenu::setStillSeconds(double seconds) {
    d->stillSeconds = seconds;
}

double CBDMenu::stillSeconds() const {
    return d->stillSeconds;
}

bool CBDMenu::keepBackgroundAudio() const {
    return d->keepBackgroundAudio;
}

void CBDMenu::setKeepBackgroundAudio(bool keep) {
    d->keepBackgroundAudio = keep;
}

int CBDMenu::defaultButton() const {
    return d->defaultButton;
}

void CBDMenu::setDefaultButton(int buttonId) {
    d->defaultButton = buttonId;
}

bool CBDMenu::keepSelection() const {
    return d->keepSelection;
}

void CBDMenu::setKeepSelection(bool keep) {
    d->keepSelection = keep;
}

bool CBDMenu::opacityFromImages() const {
    return d->opacityFromImages;
}

void CBDMenu::setOpacityFromImages(bool on) {
    d->opacityFromImages = on;
}

void CBDMenu::addAudioFile(const QString& path, const QString& second) {
    m_audioFiles.append(qMakePair(path, second));
}

// The menu keeps ownership; the pointer is valid until the menu is destroyed.
CBDButton* CBDMenu::createButton() {
    CBDButton* button = new CBDButton;
    m_buttons.append(button);
    return button;
}

// Takes ownership, so the button must come from new and belong to no other menu. A null entry is
// accepted and still takes up an index, which shifts the object ids of the buttons after it.
void CBDMenu::addButton(CBDButton* button) {
    m_buttons.append(button);
}

bool CBDMenu::hasNormalImages() const {
    for (CBDButton* button : m_buttons)
        if (button && button->hasPicture(CBDButton::NormalState))
            return true;
    return false;
}

namespace {

// One state's object range: a single object, or none.
void putState(CBDButton* button, BD_BUTTON_FIELD_E first, BD_BUTTON_FIELD_E last, bool shown,
              int id) {
    const quint16 value = shown ? quint16(id) : quint16(BD_BUTTON_NO_OBJECT);
    button->setWord(first, value);
    button->setWord(last, value);
}

} // namespace

// Object ids come from a button's index in the list, so this must run after the last button or
// picture change, and again if one follows. A state without a picture gets BD_BUTTON_NO_OBJECT at
// both ends of its range.
void CBDMenu::fillButtonStates() {
    const bool normals = hasNormalImages();
    for (int b = 0; b < m_buttons.size(); ++b) {
        CBDButton* button = m_buttons[b];
        if (!button)
            continue;
        putState(button, BD_BUTTON_NORMAL_FIRST, BD_BUTTON_NORMAL_LAST,
                 normals && button->hasPicture(CBDButton::NormalState), normalObjectId(b));
        // Both sound bytes are overwritten at each run, so a sound has to be written after this
        // call to last.
        button->setByte(BD_BUTTON_SELECTED_SOUND, BD_BUTTON_NO_SOUND);
        putState(button, BD_BUTTON_SELECTED_FIRST, BD_BUTTON_SELECTED_LAST,
                 button->hasPicture(CBDButton::SelectedState), selectedObjectId(b));
        button->setByte(BD_BUTTON_ACTIVATED_SOUND, BD_BUTTON_NO_SOUND);
        putState(button, BD_BUTTON_ACTIVATED_FIRST, BD_BUTTON_ACTIVATED_LAST,
                 button->hasPicture(CBDButton::ActivatedState), activatedObjectId(b));
    }
}

// ---- CBDMixInfo

CBDMixInfo::CBDMixInfo() : QObject(nullptr), m_errorList(new QStringList), d(new Private) {
    d->buildProgress.reset(new BuildProgress(*this));
    setParallelTitles(QThread::idealThreadCount());
}

void CBDMixInfo::setParallelTitles(int titles) {
    // At least one title is always worked on, even where the system cannot tell its thread count
    // and reports -1.
    d->parallelTitles = qBound(1, titles, int(kMaxParallelTitles));
}

int CBDMixInfo::parallelTitles() const {
    return d->parallelTitles;
}

void CBDMixInfo::setUltraHd(bool ultraHd) {
    d->ultraHd = ultraHd;
    // The flag is held twice. setPrepareSettings() copies it the same way, so the two agree
    // whichever setter is called last.
    d->prepareSettings.ultraHd = ultraHd;
}

bool CBDMixInfo::ultraHd() const {
    return d->ultraHd;
}

CBDMixInfo::~CBDMixInfo() {
    qDeleteAll(m_menus);
    // The popups are reached through d, so they go before it.
    qDeleteAll(d->popups);
    delete m_errorList;
    delete d;
}

// Takes ownership of the popup and deletes the one it replaces, which makes pointers from
// popupMenu() for that title invalid. Null just removes the entry.
void CBDMixInfo::setPopupMenu(int title, CBDMenu* popup) {
    CBDMenu* earlier = d->popups.take(title);
    // Setting the same popup again must not delete it, as it is put back below.
    if (earlier != popup)
        delete earlier;
    if (popup)
        d->popups.insert(title, popup);
}

CBDMenu* CBDMixInfo::popupMenu(int title) const {
    return d->popups.value(title, nullptr);
}

CBDMenu* CBDMixInfo::createMenu() {
    CBDMenu* menu = new CBDMenu;
    m_menus.append(menu);
    return menu;
}

// Takes ownership: the destructor deletes the menu along with those from createMenu().
void CBDMixInfo::addMenu(CBDMenu* menu) {
    m_menus.append(menu);
}

void CBDMixInfo::setChapters(int title, const QVector<qint64>& startsMs) {
    // An empty list and no entry read back the same from chapters(), so nothing is stored for it.
    if (startsMs.isEmpty())
        d->chapters.remove(title);
    else
        d->chapters.insert(title, startsMs);
}

void CBDMixInfo::setTitleAfter(int title, int after) {
    // Any other value, BD_TITLE_AFTER_MENU included, removes the entry, and titleAfter() then
    // answers BD_TITLE_AFTER_MENU.
    if (after == BD_TITLE_AFTER_NEXT || after == BD_TITLE_AFTER_STOP)
        d->titleAfter.insert(title, after);
    else
        d->titleAfter.remove(title);
}

void CBDMixInfo::setFirstPlay(const QString& path) {
    d->firstPlay = path;
}

QString CBDMixInfo::firstPlay() const {
    return d->firstPlay;
}

int CBDMixInfo::titleAfter(int title) const {
    return d->titleAfter.value(title, BD_TITLE_AFTER_MENU);
}

QVector<qint64> CBDMixInfo::chapters(int title) const {
    return d->chapters.value(title);
}

void CBDMixInfo::setTitleTracks(int title, const TrackSelection& tracks) {
    // A selection that lists no tracks but carries a style is still kept.
    if (!tracks.anyListed() && tracks.style.empty())
        d->tracks.remove(title);
    else
        d->tracks.insert(title, tracks);
}

TrackSelection CBDMixInfo::titleTracks(int title) const {
    return d->tracks.value(title);
}

void CBDMixInfo::setSubtitleLines(int title, const QStringList& lines) {
    if (lines.isEmpty())
        d->subtitleLines.remove(title);
    else
        d->subtitleLines.insert(title, lines);
}

QStringList CBDMixInfo::subtitleLines(int title) const {
    return d->subtitleLines.value(title);
}

void CBDMixInfo::setPrepareInputs(bool on) {
    d->prepareInputs = on;
}

bool CBDMixInfo::prepareInputs() const {
    return d->prepareInputs;
}

void CBDMixInfo::setPrepareSettings(const PrepareSettings& settings) {
    d->prepareSettings = settings;
    d->prepareSettings.ultraHd = d->ultraHd; // the job says what disc it makes
}

// Refers to the stored settings, so a later setter call shows through it; copy it to keep a
// snapshot.
const PrepareSettings& CBDMixInfo::prepareSettings() const {
    return d->prepareSettings;
}

void CBDMixInfo::setTitleVideoBitrates(const QVector<int>& kbps) {
    d->titleVideoBitrates = kbps;
}

QVector<int> CBDMixInfo::titleVideoBitrates() const {
    return d->titleVideoBitrates;
}

void CBDMixInfo::setFitRefusal(const QString& message) {
    d->fitRefusal = message;
}

QString CBDMixInfo::fitRefusal() const {
    return d->fitRefusal;
}

void CBDMixInfo::setInputAnalyses(InputAnalyses* analyses) {
    d->inputAnalyses = analyses;
}

InputAnalyses* CBDMixInfo::inputAnalyses() const {
    return d->inputAnalyses;
}

void CBDMixInfo::setLinkStreams(bool link) {
    d->linkStreams = link;
}

bool CBDMixInfo::linkStreams() const {
    return d->linkStreams;
}

void CBDMixInfo::setButtonSounds(const QVector<ButtonSound>& sounds) {
    d->buttonSounds = sounds;
}

const QVector<CBDMixInfo::ButtonSound>& CBDMixInfo::buttonSounds() const {
    return d->buttonSounds;
}

void CBDMixInfo::setProtectedFiles(const QStringList& paths) {
    d->protectedFiles = paths;
}

const QStringList& CBDMixInfo::protectedFiles() const {
    return d->protectedFiles;
}

bool CBDMixInfo::stopRequested() const {
    // An atomic read, so workers can poll it while another thread calls terminate().
    return d->stopRequested.load();
}

bool CBDMixInfo::isBuilding() const {
    return d->building.load();
}

QStringList CBDMixInfo::warnings() const {
    return d->warnings;
}

void CBDMixInfo::addWarning(const QString& text) {
    d->warnings.append(text);
}

QVector<BuildError> CBDMixInfo::errors() const {
    return d->errors;
}

void CBDMixInfo::addVideo(const QString& path) {
    m_videos.append(path);
}

void CBDMixInfo::terminate() {
    // Set before the signal, so a slot run directly by it already sees stopRequested() as true.
    // The flag is not cleared here.
    d->stopRequested = true;
    emit stopping();
}

QString CBDMixInfo::errorMessage() const {
    return m_errorList->join(QStringLiteral("\r\n"));
}

// Replaces the earlier list and its total together, since updateProgress() divides one by the
// other. The current stage index is left as it was.
void CBDMixInfo::setProgressStages(const QVector<qint64>& weights) {
    m_stageList = weights;
    m_totalSize = 0;
    for (qint64 weight : weights)
        m_totalSize += weight;
}

// Finished stages count in full and the current one by its share. With weights 100 and 300, index
// 1 and 50 percent, done is 100 and current 150, so 250 of 400 gives 62.5. The worker's own
// percentage is passed along beside it.
void CBDMixInfo::updateProgress(double percent) {
    const int stages = m_stageList.size();
    // A negative index counts as the first stage.
    const int index = qMax(0, m_dispositionIndex);
    if (m_totalSize <= 0) {
        // Nothing to weigh (all inputs empty or missing): report start or end.
        d->buildProgress->report(index >= stages ? 100.0 : 0.0, percent);
        return;
    }

    qint64 done = 0;
    // An index past the last stage adds up the whole list and stops there.
    for (int i = 0; i < qMin(index, stages); ++i)
        done += m_stageList[i];
    // Workers may report past 100 (a muxer output growing beyond its estimate),
    // or infinity and NaN when they had nothing to measure against; such a
    // share counts as nothing done. The sum stays in double precision, so no
    // integer conversion can overflow.
    double current = 0.0;
    // With the index past the end there is no current stage, so the result is exactly the finished
    // weight: 400 of 400 gives 100.
    if (index < stages) {
        const double share = percent / 100.0 * static_cast<double>(m_stageList[index]);
        if (std::isfinite(share))
            current = std::trunc(share);
    }
    d->buildProgress->report(
        (static_cast<double>(done) + current) / static_cast<double>(m_totalSize) * 100.0, percent);
}

// ---- ErrorList

void ErrorList::addError(const QString& text) {
    append(text);
}

void ErrorList::addFunctionError(const QString& name) {
    append(QStringLiteral("ERROR: %1 function failed.").arg(name));
}

void ErrorList::addFunctionErrorWithCode(const QString& name, int code) {
    append(QStringLiteral("ERROR: %1 function failed. [Code: %2]").arg(name).arg(code));
}

void ErrorList::addFileNotExistsError(const QString& path) {
    append(
        QStringLiteral("ERROR: The file '%1' does not exits, please reinstall program.").arg(path));
}

// ---- free functions

// False once the build is to stop: a copy under way ends at its next chunk.
bool TSMuxerCallback(void* context, double percent) {
    // The cast is unchecked: context must be a CBDMixInfo pointer passed as void*, and not null.
    CBDMixInfo* job = static_cast<CBDMixInfo*>(context);
    job->updateProgress(percent);
    // Asked after the report, so progress is still passed on for the chunk during which the stop
    // came.
    return !job->stopRequested();
}

// Groups coding types by the kind of stream they belong to. Secondary audio shares the class of
// primary audio, while text subtitles have a class apart from PG.
int CodeType2StreamClass(unsigned char codingType) {
    switch (codingType) {
    case BD_CODING_MPEG1_VIDEO:
    case BD_CODING_MPEG2_VIDEO:
    case BD_CODING_H264:
    case BD_CODING_HEVC:
    case BD_CODING_VC1:
        return BD_STREAM_CLASS_VIDEO;
    case BD_CODING_MPEG1_AUDIO:
    case BD_CODING_MPEG2_AUDIO:
    case BD_CODING_LPCM:
    case BD_CODING_AC3:
    case BD_CODING_DTS:
    case BD_CODING_TRUEHD:
    case BD_CODING_EAC3:
    case BD_CODING_DTSHD:
    case BD_CODING_DTSHD_MASTER:
    case BD_CODING_EAC3_SECONDARY:
    case BD_CODING_DTSHD_SECONDARY:
        return BD_STREAM_CLASS_AUDIO;
    case BD_CODING_PG:
        return BD_STREAM_CLASS_PG;
    case BD_CODING_IG:
        return BD_STREAM_CLASS_IG;
    case BD_CODING_TEXT_SUBTITLE:
        return BD_STREAM_CLASS_TEXT_SUBTITLE;
    default:
        // An unknown type is not an error; callers have to expect this class.
        return BD_STREAM_CLASS_OTHER;
    }
}
