#ifndef BDFORGE_BURN_DISCBURNER_H
#define BDFORGE_BURN_DISCBURNER_H

/// \file
/// Writing a disc image to a blank BD-R or BD-RE with xorriso, and reading the
/// disc back to compare it with the image.

#include <bdforge/burn/xorrisotext.h>
#include <bdforge/util/bdforge_global.h>

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

/// Result codes of DiscBurner::burn().
enum BURN_RESULT_E {
    BURN_OK = 0,
    BURN_NO_PROGRAM = 1,    ///< xorriso is not installed or cannot be started
    BURN_BAD_IMAGE = 2,     ///< the image is missing, empty or unreadable
    BURN_NO_DRIVE = 3,      ///< no drive was found, or xorriso cannot open the one named
    BURN_BAD_TARGET = 4,    ///< the target cannot be written safely (a link, a folder)
    BURN_NO_MEDIA = 5,      ///< no disc in the drive, or one that is not a BD-R or BD-RE
    BURN_NOT_BLANK = 6,     ///< the disc (or the file) holds data already
    BURN_TOO_SMALL = 7,     ///< the image does not fit the space on the disc
    BURN_WRITE_FAILED = 8,  ///< xorriso failed while writing
    BURN_VERIFY_FAILED = 9, ///< what was read back differs from the image
    BURN_STOPPED = 10,      ///< stopped by cancel()
};

/// Writes a disc image to a blank BD-R or BD-RE through xorriso (run as a
/// program with an argument list, never through a shell), after checking that
/// the disc is blank and large enough, then reads the disc back and compares
/// it with the image. The target is a drive (found with xorriso when none is
/// named) or a plain file standing in for one (xorriso's "stdio:" targets).
/// burn() runs on the calling thread and keeps its event loop turning, so that
/// progress arrives and cancel() can be called from a slot meanwhile.
class BDFORGE_EXPORT DiscBurner : public QObject {
    Q_OBJECT
public:
    /// What burn() is doing.
    enum Stage {
        Inspecting, ///< finding the drive, reading the medium's state
        Writing,    ///< xorriso writes the image
        Verifying,  ///< reading the disc back
    };
    Q_ENUM(Stage)

    explicit DiscBurner(QObject* parent = nullptr);
    ~DiscBurner() override;

    void setImage(const QString& path) { m_image = path; }
    QString image() const { return m_image; }
    /// A drive ("/dev/sr0"), a file path standing in for one, or "stdio:" and a
    /// file path; empty (the default): the first drive xorriso finds.
    void setDevice(const QString& device) { m_device = device; }
    QString device() const { return m_device; }
    /// Write speed as a multiple of the Blu-ray base speed; 0 (the default): the drive's best.
    void setSpeed(int speed) { m_speed = speed; }
    int speed() const { return m_speed; }
    /// Checks the drive, the disc and the image, and writes nothing.
    void setDryRun(bool dryRun) { m_dryRun = dryRun; }
    bool dryRun() const { return m_dryRun; }
    /// The xorriso program; empty (the default): "xorriso" on the search path.
    void setProgram(const QString& program) { m_program = program; }
    QString program() const { return m_program; }

    /// The drives xorriso finds, by address; empty with `errorString` set when
    /// there are none or xorriso cannot run.
    QStringList findDrives(QString* errorString = nullptr);

    /// Checks, writes and reads back. 0 or a BURN_RESULT_E code with
    /// errorString() set. A file target that did not exist before is removed
    /// again when the write fails or is stopped.
    int burn();

    QString errorString() const { return m_error; }
    /// The xorriso address burned to ("/dev/sr0", "stdio:/path/file"), once known.
    QString target() const { return m_target; }
    /// The medium as the last burn() found it.
    BurnMediaState media() const { return m_media; }
    /// Bytes of the image, once burn() has looked at it.
    qint64 imageBytes() const { return m_imageBytes; }

public slots:
    /// Stops a burn() under way: xorriso is interrupted as on Ctrl+C, and
    /// burn() ends with BURN_STOPPED.
    void cancel() { m_cancel = true; }

signals:
    /// How far the stage has come, 0 to 100.
    void progress(DiscBurner::Stage stage, double percent);

private:
    int fail(int code, const QString& message);
    int runXorriso(const QStringList& args, QString* output, bool writing);
    int resolveTarget();
    int inspect();
    int openTargetFile(bool* created);
    int verify();

    QString m_image;
    QString m_device;
    int m_speed = 0;
    bool m_dryRun = false;
    QString m_program;
    QString m_error;
    QString m_target;
    QString m_targetFile; // the file of a stdio: target
    int m_targetFd = -1;  // that file, open while it is written, read back and cut
    BurnMediaState m_media;
    qint64 m_imageBytes = 0;
    std::atomic<bool> m_cancel{false};
};

#endif
