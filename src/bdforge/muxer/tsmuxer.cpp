#include <bdforge/muxer/tsmuxer.h>

#include <bdforge/muxer/eventwait_p.h>
#include <bdforge/muxer/metafile.h>
#include <bdforge/muxer/shellprocess.h>
#include <bdforge/util/bdcodes.h>
#include <bdforge/util/textutil.h>
#include <bdforge/util/videotables.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <unistd.h>
#endif

TSMuxer* tsMuxer = nullptr;

// Two threads asking first make one controller between them.
TSMuxer* GetTSMuxer() {
    static QBasicMutex making;
    QMutexLocker lock(&making);
    if (!tsMuxer)
        tsMuxer = new TSMuxer();
    return tsMuxer;
}

namespace {

const int kWaitSliceMs = 50;
// Bytes per copy step, 512 KiB. It also sets how often myCopyFile() lets events run and can be
// cancelled.
const qint64 kCopyChunk = 524288;

// Rounds toward zero; values tsMuxeR printed out of range clamp instead of
// overflowing.
int truncToInt(double v) {
    // NaN fails both range comparisons below and would reach the cast, whose result is then
    // undefined. Otherwise 3e9 gives the largest int and -1.7 gives -1.
    if (std::isnan(v))
        return 0;
    if (v >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(v);
}

// The value after `key` when the line holds it (at its start when `atStart`).
bool valueAfter(const QString& line, const QString& key, bool atStart, QString& value) {
    // For the key "Track ID:    " the line "Track ID:    4113" yields "4113". When the key is
    // missing, `value` keeps what it held.
    const int pos = atStart ? (line.startsWith(key) ? 0 : -1) : line.indexOf(key);
    if (pos < 0)
        return false;
    value = line.mid(pos + key.length());
    return true;
}

int plainInt(const QString& text) {
    bool ok = false;
    // The whole text must be a number: "4113" is read, "4113 x" gives 0.
    const int n = text.toInt(&ok, 10);
    return ok ? n : 0;
}

double percentOf(qint64 size, long long total) {
    // Without an expected size there is nothing to measure against.
    if (total <= 0)
        return 0.0;
    // 512 of 2048 gives 25; a size above the expected total gives more than 100.
    return double(size) / double(total) * 100.0;
}

// Total size of a folder tree; a progress estimate only.
qint64 spaceCalculate(const QString& folder) {
    QDir dir(folder);
    if (!dir.exists() || !dir.isReadable())
        return 0;
    qint64 total = 0;
    // This filter also lists "." and "..", so the name test below is what keeps the recursion from
    // running forever.
    const QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::Files);
    for (const QFileInfo& entry : entries) {
        total += entry.size();
        const QString name = entry.fileName();
        // A linked folder could lead back up the tree; it is not followed.
        if (entry.isDir() && !entry.isSymLink() && name != QLatin1String(".") &&
            name != QLatin1String(".."))
            total += spaceCalculate(entry.absoluteFilePath());
    }
    return total;
}

// Copies the next `size` bytes of `in` to `out`. Where the kernel can move them
// between the two files itself (copy_file_range), they never pass through this
// process, which saves one of the two memory copies a read and a write cost per
// byte. When the first attempt shows that the files do not allow it (another
// file system, an old kernel), `inKernel` turns false and this and every later
// chunk go through `buffer`.
bool copyChunk(QFile& in, QFile& out, qint64 size, bool& inKernel, bool first, QByteArray& buffer) {
#ifdef Q_OS_LINUX
    if (inKernel) {
        qint64 done = 0;
        while (done < size) {
            // Null offsets make the kernel use and advance each file's own position, so the next
            // chunk carries on where this one ended.
            const ssize_t n = ::copy_file_range(in.handle(), nullptr, out.handle(), nullptr,
                                                size_t(size - done), 0);
            if (n > 0) {
                // The call may move less than asked; the loop then requests the rest.
                done += n;
            } else if (n < 0 && errno == EINTR) {
                // A signal interrupted the call before any data moved, so it is simply repeated.
                continue;
            } else if (first && done == 0 &&
                       (n == 0 || errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP ||
                        errno == EINVAL || errno == EBADF)) {
                // Nothing has moved, so both files are still at their start:
                // some file systems refuse the call, some report 0 for a file
                // that still has data. The buffered path decides.
                inKernel = false;
                break;
            } else {
                return false; // a short source, a full disk, an I/O error
            }
        }
        // Still true means the loop moved the full size; after the break it is false and the chunk
        // continues in the buffered path.
        if (inKernel)
            return true;
    }
#else
    Q_UNUSED(inKernel);
    Q_UNUSED(first);
#endif
    // The size never exceeds kCopyChunk, so it fits an int.
    buffer.resize(int(size));
    // A short read is a failure, for example when the source shrank during the copy.
    if (in.read(buffer.data(), size) != size)
        return false;
    // A full disk must not pass for a finished copy.
    return out.write(buffer.constData(), size) == size;
}

// The captured console output of one run lies in a folder of the run's own in
// the temporary folder, made exclusively and readable by this user only, so
// that no file or link of someone else's at a fixed name is written through;
// it goes with everything in it when the run is over.
class CaptureFolder {
public:
    explicit CaptureFolder(const QString& parent) {
        m_parent = parent.isEmpty() ? QDir::tempPath() : parent;
        // mkdtemp() replaces the six X characters in place, so it needs a writable buffer, which
        // then holds the real name. On failure m_path stays empty, and made() reports that.
        QByteArray name = QFile::encodeName(m_parent + QStringLiteral("/.bdforge-run-XXXXXX"));
        if (::mkdtemp(name.data()))
            m_path = QFile::decodeName(name);
    }
    ~CaptureFolder() {
        // The test is essential: a QDir with an empty path means the working directory, which
        // would be deleted with all its contents.
        if (!m_path.isEmpty())
            QDir(m_path).removeRecursively();
    }
    // Two copies would both remove the same folder, the first while the other still uses it.
    CaptureFolder(const CaptureFolder&) = delete;
    CaptureFolder& operator=(const CaptureFolder&) = delete;

