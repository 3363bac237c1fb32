#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Every seed is made here by hand: transport streams packet by packet (with a
16 x 16 H.264 picture whose single macroblock is coded as raw samples, an
MPEG-2 and a VC-1 sequence header, an AC-3 frame header), canned tsMuxeR probe
reports, tiny button images, meta-file titles, helper texts, disc projects and
trees of names. The media files of the planner's target are the exception: the
ffmpeg CLI makes tiny clips and pictures, of which the seeds keep the first
few kilobytes (the headers the planner reads).

Most targets read their input through libFuzzer's FuzzedDataProvider: strings
from the front, numbers from the back. `Fdp` below builds such inputs; the order
of its calls follows the order in which each target consumes its input, so a
change of that order in a target needs the same change here.

Run it from anywhere: python3 fuzz/make_corpus.py
"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


# ---------------------------------------------------------------- data provider

class Fdp:
    """Builds an input in FuzzedDataProvider's layout."""

    def __init__(self):
        self.front = bytearray()
        self.back = []  # bytes in the order they are consumed (from the end)

    def _bytes_for(self, span):
        n = 0
        while n < 8 and (span >> (8 * n)) > 0:
            n += 1
        return n

    def in_range(self, lo, hi, value):
        assert lo <= value <= hi
        span = hi - lo
        n = self._bytes_for(span)
        v = value - lo
        for k in reversed(range(n)):  # most significant byte consumed first
            self.back.append((v >> (8 * k)) & 0xFF)
        return self

    def integral(self, bits, signed, value):
        v = value - (-(1 << (bits - 1)) if signed else 0)
        for k in reversed(range(bits // 8)):
            self.back.append((v >> (8 * k)) & 0xFF)
        return self

    def boolean(self, b):
        self.back.append(1 if b else 0)
        return self

    def string(self, s, max_length):
        data = s.encode("utf-8") if isinstance(s, str) else bytes(s)
        assert len(data) <= max_length
        for c in data:
            self.front.append(c)
            if c == 0x5C:
                self.front.append(0x5C)
        if len(data) < max_length:
            self.front += b"\\x"
        return self

    def raw_front(self, data):
        self.front += data
        return self

    def build(self):
        return bytes(self.front) + bytes(reversed(self.back))

    # The targets' own helpers (fuzz_support.h).
    def text(self, s, max_bytes):
        self.in_range(0, 7, 1)  # UTF-8
        return self.string(s, max_bytes)

    def choice(self, index, n):
        return self.in_range(0, n, index)

    def choice_text(self, s, n, max_bytes):
        self.in_range(0, n, n)
        return self.text(s, max_bytes)

    DOUBLES = [0.0, 1.5, 8000.0, 2000.0, 24000.0, -1.0, 2.5e6, 99990.0, 23.976, 3725.5,
               59.9999, 360000.25, 1.0005, 1e-7, 1e300, -0.0, "nan", "inf"]

    def double(self, value):
        n = len(self.DOUBLES)
        if value in self.DOUBLES:
            return self.in_range(0, n + 1, self.DOUBLES.index(value))
        self.in_range(0, n + 1, n)
        return self.integral(32, True, int(round(value * 1000)))


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---------------------------------------------------------------- transport streams

def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


class Ts:
    """Source packets: 4-byte arrival time stamp, then a 188-byte transport packet."""

    def __init__(self):
        self.data = bytearray()
        self.cc = {}
        self.ats = 0

    def packet(self, pid, start, payload, pcr=None):
        assert len(payload) <= 184
        cc = self.cc.get(pid, 0)
        self.cc[pid] = (cc + 1) & 0x0F
        head = struct.pack(">I", self.ats & 0x3FFFFFFF)
        self.ats += 1000
        head += bytes([0x47, (0x40 if start else 0) | (pid >> 8), pid & 0xFF])
        if len(payload) == 184 and pcr is None:
            p = head + bytes([0x10 | cc]) + payload
        else:
            af = bytearray()
            if pcr is not None:
                base = pcr // 300
                ext = pcr % 300
                af += bytes([0x10]) + struct.pack(">IH", base >> 1,
                                                  ((base & 1) << 15) | 0x7E00 | ext)
            room = 183 - len(payload)
            if pcr is None and room == 0:
                af_bytes = bytes([0])
            else:
                if not af:
                    af = bytearray([0x00])
                af += b"\xFF" * (room - len(af))
                af_bytes = bytes([len(af)]) + af
            ctrl = 0x30 if payload else 0x20
            p = head + bytes([ctrl | cc]) + af_bytes + payload
        assert len(p) == 192, len(p)
        self.data += p

    def payload(self, pid, data):
        """Cuts data into packets; the first one starts a unit."""
        first = True
        while first or data:
            part, data = data[:184], data[184:]
            self.packet(pid, first, part)
            first = False

    def section(self, pid, table):
        self.packet(pid, True, bytes([0]) + table + b"\xFF" * (183 - len(table)))

    def pat(self, pmt_pid=0x0100):
        body = struct.pack(">HBBB", 1, 0xC1, 0, 0) + struct.pack(">HH", 1, 0xE000 | pmt_pid)
        sec = bytes([0x00]) + struct.pack(">H", 0xB000 | (len(body) + 4)) + body
        self.section(0, sec + struct.pack(">I", crc32_mpeg(sec)))

    def pmt(self, streams, pcr_pid=0x1001, pmt_pid=0x0100):
        es = b""
        for stype, pid in streams:
            es += bytes([stype]) + struct.pack(">HH", 0xE000 | pid, 0xF000)
        # The registration descriptor "HDMV" marks the Blu-ray stream types.
        info = bytes([0x05, 4]) + b"HDMV"
        body = struct.pack(">HBBB", 1, 0xC1, 0, 0)
        body += struct.pack(">HH", 0xE000 | pcr_pid, 0xF000 | len(info)) + info
        body += es
        sec = bytes([0x02]) + struct.pack(">H", 0xB000 | (len(body) + 4)) + body
        self.section(pmt_pid, sec + struct.pack(">I", crc32_mpeg(sec)))

    def pcr(self, pid, value):
        self.packet(pid, False, b"", pcr=value)

    def null(self, count=1):
        for _ in range(count):
            self.packet(0x1FFF, False, b"\xFF" * 184)


def pes(stream_id, pts, payload, dts=None, length=True):
    def stamp(prefix, t):
        return bytes([(prefix << 4) | ((t >> 29) & 0x0E) | 1, (t >> 22) & 0xFF,
                      ((t >> 14) & 0xFE) | 1, (t >> 7) & 0xFF, ((t << 1) & 0xFE) | 1])
    if dts is None:
        opt = bytes([0x80, 0x80, 5]) + stamp(2, pts)
    else:
        opt = bytes([0x80, 0xC0, 10]) + stamp(3, pts) + stamp(1, dts)
    size = len(opt) + len(payload) if length else 0
    if size > 0xFFFF:
        size = 0
    return b"\x00\x00\x01" + bytes([stream_id]) + struct.pack(">H", size) + opt + payload


# ---------------------------------------------------------------- H.264 by hand

class Bits:
    def __init__(self):
        self.bits = []

    def u(self, n, v):
        for k in reversed(range(n)):
            self.bits.append((v >> k) & 1)

    def ue(self, v):
        v += 1
        n = v.bit_length()
        self.u(n - 1, 0)
        self.u(n, v)

    def se(self, v):
        self.ue(2 * v - 1 if v > 0 else -2 * v)

    def align_zero(self):
        while len(self.bits) % 8:
            self.bits.append(0)

    def trailing(self):
        self.bits.append(1)
        self.align_zero()

    def bytes(self):
        assert len(self.bits) % 8 == 0
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            b = 0
            for bit in self.bits[i:i + 8]:
                b = (b << 1) | bit
            out.append(b)
        return bytes(out)


def escape(rbsp):
    out = bytearray()
    zeros = 0
    for b in rbsp:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def nal(header, rbsp):
    return b"\x00\x00\x00\x01" + bytes([header]) + escape(rbsp)


def h264_sps():
    b = Bits()
    b.u(8, 66)   # baseline
    b.u(8, 0xC0)  # constraint sets 0 and 1
    b.u(8, 10)   # level 1.0
    b.ue(0)      # sps id
    b.ue(0)      # log2 max frame num - 4
    b.ue(2)      # picture order count type
    b.ue(1)      # reference frames
    b.u(1, 0)
    b.ue(0)      # width in macroblocks - 1
    b.ue(0)      # height in map units - 1
    b.u(1, 1)    # frames only
    b.u(1, 1)    # direct 8x8 inference
    b.u(1, 0)    # no cropping
    b.u(1, 0)    # no VUI
    b.trailing()
    return nal(0x67, b.bytes())


def h264_pps():
    b = Bits()
    b.ue(0)
    b.ue(0)
    b.u(1, 0)  # CAVLC
    b.u(1, 0)
    b.ue(0)    # slice groups - 1
    b.ue(0)
    b.ue(0)
    b.u(1, 0)
    b.u(2, 0)
    b.se(0)
    b.se(0)
    b.se(0)
    b.u(1, 1)  # deblocking control present
    b.u(1, 0)
    b.u(1, 0)
    b.trailing()
    return nal(0x68, b.bytes())


def h264_idr(luma=0x80):
    b = Bits()
    b.ue(0)    # first macroblock
    b.ue(7)    # I slice, all of the picture
    b.ue(0)    # pps id
    b.u(4, 0)  # frame num
    b.ue(0)    # idr pic id
    b.u(1, 0)  # no output of prior pictures
    b.u(1, 0)  # no long-term reference
    b.se(0)    # qp delta
    b.ue(1)    # deblocking off
    b.ue(25)   # macroblock type I_PCM
    b.align_zero()
    for _ in range(256):
        b.u(8, luma)
    for _ in range(128):
        b.u(8, 0x80)
    b.trailing()
    return nal(0x65, b.bytes())


def h264_aud():
    return b"\x00\x00\x00\x01\x09\xF0"


def h264_frame(first=True):
    au = h264_aud()
    if first:
        au += h264_sps() + h264_pps()
    return au + h264_idr()


def mpeg2_frame():
    # Sequence header 16 x 16, aspect 1:1, 25 Hz, then a GOP and a picture start.
    b = Bits()
    b.u(12, 16)
    b.u(12, 16)
    b.u(4, 1)
    b.u(4, 3)
    b.u(18, 0x3FFFF)
    b.u(1, 1)
    b.u(10, 112)
    b.u(3, 0)
    seq = b"\x00\x00\x01\xB3" + b.bytes()
    # Sequence extension: main profile at main level, progressive, 4:2:0.
    b = Bits()
    b.u(4, 1)
    b.u(8, 0x48)
    b.u(1, 1)
    b.u(2, 1)
    b.u(2, 0)
    b.u(2, 0)
    b.u(12, 0)
    b.u(1, 1)
    b.u(8, 0)
    b.u(1, 0)
    b.u(2, 0)
    b.u(5, 0)
    seq += b"\x00\x00\x01\xB5" + b.bytes()
    gop = b"\x00\x00\x01\xB8\x00\x08\x00\x00"
    pic = b"\x00\x00\x01\x00\x00\x0F\xFF\xF8"
    return seq + gop + pic + b"\x00\x00\x01\x01" + b"\x12" * 20


def vc1_frame():
    seq = b"\x00\x00\x01\x0F" + bytes([0xCA, 0x86, 0x04, 0x3F, 0x8F, 0x0E, 0xD0, 0x80])
    entry = b"\x00\x00\x01\x0E" + bytes([0x40, 0x80, 0x48, 0x96, 0x00])
    return seq + entry + b"\x00\x00\x01\x0D" + b"\x5A" * 20


def ac3_frame():
    # 48 kHz, 32 kbit/s (64 words), stereo; the audio blocks are not coded.
    head = bytes([0x0B, 0x77, 0x00, 0x00, 0x00, 0x40, 0x40])
    return head + b"\x00" * (128 - len(head))


def stream(video, frames=3, audio=False, pgs=False, pid=0x1011):
    ts = Ts()
    streams = [(video, pid)]
    if audio:
        streams.append((0x81, 0x1100))
    if pgs:
        streams.append((0x90, 0x1200))
    ts.pat()
    ts.pmt(streams)
    sid = 0xE0 if video in (0x02, 0x1B) else 0xFD
    for i in range(frames):
        ts.pcr(0x1001, 27000000 + i * 1080000)
        if video == 0x1B:
            es = h264_frame(first=(i % 2 == 0))
        elif video == 0x02:
            es = mpeg2_frame()
        else:
            es = vc1_frame()
        ts.payload(pid, pes(sid, 90000 + 3600 * i, es, dts=90000 + 3600 * i - 3003, length=False))
        if audio:
            ts.payload(0x1100, pes(0xBD, 90000 + 2880 * i, ac3_frame()))
        if pgs:
            ts.payload(0x1200, pes(0xBD, 90000 + 3600 * i, b"\x16\x00\x05" + b"\x00" * 5))
    ts.null(2)
    return bytes(ts.data)


def split_start_code_stream():
    """The SPS start code straddles two packets, and the PES header sits behind
    an adaptation field."""
    ts = Ts()
    ts.pat()
    ts.pmt([(0x1B, 0x1011)])
    es = h264_frame()
    head = pes(0xE0, 90000, b"", length=False)
    first = head + h264_aud() + b"\x00" * (178 - len(head) - 6) + b"\x00\x00"
    ts.packet(0x1011, True, first[:184])
    rest = b"\x00\x01" + es[len(h264_aud()) + 4:]
    ts.payload(0x1011, rest)
    ts.packet(0x1011, True, pes(0xE0, 93600, h264_aud(), length=False))
    return bytes(ts.data)


# ---------------------------------------------------------------- targets

def scan_seeds():
    t = "fuzz_m2ts_scan"
    # Last byte: coding type (0 H.264, 1 MPEG-2, 2 VC-1), bit 7 takes the first packet's PID.
    write(t, "h264", stream(0x1B) + bytes([0]))
    write(t, "h264-audio", stream(0x1B, frames=4, audio=True) + bytes([0]))
    write(t, "mpeg2", stream(0x02, frames=8) + bytes([1]))
    write(t, "vc1", stream(0xEA, frames=8) + bytes([2]))
    write(t, "split-start-code", split_start_code_stream() + bytes([0]))
    # Raw frames, for the intra-frame tests on the whole input.
    write(t, "frame-h264", h264_frame() + bytes([0]))
    write(t, "frame-no-sps", h264_aud() + h264_pps() + h264_idr() + bytes([0]))


def transport_packets(source):
    """The 188-byte transport packets of a stream of source packets."""
    return b"".join(source[i + 4:i + 192] for i in range(0, len(source), 192))


def clpi_seeds():
    t = "fuzz_clpi_file"
    # Last byte: bit 0 a companion file follows, bit 1 the stream is 188-byte packets.
    write(t, "h264", stream(0x1B) + bytes([0]))
    write(t, "h264-packets", transport_packets(stream(0x1B)) + bytes([2]))
    write(t, "h264-ac3-pgs",
          transport_packets(stream(0x1B, frames=4, audio=True, pgs=True)) + bytes([2]))
    write(t, "mpeg2", transport_packets(stream(0x02, frames=8)) + bytes([2]))
    write(t, "vc1", transport_packets(stream(0xEA, frames=8)) + bytes([2]))
    # A companion file beside the stream: a clip-information header and little else.
    companion = b"HDMV0200" + struct.pack(">IIIII", 40, 60, 80, 0, 0) + b"\x00" * 12
    companion += b"\x00" * 120
    write(t, "h264-companion",
          stream(0x1B) + companion + struct.pack(">H", len(companion)) + bytes([1]))


REPORT_EXAMPLE = (
    "Track ID:    4113\n"
    "Stream type: H.264\n"
    "Stream ID:   V_MPEG4/ISO/AVC\n"
    "Stream info: High@4.1 Resolution: 1920:1080p Frame rate: 23.976\n"
    "Track ID:    4352\n"
    "Stream type: AC3\n"
    "Stream ID:   A_AC3\n"
    "Stream info: Bitrate: 448 Sample Rate: 48 Channels: 6\n"
    "Stream lang: eng\n")

REPORTS = {
    "example": REPORT_EXAMPLE,
    "playlist": (
        "File #00000 name=/media/BDMV/STREAM/00001.m2ts\n"
        "File #00001 name=/media/BDMV/STREAM/00002.m2ts\n" + REPORT_EXAMPLE),
    "not-found": (
        "Track ID:    1\n"
        "Stream type: VC-1\n"
        "Stream ID:   V_MS/VFW/WVC1\n"
        "Stream info: Resolution not found\n"),
    "type-without-track": (
        "Stream type: PGS\n"
        "Stream ID:   S_HDMV/PGS\n"
        "Stream type: SRT\n"
        "Stream ID:   S_SRT\n"
        "Stream lang: fre\n"
        "Stream delay: -120\n"),
    "rates": (
        "Track ID:    4113\nStream type: MPEG-2\nStream ID:   V_MPEG-2\n"
        "Stream info: Main@8 Resolution: 720:576i Frame rate: 25\n"
        "Track ID:    4114\nStream type: H.264\nStream ID:   V_MPEG4/ISO/AVC\n"
        "Stream info: High@4.0 Resolution: 1280:720p Frame rate: 59.94\n"
        "Track ID:    4352\nStream type: DTS-HD\nStream ID:   A_DTS\n"
        "Stream info: Bitrate: 1509 Sample Rate: 96 Channels: 8\n"),
    "errors": (
        "Error: unsupported container\n"
        "Track ID:    x12\n"
        "Stream type: TRUE-HD\n"
        "Stream ID:   A_MLP\n"
        "Error: track 2 cannot be read\n"),
}


def probe_seeds():
    t = "fuzz_probe_report"
    names = 7
    for i, (key, report) in enumerate(sorted(REPORTS.items())):
        f = Fdp()
        exit_pick = 0 if key != "errors" else 6  # 6 gives exit code 1
        f.in_range(0, 7, exit_pick)
        f.boolean(key == "type-without-track")  # addSubtitle
        f.integral(32, True, -120 if key == "type-without-track" else 0)
        f.choice(i % names, names)
        f.choice(0, 3)  # language eng
        f.boolean(key == "errors")  # the report also goes to standard error
        f.raw_front(report.encode())
        write(t, key, f.build())
    # A probed file whose name breaks a quoted field.
    f = Fdp()
    f.in_range(0, 7, 0).boolean(False).integral(32, True, 0)
    f.choice_text('x".ts', names, 24)
    f.choice(1, 3).boolean(False)
    f.raw_front(REPORT_EXAMPLE.encode())
    write(t, "quote-in-name", f.build())


def meta_title(f, opts, tracks):
    """One title in the order fuzz_meta_lines reads it."""
    def take_int(v):
        if -2 <= v <= 5:
            f.in_range(0, 3, 0).in_range(-2, 5, v)
        elif 0 <= v <= 5000:
            f.in_range(0, 3, 1).in_range(0, 5000, v)
        else:
            f.in_range(0, 3, 2).integral(32, True, v)

    o = dict(newAudioPes=True, muxMode=2, bitrateMode=0, cbr=8000.0, minb=0.0, maxb=99990.0,
             asyncIo=True, blank=False, blankOffset=1900, mplsOffset=0, m2tsOffset=0,
             chapterMode=0, step=5, chapters=None, splitMode=0, splitDuration=60, splitSize=1024,
             cut=False, cutStart=0.0, cutStartUnit=2, cutEnd=0.0, cutEndUnit=2, vbv=500,
             font=None, fontSize=65, fontColor=255, charset="Default", style="", bottom=24,
             border=4, align=1, crop=False)
    o.update(opts)
    f.boolean(o["newAudioPes"]).in_range(0, 5, o["muxMode"]).in_range(0, 3, o["bitrateMode"])
    f.double(o["cbr"]).double(o["minb"]).double(o["maxb"])
    f.boolean(o["asyncIo"]).boolean(o["blank"])
    take_int(o["blankOffset"])
    take_int(o["mplsOffset"])
    take_int(o["m2tsOffset"])
    f.in_range(0, 3, o["chapterMode"])
    take_int(o["step"])
    f.boolean(o["chapters"] is not None)
    if o["chapters"] is not None:
        f.text(o["chapters"], 40)
    f.in_range(0, 3, o["splitMode"])
    take_int(o["splitDuration"])
    take_int(o["splitSize"])
    f.boolean(o["cut"]).double(o["cutStart"]).in_range(0, 3, o["cutStartUnit"])
    f.double(o["cutEnd"]).in_range(0, 3, o["cutEndUnit"])
    take_int(o["vbv"])
    f.boolean(o["font"] is not None)
    if o["font"] is not None:
        f.text(o["font"], 16)
    take_int(o["fontSize"])
    f.integral(64, True, o["fontColor"])
    f.text(o["charset"], 8)
    f.text(o["style"], 24)
    take_int(o["bottom"])
    take_int(o["border"])
    f.in_range(-1, 3, o["align"])
    f.boolean(o["crop"])

    displays = ["H.264", "VC-1", "MPEG-2", "AC3", "DTS", "DTS-HD", "LPCM", "TRUE-HD", "SRT",
                "PGS", "AAC"]
    programs = ["V_MPEG4/ISO/AVC", "V_MS/VFW/WVC1", "V_MPEG-2", "A_AC3", "A_DTS", "A_LPCM",
                "S_HDMV/PGS", "S_SRT"]
    fps = ["23.976", "24000/1001", "30000/1001", "25", "29,97", "0/0", ""]
    files = ["/media/holiday.mkv", '"/media/part1.m2ts"', "/media/a b.ts",
             "/media/film, part 2.m2ts", "C:\\Movies\\film.m2ts"]

    def pick(value, table, max_bytes):
        if value in table:
            f.choice(table.index(value), len(table))
        else:
            f.choice_text(value, len(table), max_bytes)

    f.in_range(0, 6, len(tracks))
    for t in tracks:
        d = dict(program="V_MPEG4/ISO/AVC", id=0, lang="", mpls=None, files=[], exclude=False,
                 checkFps=False, checkLevel=False, sei=True, sps=True, pulldown=-1, delay=0,
                 dts=False, bind=True, fps="", fpsOrig="", level="", ar="", width=0, height=0)
        d.update(t)
        pick(d["display"], displays, 12)
        pick(d["program"], programs, 24)
        take_int(d["id"])
        f.text(d["lang"], 8)
        f.boolean(d["mpls"] is not None)
        if d["mpls"] is not None:
            f.text(d["mpls"], 16)
        f.in_range(0, 3, len(d["files"]))
        for name in d["files"]:
            pick(name, files, 40)
        for flag in ("exclude", "checkFps", "checkLevel", "sei", "sps"):
            f.boolean(d[flag])
        f.in_range(-1, 2, d["pulldown"])
        take_int(d["delay"])
        f.boolean(d["dts"]).boolean(d["bind"])
        pick(d["fps"], fps, 16)
        pick(d["fpsOrig"], fps, 16)
        f.text(d["level"], 8)
        f.text(d["ar"], 10)
        take_int(d["width"])
        take_int(d["height"])
    return f.build()


def meta_seeds():
    t = "fuzz_meta_lines"
    holiday = ["/media/holiday.mkv"]
    write(t, "holiday", meta_title(Fdp(), {}, [
        dict(display="H.264", program="V_MPEG4/ISO/AVC", id=1, files=holiday, fps="23.976",
             width=1920, height=1080),
        dict(display="AC3", program="A_AC3", id=2, lang="eng", files=holiday, sei=False, sps=False),
        dict(display="PGS", program="S_HDMV/PGS", id=3, lang="eng", files=holiday),
        dict(display="SRT", program="S_SRT", id=4, lang="fre", files=holiday)]))
    parts = ["/media/part1.m2ts", "/media/part2.m2ts"]
    write(t, "two-parts", meta_title(Fdp(), dict(
        muxMode=3, bitrateMode=1, minb=2000.0, maxb=24000.0, asyncIo=False, chapterMode=1,
        step=10, splitMode=2, splitSize=4000, cut=True, cutStart=1.5, cutStartUnit=2,
        style="Bold Italic"), [
        dict(display="DTS-HD", program="A_DTS", id=4352, lang="ger", files=parts, delay=-120,
             dts=True, sei=False, sps=False),
        dict(display="VC-1", program="V_MS/VFW/WVC1", id=4113, files=parts, fps="24000/1001",
             checkFps=True, checkLevel=True, level="4.1", sei=False, sps=False, ar="16:9",
             width=1920, height=800),
        dict(display="AC3", program="A_AC3", id=4353, lang="eng", files=parts, exclude=True),
        dict(display="PGS", program="S_HDMV/PGS", id=4608, lang="ger", files=parts)]))
    write(t, "cbr-blank-playlist", meta_title(Fdp(), dict(
        bitrateMode=2, cbr=8000.0, blank=True, blankOffset=1901, mplsOffset=3, m2tsOffset=2,
        chapterMode=2, chapters="00:00:00.000;00:05:00.000", cutEnd=2.5e6, cut=True,
        cutEndUnit=1, vbv=0, font="Noto Sans", align=2, crop=True), [
        dict(display="MPEG-2", program="V_MPEG-2", id=1, files=["/media/a b.ts"], width=720,
             height=576, fps="25", fpsOrig="25", pulldown=1),
        dict(display="SRT", program="S_SRT", id=2, mpls="00001",
             files=["/media/film, part 2.m2ts"])]))
    write(t, "no-tracks", meta_title(Fdp(), dict(muxMode=4, splitMode=1, splitDuration=600), []))


# ---------------------------------------------------------------- preparation planner

# fuzz_plan_media's first byte: bits 0-2 the suffix, bit 3 video required, bit 4
# keepLongGop, bit 5 LPCM audio.
PLAN_SUFFIXES = [".mp4", ".mkv", ".ts", ".m2ts", ".png", ".jpg", ".mov", ""]
PLAN_MAX = 8192


def plan_media_seeds():
    t = "fuzz_plan_media"
    if not shutil.which("ffmpeg"):
        print("ffmpeg not found: no seeds for %s" % t, file=sys.stderr)
        return
    video = ["-f", "lavfi", "-i", "testsrc=size=64x36:rate=25:duration=0.6"]
    hd = ["-f", "lavfi", "-i", "color=c=black:size=1920x1080:rate=24000/1001:duration=0.6"]
    tone = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.6"]
    x264 = ["-c:v", "libx264", "-preset", "ultrafast", "-g", "5", "-pix_fmt", "yuv420p"]
    exact = ["-fflags", "+bitexact", "-flags", "+bitexact", "-map_metadata", "-1"]
    cases = [
        # name, suffix, flags, arguments
        ("mp4-h264-aac", ".mp4", 0x08, video + tone + x264 + ["-c:a", "aac", "-b:a", "32k",
                                                              "-movflags", "+faststart"]),
        ("mkv-h264-ac3-eng", ".mkv", 0x08, video + tone + x264 + [
            "-c:a", "ac3", "-b:a", "96k", "-metadata:s:a:0", "language=eng"]),
        ("mkv-two-audio-subtitle", ".mkv", 0x00, video + tone + ["-i", "{srt}"] + [
            "-map", "0:v", "-map", "1:a", "-map", "1:a", "-map", "2:s"] + x264 + [
            "-c:a:0", "mp2", "-c:a:1", "pcm_s16le", "-c:s", "srt"]),
        ("ts-mpeg2-ac3", ".ts", 0x08, video + tone + [
            "-c:v", "mpeg2video", "-g", "5", "-c:a", "ac3", "-b:a", "96k"]),
        ("m2ts-h264-1080-ac3", ".m2ts", 0x08, hd + tone + x264 + [
            "-profile:v", "high", "-level", "4.1", "-crf", "51", "-c:a", "ac3", "-b:a", "96k",
            "-shortest", "-mpegts_m2ts_mode", "1", "-f", "mpegts"]),
        ("mov-h264-pcm", ".mov", 0x18, video + tone + x264 + ["-c:a", "pcm_s24le", "-movflags", "+faststart"]),
        ("mkv-audio-only", ".mkv", 0x20, tone + ["-c:a", "flac"]),
        ("png", ".png", 0x08, ["-f", "lavfi", "-i", "testsrc=size=16x16", "-frames:v", "1"]),
        ("jpg", ".jpg", 0x08, ["-f", "lavfi", "-i", "testsrc=size=16x16", "-frames:v", "1",
                               "-pix_fmt", "yuvj420p"]),
        ("ts-no-suffix", "", 0x08, video + x264 + ["-f", "mpegts"]),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        srt = os.path.join(tmp, "sub.srt")
        with open(srt, "w") as f:
            f.write("1\n00:00:00,000 --> 00:00:00,500\nHi\n")
        for name, suffix, flags, args in cases:
            out = os.path.join(tmp, name + (suffix or ".bin"))
            cmd = ["ffmpeg", "-v", "error", "-y"] + [a.replace("{srt}", srt) for a in args]
            cmd += exact + [out]
            subprocess.run(cmd, check=True)
            with open(out, "rb") as f:
                body = f.read(PLAN_MAX - 1)
            write(t, name, bytes([PLAN_SUFFIXES.index(suffix) | flags]) + body)


# ---------------------------------------------------------------- disc projects

def project_seeds():
    """Projects in fuzz_project's folder, which holds sel.png, act.png, normal.png,
    wide.png, clear.png, big.png, broken.png, back.jpg, title.mp4, title.m2ts,
    music.wav, sub.srt, sub.sup, a "b".srt, sub.txt and a folder folder.png."""
    t = "fuzz_project"
    cmd = lambda name, args: {"cmd": name, "args": args}
    projects = {
        "two-titles-menu": {
            "volumeLabel": "HOLIDAY 2024",
            "titles": [{"video": "title.mp4", "chapters": [0, 60, "00:05:00"]},
                       {"video": "title.m2ts", "subtitles": [
                           {"file": "sub.srt", "lang": "eng", "font": "DejaVu Sans",
                            "size": 50, "color": "0xFFFFFF00", "bold": True},
                           {"file": "sub.sup", "lang": "fre"}]}],
            "menus": [{
                "background": "back.jpg", "seconds": 12, "audio": ["music.wav"],
                "defaultButton": 1,
                "buttons": [
                    {"selectedImage": "sel.png", "activatedImage": "act.png", "x": 100,
                     "y": 900, "neighbours": {"right": 1},
                     "commands": [{"cmd": "playTitle", "title": 0}]},
                    {"normalImage": "normal.png", "selectedImage": "sel.png",
                     "activatedImage": "act.png", "x": 1912, "y": 1074,
                     "neighbours": {"left": 0}, "selectValue": "0x10", "autoAction": True,
                     "commands": [cmd("VM_Branch_JumpTitle", {"titleIndex": 1}),
                                  cmd("VM_Set_Move", [0x80000065, 2])]}]}]},
        "text-buttons-layout": {
            "opacity": "half",
            "titles": [{"video": "title.m2ts"}],
            "menus": [{
                "video": "title.mp4", "keepSelection": False,
                "layout": {"type": "column", "x": 960, "y": 700, "anchor": "top",
                           "spacing": 24},
                "style": {"size": 44, "font": "DejaVu Sans"},
                "buttons": [{"label": "Play"}, {"label": "Chapters",
                                                "style": {"size": 30, "bold": True}},
                            {"label": "\u00dcber \u65e5\u672c", "commands": [
                                {"cmd": "showMenu", "menu": 0}]}]}]},
        "grid-and-prepare": {
            "prepare": {"crf": 18, "preset": "fast", "keepLongGop": True, "audio": "lpcm"},
            "titles": [{"video": "title.mp4", "chapters": ["0:00", "1:30:00.5"],
                        "subtitles": ['S_TEXT/UTF8, "sub.srt", font-name="Arial", '
                                      'font-size=65, bottom-offset=24, lang=eng']}],
            "menus": [{"background": "back.jpg",
                       "layout": {"type": "grid", "columns": 2, "x": 960, "y": 540},
                       "buttons": [{"selectedImage": "wide.png", "activatedImage": "wide.png"},
                                   {"selectedImage": "sel.png", "activatedImage": "act.png"}]}]},
        "faults": {
            "titels": [],
            "titles": [{"video": "sub.txt", "subtitles": [{"file": "a \"b\".srt",
                                                          "lang": "EN"}]},
                       {"video": "folder.png"}, {"video": "missing.mp4"}],
            "menus": [{"background": "broken.png", "video": "title.mp4", "buttons": [
                {"selectedImage": "big.png", "activatedImage": "clear.png", "x": -1,
                 "y": 1080, "neighbours": {"up": 7}},
                {"label": "", "selectedImage": "sel.png"}]}],
            "volumeLabel": "x" * 127},
    }
    for name, project in projects.items():
        write(t, name, json.dumps(project, ensure_ascii=False, indent=1).encode("utf-8"))
    write(t, "not-json", b'{"titles": [{"video": "title.mp4"},]\n  "menus": 3')


# ---------------------------------------------------------------- UDF names and trees

def udf_record(kind, parent, name, repeat=1):
    data = name.encode("utf-8") if isinstance(name, str) else bytes(name)
    assert len(data) <= 255 and 1 <= repeat <= 16
    return bytes([kind | ((repeat - 1) << 4), parent, len(data)]) + data


def udf_tree_seeds():
    """fuzz_udf_tree: a mode byte, then records (kind, folder index, name). On disk
    the folders start as 0 BDMV, 1 CERTIFICATE, 2 the disc folder itself."""
    t = "fuzz_udf_tree"
    r = udf_record
    disc = [
        ("disc-basic", [r(1, 0, "PLAYLIST"), r(1, 0, "STREAM"), r(0, 3, "00000.mpls"),
                        r(0, 4, "00000.m2ts"), r(0, 1, "id.bdmv"), r(0, 2, "not in image")]),
        ("disc-case-and-unicode", [r(0, 0, "Movie"), r(0, 0, "movie"), r(0, 0, "MOVIE"),
                                   r(0, 0, "caf\u00e9"), r(0, 0, "cafe\u0301"),
                                   r(0, 0, "\u65e5\u672c\u8a9e"), r(0, 0, ".hidden")]),
        ("disc-not-utf8", [r(0, 0, b"bad\xff\xfe"), r(0, 0, "good")]),
        ("disc-beyond-bmp", [r(0, 0, "\U0001F600")]),
        ("disc-long-names", [r(0, 0, "a" * 254), r(0, 1, "b" * 15, repeat=17 - 1)]),
        ("disc-too-long", [r(0, 0, "c" * 255)]),
        ("disc-deep", [r(1, 0, "d" * 200)] + [r(1, 3 + i, "e" * 200) for i in range(5)]),
        ("disc-links", [r(0, 0, "target"), r(2, 0, b"\x01link-to-file"),
                        r(1, 0, "AUX"), r(3, 3, b"\x00up-to-BDMV")]),
        ("disc-link-to-folder", [r(1, 2, "elsewhere"), r(0, 3, "inside"),
                                 r(3, 0, b"\x03there")]),
        ("disc-dangling", [r(2, 0, b"\x01dangling")]),
    ]
    for name, recs in disc:
        write(t, name, bytes([0]) + b"".join(recs))
    raw = [
        ("paths-basic", 1, [r(1, 0, "BDMV"), r(0, 1, "index.bdmv"), r(0, 0, "BDMV/STREAM/1.m2ts"),
                            r(1, 0, "CERTIFICATE")]),
        ("paths-twice", 1, [r(0, 0, "x"), r(0, 0, "x"), r(1, 0, "x")]),
        ("paths-bad-parts", 1, [r(0, 0, "a//b"), r(0, 0, "./c"), r(0, 0, b"nul\x00name"),
                                r(0, 0, b"\xc0\xaf"), r(0, 0, b"\xed\xa0\x80")]),
        ("paths-label", 3, [r(0, 0, "VOLUME \u00c9T\u00c9"), r(0, 0, "f")]),
        ("paths-label-wide", 3, [r(0, 0, "\u4e2d" * 64), r(0, 0, "f")]),
        ("paths-deep", 1, [r(1, 0, "p" * 100)] + [r(1, 1 + i, "q" * 100) for i in range(10)]),
    ]
    for name, mode, recs in raw:
        write(t, name, bytes([mode]) + b"".join(recs))


def regressions():
    """Inputs of mended faults (fuzz/regressions/<target>/), replayed with the seeds."""
    # A font name with a double quote ended the quoted font-name field of an SRT line
    # early, and the line was saved.
    data = meta_title(Fdp(), dict(font='Ar"ial'), [
        dict(display="SRT", program="S_SRT", id=1, files=["/media/holiday.mkv"])])
    keep("fuzz_meta_lines", "font-name-quote", data)
    # A subtitle track line with a line break passed the project reader; the
    # break would have started another track line in the muxer's meta file.
    keep("fuzz_project", "subtitle-line-break", json.dumps({
        "titles": [{"video": "title.mp4", "subtitles": [
            'S_TEXT/UTF8, "sub.srt", font-size=65\nV_MPEG4/ISO/AVC, "title.m2ts"']}]}).encode())
    # A file named with a double quote ended the quoted file field of its line.
    keep("fuzz_project", "subtitle-file-quote", json.dumps({
        "titles": [{"video": "title.mp4", "subtitles": [{"file": 'a "b".srt'}]}]}).encode())
    # A chapter time of more hours than milliseconds can count overflowed.
    keep("fuzz_project", "chapter-hours-overflow", json.dumps({
        "titles": [{"video": "title.mp4", "chapters": [0, "9" * 40 + ":00"]}]}).encode())
    # A volume label with a NUL was written; readers cut the label there.
    keep("fuzz_udf_tree", "label-nul", bytes([3]) + udf_record(0, 0, b"MY\x00MOVIE")
         + udf_record(0, 0, "f"))
    # A name starting with U+FEFF was taken for one that is not UTF-8 (Qt drops
    # a byte order mark at the start of a text).
    keep("fuzz_udf_tree", "name-starts-with-bom", bytes([0]) + udf_record(0, 0, "\ufeffnote.txt")
         + udf_record(1, 0, "\ufeffPLAYLIST") + udf_record(0, 3, "x"))
    keep("fuzz_project", "label-nul", b'{"volumeLabel": "MY\\u0000MOVIE", '
         b'"titles": [{"video": "title.mp4"}]}')


def keep(target, name, data):
    folder = os.path.join(HERE, "regressions", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def text_seeds():
    t = "fuzz_text"
    keys = ["Frame rate: ", "Resolution: ", "@", "Bitrate: ", "Sample Rate: ", "Channels: ",
            "1920:", "", "Stream type: "]
    cases = [
        (0, "24000/1001", "m2ts", 0, -1, 23.976, 3725.5, 3, True),
        (2, "23,976", "", 0, 5, 2.5e6, 59.9999, 1, False),
        (3, "High@4.1 Resolution: 1920:1080p Frame rate: 23.976", "", 2, -1, 1.5, 360000.25, 3,
         True),
        (4, "Dutch", "ts", 7, 2, -1.0, 1.0005, 0, True),
        (1, "4113 (0x1011)", "x", 1, 3, 8000.0, 0.0, 6, True),
        (5, "  \"movie.ts\"  ", "m2ts", 8, 40, 1e300, "nan", 12, False),
        (0, "Muxing 12.3% complete", ".", 0, 0, "inf", 1e-7, 2, True),
        (6, "dir.x/movie", "m2ts", 6, 4, 99990.0, -0.0, 1, True),
        (7, "+++ \"12.5\"", "", 3, -2, 24000.0, 2000.0, 3, False),
    ]
    for i, (loc, a, b, key, length, f_, d, decimals, point) in enumerate(cases):
        f = Fdp()
        f.in_range(0, 7, loc)
        f.text(a, 96)
        f.text(b, 48)
        f.choice(key, len(keys))
        f.in_range(-2, 40, length)
        f.double(f_)
        f.double(d)
        f.in_range(0, 12, decimals)
        f.boolean(point)
        write(t, "case%d" % i, f.build())


def menu_image(f, w, h, colors, pixels=None, fmt=0, wide=False):
    """An image in the order takeImage reads it; `pixels` are indices into `colors`."""
    f.in_range(0, 15, 15 if wide else 0)
    if wide:
        f.in_range(16000, 20000, w).in_range(1, 2, h)
    else:
        f.in_range(1, 96, w).in_range(1, max(1, 4096 // w), h)
    for c in colors:
        f.boolean(c is None)
        if c is not None:
            f.integral(32, False, c)
    if not wide:
        f.boolean(False)  # a few colours, two bits per pixel
        for y in range(h):
            for x0 in range(0, w, 4):
                bits = 0
                for k in range(min(4, w - x0)):
                    bits |= pixels[y][x0 + k] << (2 * k)
                f.integral(8, False, bits)
    f.in_range(0, 9, fmt)


def button_art(w, h, frame):
    # A framed button: border colour 1, inside colour 2, corners white (colour 0 = None).
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            edge = x in (0, w - 1) or y in (0, h - 1)
            corner = x in (0, w - 1) and y in (0, h - 1)
            row.append(0 if corner else (1 if edge else (2 + frame) % 4))
        rows.append(row)
    return rows


def menu_seeds():
    t = "fuzz_menu_stream"
    red, blue, green = 0xFFFF0000, 0xFF0000FF, 0xFF00FF00
    # Mode 0: images of one menu through the encoder; the second reuses colours.
    f = Fdp()
    f.in_range(0, 2, 0).in_range(1, 4, 3)
    menu_image(f, 3, 1, [None, red, red, red], [[1, 1, 0]])
    f.in_range(0, 0xFFFF, 0)
    menu_image(f, 8, 4, [None, red, blue, green], button_art(8, 4, 0), fmt=4)
    f.in_range(0, 0xFFFF, 1)
    menu_image(f, 20000, 1, [blue, None, None, None], wide=True)
    f.in_range(0, 0xFFFF, 2)
    write(t, "encode", f.build())
    # Mode 1: a run list (lengths 1, 63, 64, 200, 16383) and a segment through the packetizer.
    f = Fdp()
    f.in_range(0, 2, 1)
    runs = [(1, 5), (63, 5), (64, 5), (200, 0), (16383, 9), (0, 0), (2, 255)]
    f.in_range(0, 64, len(runs))
    for length, color in runs:
        f.integral(16, False, length)
        f.boolean(False)  # 14-bit lengths
        f.integral(8, False, color)
    f.integral(16, False, 16383 + 200)
    f.integral(16, False, 2)
    f.boolean(True).boolean(True)
    f.raw_front(bytes(range(166)))
    write(t, "runs-and-packets", f.build())
    # Mode 2: a menu of two buttons, each with both images and commands.
    f = Fdp()
    f.in_range(0, 2, 2).boolean(True)  # built twice
    f.in_range(0, 2000, 1920).in_range(0, 1200, 1080).in_range(0, 7, 6)
    f.in_range(0, 4, 2)
    for b in range(2):
        header = struct.pack("<HHBHHHHHHHHBBHHBBHHH", b, b + 1, 0x80, 100 + 200 * b, 500, 0xFFFF,
                             0xFFFF, 1 - b, 1 - b, 2 * b, 2 * b, 0, 0xFF, 2 * b, 2 * b, 0, 0xFF,
                             2 * b + 1, 2 * b + 1, 1)
        f.raw_front(header)
        f.in_range(0, 3, 1)
        f.raw_front(bytes([0x21, 0x81, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0]))  # play playlist 1
        f.boolean(True)
        menu_image(f, 12, 6, [None, red, blue, green], button_art(12, 6, 0))
        f.boolean(True)
        menu_image(f, 12, 6, [None, green, red, blue], button_art(12, 6, 1), fmt=1)
    write(t, "two-buttons", f.build())
    # A menu whose first button has no activated image and whose second has no commands.
    f = Fdp()
    f.in_range(0, 2, 2).boolean(True)  # built twice
    f.in_range(0, 2000, 720).in_range(0, 1200, 480).in_range(0, 7, 4)
    f.in_range(0, 4, 2)
    for b in range(2):
        f.raw_front(bytes(35))
        f.in_range(0, 3, 0)
        f.boolean(True)
        menu_image(f, 5, 5, [None, red, 0x80FF0000, blue], button_art(5, 5, b), fmt=2)
        f.boolean(b == 1)
        if b == 1:
            menu_image(f, 5, 5, [None, red, blue, green], button_art(5, 5, 2), fmt=7)
    write(t, "missing-image", f.build())


def verify_seeds():
    """fuzz_verify_nav: a file-picking byte, then a mask laid over the file."""
    t = "fuzz_verify_nav"
    names = ["menu-playlist", "titles-playlist", "menu-clpi", "title-clpi", "movie-objects"]
    for n, name in enumerate(names):
        write(t, name + "-intact", bytes([n]))
        # a few flipped bits in the header and the first counts
        write(t, name + "-flipped", bytes([n]) + bytes(8) + b"\x01\x00\x80" + bytes(40) + b"\xff")


def main():
    verify_seeds()
    scan_seeds()
    clpi_seeds()
    probe_seeds()
    meta_seeds()
    text_seeds()
    menu_seeds()
    plan_media_seeds()
    project_seeds()
    udf_tree_seeds()
    regressions()
    total = 0
    for root, _, files in os.walk(CORPUS):
        for name in files:
            total += os.path.getsize(os.path.join(root, name))
    print("seeds written to %s (%d bytes)" % (CORPUS, total), file=sys.stderr)


if __name__ == "__main__":
    main()
