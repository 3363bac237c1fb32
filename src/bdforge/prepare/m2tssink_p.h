#ifndef BDFORGE_M2TSSINK_P_H
#define BDFORGE_M2TSSINK_P_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace prep {

// Takes the muxer's 192-byte source packets and writes them to a file as they
// come. On the way it sets the program map's stream types to the disc's codes
// and gives subtitle streams their language, which the muxer leaves out.
class M2tsSink {
public:
    explicit M2tsSink(int fd) : m_fd(fd) {}

    void setStream(int pid, uint8_t streamType, const std::string& language);

    // AVIOContext write callback; `opaque` is the sink.
    static int write(void* opaque, const uint8_t* data, int size);
    bool flush();
    int error() const { return m_error; }
    int64_t written() const { return m_written; }

private:
    void completeProgramMap(uint8_t* packet);
    bool writeOut(const uint8_t* data, size_t size);

    struct Stream {
        uint8_t type;
        std::string language;
    };
    int m_fd;
    int m_error = 0;
    int64_t m_written = 0;
    std::vector<uint8_t> m_pending;
    std::vector<uint8_t> m_buffer;
    std::map<int, Stream> m_streams;
};

// CRC-32 of MPEG-2 sections.
uint32_t sectionCrc(const uint8_t* data, size_t size);

// Rewrites a program map section held whole in one 188-byte transport packet.
// False (packet untouched) when it is not one or the result would not fit.
bool rewriteProgramMap(uint8_t* packet, const std::map<int, uint8_t>& types,
                       const std::map<int, std::string>& languages);

} // namespace prep

#endif
