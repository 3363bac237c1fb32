// Uses the installed headers and library: encodes a command, writes an index
// and checks the bytes it wrote.
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/bdnav/index.h>
#include <bdforge/bdnav/navcmd.h>
#include <bdforge/util/version.h>

#include <QFile>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    BD_COMMAND cmd;
    VM_Branch_JumpTitle(0, 0, 0, cmd.bytes);
    CBDMixInfo job;
    job.createMenu()->createButton()->addCommand(cmd);
    if (job.menu(0)->button(0)->commandCount() != 1 || cmd.bytes[7] != 1)
        return 3;
    // The record's fields by name: 16-bit, host byte order.
    CBDButton* button = job.menu(0)->button(0);
    button->setWord(BD_BUTTON_X, 0x1234);
    quint16 x = 0;
    std::memcpy(&x, button->buttonHeader() + 5, sizeof x);
    if (x != 0x1234 || button->word(BD_BUTTON_X) != 0x1234)
        return 6;
    // The headers' version and the loaded library's are one here.
    int major = -1, minor = -1, patch = -1;
    bdforge_get_version(&major, &minor, &patch);
    if (major != BDFORGE_VERSION_MAJOR || minor != BDFORGE_VERSION_MINOR ||
        patch != BDFORGE_VERSION_PATCH || std::strcmp(bdforge_version(), BDFORGE_VERSION_STRING))
        return 7;
    static_assert(BDFORGE_VERSION_CHECK(BDFORGE_VERSION_MAJOR, BDFORGE_VERSION_MINOR, 0),
                  "the version check takes the headers' own version");
    static_assert(!BDFORGE_VERSION_CHECK(BDFORGE_VERSION_MAJOR + 1, 0, 0),
                  "a later major version is not reached");
    const QString path = QString::fromLocal8Bit(argv[1]);
    if (index_build(path, 2) != 0)
        return 4;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() != 108 + 24 || f.read(4) != "INDX")
        return 5;
    std::puts("host ok");
    return 0;
}
