#ifndef BDFORGE_JSONFIELDS_P_H
#define BDFORGE_JSONFIELDS_P_H

// Small pieces shared by the JSON reports of a project's check and of a disc.

#include <bdforge/bdnav/bd_command.h>
#include <bdforge/discview/discverify.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <cstdint>

namespace bdforge {
namespace json {

inline QJsonArray strings(const QStringList& list) {
    return QJsonArray::fromStringList(list);
}

inline QString hex(const unsigned char* bytes, int n) {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), n).toHex());
}

inline QJsonObject command(const BD_COMMAND& c) {
    return QJsonObject{{"bytes", hex(c.bytes, 12)}, {"text", describeCommand(c)}};
}

// Ticks and counts stay below 2^53, which a JSON number holds exactly.
inline QJsonValue number(uint64_t v) {
    return QJsonValue(double(v));
}

} // namespace json
} // namespace bdforge

#endif