    bool made() const { return !m_path.isEmpty(); }
    QString failure() const {
        return QStringLiteral("Can not make a scratch folder in %1.")
            .arg(QDir::toNativeSeparators(m_parent));
    }
    QString output() const {
        return QDir::toNativeSeparators(m_path + QStringLiteral("/__output.txt"));
    }
    QString error() const {
        return QDir::toNativeSeparators(m_path + QStringLiteral("/__error.txt"));
    }

private:
    QString m_parent;
    QString m_path;
};

} // namespace

TSMuxer::TSMuxer() : QObject(nullptr) {}

TSMuxer::~TSMuxer() {
    clear();
}

TitleObject* TSMuxer::addTitleObject() {
    TitleObject* title = new TitleObject();
    m_titleObjects.append(title);
    return title;
}

void TSMuxer::deleteTitleObject(TitleObject* title) {
    if (!title)
        return;
    // Taken off the list before it is destroyed, so the list never holds a pointer to a deleted
    // title.
    m_titleObjects.removeAll(title);
    delete title;
}

void TSMuxer::prepare() {
    m_outputLines.clear();
    m_errorList.clear();
}

bool TSMuxer::saveMetaLinesToFile(const QString& path, const QStringList& lines) {
    return saveMetaLines(path, lines);
}

bool TSMuxer::myCopyFile(const QString& source, const QString& target, void* context,
                         ProgressCallback callback) {
    // Opening the target truncates it; copying a file onto itself would empty it.
    const QString sourceCanonical = QFileInfo(source).canonicalFilePath();
    if (!sourceCanonical.isEmpty() && sourceCanonical == QFileInfo(target).canonicalFilePath())
        return false;

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const qint64 total = in.size();
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
#ifdef Q_OS_LINUX
    // Blocks reserved for the whole copy up front spare the file system a
    // reservation per page written (ext4: a fifth of the copy's time). The size
    // still grows as the bytes arrive; where the call is refused the copy goes
    // on as it would have.
    if (total > 0)
        (void)::fallocate(out.handle(), FALLOC_FL_KEEP_SIZE, 0, total);
#endif

    if (total > 0) {
        qint64 remaining = total;
        int last = 0;
        bool inKernel = true;
        QByteArray buffer;
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, kWaitSliceMs);
            const qint64 size = qMin(remaining, kCopyChunk);
            if (!copyChunk(in, out, size, inKernel, remaining == total, buffer))
                return false;
            remaining -= size;
            if (callback) {
                const double p = 100.0 - double(remaining) / double(total) * 100.0;
                if (p - last > 1.0) {
                    if (!callback(context, p)) {
                        in.close();
                        out.close();
                        return false;
                    }
                    last = truncToInt(p);
                }
            }
        } while (remaining > 0);
    }
    if (!out.flush())
        return false;
    out.close();
    if (out.error() != QFileDevice::NoError)
        return false;

    if (callback)
        callback(context, 100.0);
    return true;
}

