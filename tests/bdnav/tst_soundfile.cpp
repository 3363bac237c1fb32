// BDMV/AUXDATA/sound.bdmv as libbluray's sound parser reads it.

#include "support/discfixture.h"

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/bdnav/sound.h>

#include <libbluray/bluray.h>
#include <libbluray/log_control.h>

#include <QTemporaryDir>
#include <QtTest>

#include <vector>

class TestSoundFile : public QObject {
    Q_OBJECT
private slots:
    void playerReadsEverySound();
    void refused_data();
    void refused();
};

// A mono and a stereo clip of different lengths, each sample its own value:
// libbluray gives back the channels, the frames and every sample.
void TestSoundFile::playerReadsEverySound() {
    bd_set_debug_mask(DBG_CRIT);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CBDMixInfo job;
    // bd_open is given a disc folder, not a lone sound file, so a one-title disc is built first
    // and sound.bdmv is added to it.
    job.addVideo(discfixture::titleClip(QStringLiteral("sound_title.m2ts"), 1.0));
    QVector<QStringList> subtitles;
    const QString disc = dir.filePath(QStringLiteral("disc"));
    QCOMPARE(job.createBDMovie(disc, subtitles), 0);

    std::vector<short> mono(4800), stereo(2 * 700);
    // The values run from -16000 to 4799 * 7 - 16000 = 17593, within the range of a short.
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = short(int(i * 7) - 16000);
    // Interleaved samples falling from 9000 to 9000 - 1399 * 13 = -9187, so swapped channels or a
    // shifted sample would show.
    for (size_t i = 0; i < stereo.size(); ++i)
        stereo[i] = short(-int(i * 13) + 9000);
    // The length is in frames, not samples: 1400 stereo samples are 700 frames. The clips only
    // point into the vectors, which must stay alive and unresized until sound_build returns.
    const tagSOUND_CLIP clips[] = {{1, unsigned(mono.size()), mono.data()},
                                   {2, unsigned(stereo.size() / 2), stereo.data()}};
    QVERIFY(QDir().mkpath(disc + QStringLiteral("/BDMV/AUXDATA")));
    QCOMPARE(sound_build(disc + QStringLiteral("/BDMV/AUXDATA/sound.bdmv"), clips, 2), 0);

    BLURAY* bd = bd_open(QFile::encodeName(disc).constData(), nullptr);
    QVERIFY(bd);
    const struct {
        const std::vector<short>* samples;
        unsigned channels;
    } want[] = {{&mono, 1}, {&stereo, 2}};
    for (unsigned k = 0; k < 2; ++k) {
        BLURAY_SOUND_EFFECT e;
        QCOMPARE(bd_get_sound_effect(bd, k, &e), 1);
        QCOMPARE(unsigned(e.num_channels), want[k].channels);
        // Checked before the loop, so that reading e.samples up to the wanted size stays within
        // what the player reports: 700 frames of 2 channels are 1400 samples.
        QCOMPARE(size_t(e.num_frames) * e.num_channels, want[k].samples->size());
        for (size_t i = 0; i < want[k].samples->size(); ++i)
            QCOMPARE(e.samples[i], (*want[k].samples)[i]);
    }
    BLURAY_SOUND_EFFECT none;
    // Sound numbers start at 0, so 2 is the first one past the two clips, and the player answers 0
    // instead of 1.
    QCOMPARE(bd_get_sound_effect(bd, 2, &none), 0);
    bd_close(bd);
}

void TestSoundFile::refused_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("count");
    QTest::newRow("no clips") << 1 << 0;
    QTest::newRow("three channels") << 3 << 1;
    QTest::newRow("256 clips") << 1 << 256;
}

void TestSoundFile::refused() {
    QFETCH(int, channels);
    QFETCH(int, count);
    QTemporaryDir dir;
    // At least one clip is allocated even for a count of 0, so data() points at a real element and
    // the count alone makes the list empty.
    std::vector<tagSOUND_CLIP> clips(
        size_t(qMax(count, 1)), tagSOUND_CLIP{static_cast<unsigned char>(channels), 0, nullptr});
    const QString path = dir.filePath(QStringLiteral("sound.bdmv"));
    QCOMPARE(sound_build(path, clips.data(), unsigned(count)), -1);
    // A refusal must also leave no file behind at the path, not even an empty one.
    QVERIFY(!QFile::exists(path));
}

QTEST_MAIN(TestSoundFile)
#include "tst_soundfile.moc"
