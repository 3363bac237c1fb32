#ifndef STANDIN_TSSINK_H
#define STANDIN_TSSINK_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace standin {

// Receives the transport stream from the muxer and writes it to a file descriptor as it
// comes, so that the output grows while the mux runs. On the way it completes the
// program map: the muxer writes no language for graphics streams and only the plain DTS
// stream type, so those are filled in here.
class TsSink {
public:
    TsSink(int fd, int packetSize);

    void setLanguage(int pid, const std::string& lang);
    void setStreamType(int pid, uint8_t type);

    // AVIOContext write callback; `opaque` is the sink.
    static int write(void* opaque, uint8_t* buf, int size);
    // Writes whatever is still held; false on a write error (errno kept in error()).
    bool flush();
    int error() const { return error_; }

private:
    void onPacket(uint8_t* packet); // `packet` points at the sync byte
    bool writeOut(const uint8_t* data, size_t size);

    int fd_;
    int packetSize_;
    int error_ = 0;
    std::vector<uint8_t> pending_;
    std::map<int, std::string> languages_;
    std::map<int, uint8_t> streamTypes_;
};

// CRC-32 of MPEG-2 sections (polynomial 0x04C11DB7, no reflection, initial value all ones).
uint32_t mpegCrc32(const uint8_t* data, size_t size);

// Rewrites the program map section in one 188-byte transport packet: stream types of the
// given PIDs replaced, ISO 639 language descriptors added where a PID has none. Returns
// false (packet untouched) when the packet holds no complete program map section or the
// result would not fit.
bool completeProgramMap(uint8_t* packet, const std::map<int, std::string>& languages,
                        const std::map<int, uint8_t>& streamTypes);

} // namespace standin

#endif