void TSMuxer::terminate() {
    for (ActiveRun& run : m_activeRuns) {
        // The flag is set besides the call to stop(), because runToEnd() uses it to repeat an
        // early stop and to turn the result into -3. This does not wait for the runs to end.
        run.stopRequested = true;
        run.runner->stop();
    }
}

QString TSMuxer::tsMuxerPath() const {
    return tsMuxerProgram();
}

// Starts the runner and returns once it has ended, calling `tick` on this thread after every
// slice. The caller keeps ownership and deletes the runner afterwards.
template <typename Tick> int TSMuxer::runToEnd(ShellProcess* runner, Tick tick) {
    // Registered before the start, so that a terminate() arriving at any moment of the run finds
    // it.
    m_activeRuns.append(ActiveRun{runner, false});
    runner->start();
    while (!runner->isFinished()) {
        bdforge::waitForThreadSlice(runner, kWaitSliceMs);
        // A stop that came before the program was up is repeated until it lands.
        for (const ActiveRun& run : std::as_const(m_activeRuns)) {
            if (run.runner == runner && run.stopRequested)
                runner->stop();
        }
        tick();
    }
    // Joins the thread before its results are read and the caller deletes it.
    runner->wait();
    bool stopped = false;
    // Looked up by pointer, because runs started or ended by events during the wait can shift the
    // positions in the list.
    for (int i = 0; i < m_activeRuns.size(); ++i) {
        if (m_activeRuns.at(i).runner == runner) {
            stopped = m_activeRuns.at(i).stopRequested;
            m_activeRuns.removeAt(i);
            break;
        }
    }

    m_outputLines.append(runner->procStdOutput());
    int result = runner->processReturnValue();
    if (stopped) {
        // A requested stop outranks the program's own code, even if tsMuxeR finished successfully
        // just as the request came.
        result = -3;
        m_errorList.append(runner->procStdError());
        m_errorList.append(QStringLiteral("tsMuxeR was terminated."));
    } else if (result != 0) {
        m_errorList.append(runner->procStdError());
    }
    return result;
}

int TSMuxer::shellAndCatchOutput(const QString& program, QStringList arguments,
                                 ProgressCallback callback) {
    Q_UNUSED(callback);
    m_outputLines.clear();
    m_errorList.clear();
    // Declared before the runner exists and destroyed after it is deleted, so the capture files
    // outlast the run that writes them.
    const CaptureFolder capture(m_temporaryDir);
    if (!capture.made()) {
        m_errorList.append(capture.failure());
        return -2;
    }
    ShellProcess* runner = new ShellProcess(program, arguments, ShellProcess::CatchToFiles,
                                            capture.output(), capture.error());
    const int result = runToEnd(runner, [] {});
    delete runner;
    return result;
}

