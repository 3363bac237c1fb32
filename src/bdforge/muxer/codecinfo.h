#ifndef BDFORGE_CODECINFO_H
#define BDFORGE_CODECINFO_H

/// \file
/// Tracks of a tsMuxeR job: codec names, stream properties and meta-line options.

#include <bdforge/util/bdforge_global.h>

#include <QString>
#include <QStringList>

/// Codec type derived from the display name: the order of the groups is the
/// order of the tracks in a meta file.
enum CODEC_TYPE_E {
    CODEC_TYPE_OTHER = 0,
    CODEC_TYPE_VIDEO = 1,
    CODEC_TYPE_AUDIO = 2,
    CODEC_TYPE_SUBTITLE = 3,
};

/// One elementary stream of a tsMuxeR job, taken from one or more source files.
/// parent and child are the caller's links; the track neither owns nor follows them.
class BDFORGE_EXPORT CodecInfo {
public:
    CodecInfo();
    ~CodecInfo();

    int codecType() const;

    int trackID() const { return m_trackID; }
    void setTrackID(const int& trackID) { m_trackID = trackID; }

    const QString& displayName() const { return m_displayName; }
    void setDisplayName(const QString& name) { m_displayName = name; }

    const QString& programName() const { return m_programName; }
    void setProgramName(const QString& name) { m_programName = name; }

    const QString& description() const { return m_description; }
    void setDiscription(const QString& description) { m_description = description; }

    const QString& mplsFile() const { return m_mplsFile; }
    void setMplsFile(const QString& mplsFile) { m_mplsFile = mplsFile; }

    bool checkFPS() const { return m_checkFPS; }
    void setCheckFPS(bool on) { m_checkFPS = on; }

    bool checkLevel() const { return m_checkLevel; }
    void setCheckLevel(bool on) { m_checkLevel = on; }

    bool addSEI() const { return m_addSEI; }
    void setAddSEI(bool on) { m_addSEI = on; }

    bool addSPS() const { return m_addSPS; }
    void setAddSPS(bool on) { m_addSPS = on; }

    int delPulldown() const { return m_delPulldown; }
    void setDelPulldown(int value) { m_delPulldown = value; }

    /// Time shift in milliseconds.
    int delay() const { return m_delay; }
    void setDelay(int ms) { m_delay = ms; }

    bool dtsDownconvert() const { return m_dtsDownconvert; }
    void setDtsDownconvert(bool on) { m_dtsDownconvert = on; }

    int nested() const { return m_nested; }
    void setNested(int nested) { m_nested = nested; }

    CodecInfo* parent() const { return m_parent; }
    void setParent(CodecInfo* parent) { m_parent = parent; }

    CodecInfo* child() const { return m_child; }
    void setChild(CodecInfo* child) { m_child = child; }

    bool bindFps() const { return m_bindFps; }
    void setBindFps(bool on) { m_bindFps = on; }

    /// Source files in play order; append to this list to add files.
    QStringList& fileList() { return m_fileList; }
    const QStringList& fileList() const { return m_fileList; }

    const QString& fpsText() const { return m_fpsText; }
    void setFpsText(const QString& text) { m_fpsText = text; }

    const QString& fpsTextOrig() const { return m_fpsTextOrig; }
    void setFpsTextOrig(const QString& text) { m_fpsTextOrig = text; }

    const QString& levelText() const { return m_levelText; }
    void setLevelText(const QString& text) { m_levelText = text; }

    const QString& scanningText() const { return m_scanningText; }
    void setScanningText(const QString& text) { m_scanningText = text; }

    const QString& arText() const { return m_arText; }
    void setArText(const QString& text) { m_arText = text; }

    int width() const { return m_width; }
    void setWidth(int width) { m_width = width; }

    int height() const { return m_height; }
    void setHeight(int height) { m_height = height; }

    const QString& lang() const { return m_lang; }
    void setLang(const QString& lang) { m_lang = lang; }

    int bps() const { return m_bps; }
    void setBps(int bps) { m_bps = bps; }

    int samplerate() const { return m_samplerate; }
    void setSamplerate(int samplerate) { m_samplerate = samplerate; }

    int channels() const { return m_channels; }
    void setChannels(int channels) { m_channels = channels; }

    bool exclude() const { return m_exclude; }
    void setExclude(bool on) { m_exclude = on; }

private:
    int m_trackID = 0;
    QString m_displayName;
    QString m_programName;
    QString m_description;
    QString m_mplsFile;
    bool m_checkFPS = false;
    bool m_checkLevel = false;
    bool m_addSEI = true;
    bool m_addSPS = true;
    int m_delPulldown = -1;
    int m_delay = 0;
    bool m_dtsDownconvert = false;
    int m_nested = 0;
    CodecInfo* m_parent = nullptr;
    CodecInfo* m_child = nullptr;
    bool m_bindFps = true;
    QStringList m_fileList;
    QString m_fpsText;
    QString m_fpsTextOrig;
    QString m_levelText;
    QString m_scanningText; ///< empty but not null
    QString m_arText;
    int m_width = 0;
    int m_height = 0;
    QString m_lang;
    int m_bps = 0;
    int m_samplerate = 0;
    int m_channels = 0;
    bool m_exclude = false;
};

/// 0 other, 1 video, 2 audio, 3 subtitle; a null track is "other".
BDFORGE_EXPORT int getCodecType(const CodecInfo* info);

/// Track order of a title: by codec type, then by track number.
BDFORGE_EXPORT bool myComparator(const CodecInfo* a, const CodecInfo* b);

#endif
