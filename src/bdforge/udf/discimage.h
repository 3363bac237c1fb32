#ifndef BDFORGE_DISCIMAGE_H
#define BDFORGE_DISCIMAGE_H

/// \file
/// Disc images of a built tree: label, media check and padding.

#include <bdforge/udf/udfimage.h>
#include <bdforge/util/bdforge_global.h>

#include <QDateTime>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QVector>

/// Blu-ray media an image can be checked against (and padded to).
enum DISC_MEDIA_E {
    DISC_MEDIA_NONE = 0, ///< no limit
    DISC_MEDIA_BD25,
    DISC_MEDIA_BD50,
    DISC_MEDIA_BD66,
    DISC_MEDIA_BD100,
};

/// A disc image of a Blu-ray tree, written to a file: the files are given by
/// their place on the disc and the local file their bytes come from. The image
/// is written under a temporary name beside the target ("IMAGE.XXXXXX.part",
/// locked while it is written) and renamed at the end, so a failed write leaves
/// nothing behind and an earlier image in place; parts that killed writers left
/// are removed by the next write of that image.
/// Runs on the calling thread and keeps its event loop turning.
class BDFORGE_EXPORT DiscImage : public QObject {
    Q_OBJECT
public:
    explicit DiscImage(QObject* parent = nullptr);
    ~DiscImage() override;

    void setVolumeLabel(const QString& label) { m_label = label; }
    QString volumeLabel() const { return m_label; }
    /// Media the image must fit on; with padding the image takes its whole size.
    void setMedia(DISC_MEDIA_E media) { m_media = media; }
    DISC_MEDIA_E media() const { return m_media; }
    void setPadToMedia(bool pad) { m_pad = pad; }
    /// Time stamp of every file and of the volume; the time of prepare() when unset.
    void setRecordingTime(const QDateTime& time) { m_time = time; }

    /// A file (its size taken when the image is prepared) and a folder of the disc.
    void addFile(const QString& discPath, const QString& source);
    void addFolder(const QString& discPath);
    /// BDMV and CERTIFICATE of a disc folder with everything in them; nothing
    /// else of the folder goes into the image. False with a message when the
    /// folder is no disc folder, cannot be read or holds a name that is not UTF-8. The label
    /// defaults to the folder's name.
    bool addDiscFolder(const QString& folder);

    /// Lays the image out and checks it against the media; 0 or a result code
    /// (UDF_IMAGE_RESULT_E) with the error string set.
    int prepare();
    /// Bytes of the prepared image.
    qint64 imageSize() const;

    /// Prepares when needed and writes the image to imagePath; 0 or a result code.
    int write(const QString& imagePath);

    QString errorString() const { return m_error; }

    /// Asks a running write() to stop: it ends with UDF_IMAGE_STOPPED, leaving
    /// no partial image. Meant for slots run while write() turns the event loop.
    void requestStop() { m_stop = true; }

    /// Whether an image written at imagePath would take the place of `file`: the
    /// same file, also through a symbolic or hard link, or, where one of them is
    /// not there yet, the same place once links are resolved.
    static bool replacesFile(const QString& imagePath, const QString& file);

    /// A label made from a name (a folder's, a file's): characters beyond the
    /// Basic Multilingual Plane left out, cut to what a UDF label holds.
    static QString labelFromName(const QString& name);

    /// Capacity of the media in bytes; 0 for no media.
    static qint64 mediaBytes(DISC_MEDIA_E media);
    /// "bd25", "bd50", "bd66", "bd100" or "none".
    static bool mediaFromName(const QString& name, DISC_MEDIA_E* media);
    /// The name mediaFromName() reads: "bd25" … "bd100", "none" for no media.
    static QString mediaName(DISC_MEDIA_E media);
    /// The media as a sentence names it: "a BD-25" … "a BD-100"; empty for no media.
    static QString mediaText(DISC_MEDIA_E media);

signals:
    /// Bytes written of all that the image writes (holes of padding not counted).
    void progress(qint64 written, qint64 total);

private:
    bool addTree(const QString& local, const QString& discPath, QSet<QString>& seen);
    static bool reportProgress(void* context, uint64_t done, uint64_t total);

    QString m_label;
    DISC_MEDIA_E m_media = DISC_MEDIA_NONE;
    bool m_pad = false;
    QDateTime m_time;
    QVector<QPair<QString, QString>> m_files; ///< disc path, source
    QVector<QString> m_folders;
    UdfImagePlan m_plan;
    bool m_prepared = false;
    QString m_error;
    qint64 m_lastEvents = 0;
    bool m_stop = false;
};

#endif