int TSMuxer::addVideo(const QString& file, const QString& language) {
    prepare();
    if (!m_currentTitleObject) {
        m_errorList.append(QStringLiteral("No current title to add tracks to."));
        return -1;
    }
    m_currentFile = file;
    const int result = shellAndCatchOutput(tsMuxerPath(), QStringList{file}, nullptr);

    QVector<CodecInfo*> infos;
    // Parsed even after a failed run, since this is what copies tsMuxeR's "Error: " lines into
    // m_errorList.
    getCodecInfo(infos);
    continueAddFile(infos);
    // The host may have cleared the current title while the probe let events run.
    if (result != 0 || !m_currentTitleObject) {
        // Until the title takes them, the tracks belong to this method. If the title vanished
        // during a successful probe, the result is still 0 although nothing was added.
        qDeleteAll(infos);
        return result;
    }
    for (CodecInfo* info : std::as_const(infos)) {
        const int type = info->codecType();
        if (type == CODEC_TYPE_OTHER) {
            delete info;
            continue;
        }
        // The caller's language only fills a gap, and only for audio; a reported language wins.
        if (type == CODEC_TYPE_AUDIO && info->lang().isEmpty())
            info->setLang(language);
        m_currentTitleObject->addCodecInfo(info);
    }
    return result;
}

// Relies on addVideo() appending to the end of the title. Here the given language replaces even a
// reported one.
int TSMuxer::addSubtitle(const QString& file, const QString& language, int delay) {
    const int result = addVideo(file, language);
    if (result == 0 && m_currentTitleObject && m_currentTitleObject->codecInfoCount() > 0) {
        CodecInfo* last = m_currentTitleObject->lastCodecInfo();
        last->setLang(language);
        last->setDelay(delay);
    }
    return result;
}

// Reads the report line by line, with `current` as the track that detail lines belong to. A
// nonzero trackNumber means that a track line is still waiting for its type line. Clearing `infos`
// destroys no tracks, so the caller must not pass in ones it still owns there.
void TSMuxer::getCodecInfo(QVector<CodecInfo*>& infos) {
    infos.clear();
    m_reportedFiles.clear();
    int trackNumber = 0;
    CodecInfo* current = nullptr;
    QString value;
    for (const QString& line : std::as_const(m_outputLines)) {
        if (valueAfter(line, QStringLiteral("Track ID:    "), false, value)) {
            trackNumber = plainInt(value);
            current = new CodecInfo();
            infos.append(current);
            current->setTrackID(trackNumber);
        }
        if (valueAfter(line, QStringLiteral("Stream type: "), false, value)) {
            // A type line without its own track line opens a track of its own.
            if (trackNumber == 0 || !current) {
                current = new CodecInfo();
                infos.append(current);
            }
            // A placeholder that stays only if no "Stream info: " line follows for this track.
            current->setDiscription(QStringLiteral("Can't detect codec"));
            current->setDisplayName(value);
            if (value != QLatin1String("H.264")) {
                current->setAddSEI(false);
                current->setAddSPS(false);
            }
            // The number is used up, so a second type line without a track line starts a new track
            // instead of overwriting this one.
            trackNumber = 0;
        }
        if (current && valueAfter(line, QStringLiteral("Stream ID:   "), false, value))
            current->setProgramName(value);
        if (current && valueAfter(line, QStringLiteral("Stream info: "), false, value))
            current->setDiscription(value);
        if (current && valueAfter(line, QStringLiteral("Stream lang: "), false, value))
            current->setLang(value);
        if (current && valueAfter(line, QStringLiteral("Stream delay: "), false, value))
            current->setDelay(plainInt(value));
        // Errors count only at the start of a line, while the stream fields above are found
        // anywhere in it.
        if (valueAfter(line, QStringLiteral("Error: "), true, value))
            m_errorList.append(value);
        // The name is taken from position 17 onward; a shorter line gives an empty one.
        if (line.startsWith(QLatin1String("File #")))
            m_reportedFiles.append(line.mid(17));
    }
}

