#ifndef BDFORGE_ULTRAHDVIEW_P_H
#define BDFORGE_ULTRAHDVIEW_P_H

// What verify tells of an Ultra HD disc: its index's version and extension,
// and the dynamic range of HEVC video.

#include <bdforge/discview/discverify.h>

#include <QByteArray>
#include <QString>

namespace bdforge {
namespace discview {

// The Ultra HD facts of index.bdmv's bytes; `present` false for a Blu-ray disc.
DiscUltraHd readUltraHdIndex(const QByteArray& index);

// "Ultra HD Blu-ray (0300): 4K, HDR10 and SDR, starts in HDR10"
QString ultraHdLine(const DiscUltraHd& uhd);

// " HDR10 BT.2020" for an HEVC stream whose clip information gives them; empty otherwise.
QString dynamicRangeSuffix(const VerifyStream& s);

} // namespace discview
} // namespace bdforge

#endif