void TSMuxer::continueAddFile(QVector<CodecInfo*>& infos) {
    for (CodecInfo* info : std::as_const(infos)) {
        if (m_reportedFiles.isEmpty()) {
            info->fileList().append(m_currentFile);
        } else {
            info->fileList().append(m_reportedFiles.first());
            info->setMplsFile(QFileInfo(m_currentFile).baseName());
        }

        const QString& descr = info->description();
        if (descr.contains(QLatin1String("not found"))) {
            info->setCheckFPS(true);
            continue;
        }
        switch (info->codecType()) {
        case CODEC_TYPE_VIDEO: {
            const float fps = extractFloatFromDescr(descr, QStringLiteral("Frame rate: "));
            const int width =
                truncToInt(extractFloatFromDescr(descr, QStringLiteral("Resolution: ")) + 0.5);
            info->setWidth(width);
            const int height = truncToInt(
                extractFloatFromDescr(descr, QString::number(width) + QLatin1Char(':')) + 0.5);
            info->setHeight(height);
            // 23.976 and 29.97 are given as their ratios.
            const double f = fps;
            const BD_FRAME_RATE* film = bd_frame_rate(BD_VIDEO_RATE_24000_1001);
            const BD_FRAME_RATE* ntsc = bd_frame_rate(BD_VIDEO_RATE_30000_1001);
            if (std::fabs(f - film->value) < 0.000001)
                info->setFpsText(QLatin1String(film->ratio));
            else if (std::fabs(f - ntsc->value) < 0.000001)
                info->setFpsText(QLatin1String(ntsc->ratio));
            else
                info->setFpsText(myFloatToStr(fps));
            info->setFpsTextOrig(myFloatToStr(fps));
            info->setScanningText(
                extractStringFromDescr(descr, QStringLiteral("%1:%2").arg(width).arg(height), 1));
            info->setLevelText(myFloatToStr(extractFloatFromDescr(descr, QStringLiteral("@"))));
            break;
        }
        case CODEC_TYPE_AUDIO:
            info->setBps(truncToInt(extractFloatFromDescr(descr, QStringLiteral("Bitrate: "))));
            info->setSamplerate(
                truncToInt(extractFloatFromDescr(descr, QStringLiteral("Sample Rate: "))));
            info->setChannels(
                truncToInt(extractFloatFromDescr(descr, QStringLiteral("Channels: "))));
            break;
        default:
            break;
        }
    }
}

void TSMuxer::doAppendInt(QVector<CodecInfo*>& infos, const QString& newName,
                          const QString& existingName) {
    for (CodecInfo* info : std::as_const(infos)) {
        QStringList& files = info->fileList();
        const int pos = files.indexOf(existingName);
        // Inserts right behind the first match and leaves tracks without the name alone. Adding B
        // and then C behind A therefore gives A, C, B.
        if (pos >= 0)
            files.insert(pos + 1, newName);
    }
}

// Returns -1 without a current title, 11 when the meta file cannot be saved, -2 without a capture
// folder, -3 after terminate(), otherwise the runner's value.
int TSMuxer::execute(const QString& output, void* context, long long totalSize,
                     ProgressCallback callback) {
    m_progressContext = context;
    prepare();
    if (!m_currentTitleObject) {
        m_errorList.append(QStringLiteral("No current title to mux."));
        return -1;
    }
    const QStringList lines = m_currentTitleObject->getMetaLines();
    const QString metaFile = QDir::toNativeSeparators(QFileInfo(output).absolutePath() +
                                                      QStringLiteral("/__tsMuxer_bd.meta"));
    if (!saveMetaLinesToFile(metaFile, lines)) {
        m_errorList.append(QStringLiteral("Can't save meta info to file."));
        return 11;
    }

    const CaptureFolder capture(m_temporaryDir);
    if (!capture.made()) {
        // The meta file is already on disk here, so this early exit has to remove it too.
        QFile::remove(metaFile);
        m_errorList.append(capture.failure());
        return -2;
    }
    ShellProcess* runner =
        new ShellProcess(tsMuxerPath(), QStringList{metaFile, output}, ShellProcess::CatchToFiles,
                         capture.output(), capture.error());
    // Measures progress by what has appeared on disk. The callback's answer is ignored here,
    // unlike in myCopyFile(); a mux is stopped through terminate().
    const int result = runToEnd(runner, [&] {
        if (!callback)
            return;
        const QFileInfo info(output);
        if (!info.exists())
            return;
        // The output may be a folder tree or a single file, so the size is summed or read
        // directly.
        const qint64 size = info.isDir() ? spaceCalculate(output) : info.size();
        callback(context, percentOf(size, totalSize));
    });
    // Removed only now, because tsMuxeR gets its job from this file while it runs.
    QFile::remove(metaFile);
    delete runner;
    return result;
}
