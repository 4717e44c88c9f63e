#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/.

Run again after changing a target's input format or built-in image."""
import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def pattern(count, seed):
    # Same bytes as PatternBytes in tools/image_builder.cpp.
    out = bytearray(count)
    state = (seed * 2654435761 + 0x9E3779B9) & 0xFFFFFFFF
    for i in range(count):
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        out[i] = state & 0xFF
    return bytes(out)


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def header(version=1, addr=0, size=0, pid=0x2031, tag=0xE1, knob=0):
    return struct.pack("<HHIII4sB7s", version, 0, addr, size, pid, b"", tag,
                       bytes([knob]) + bytes(6))


def section(data, **fields):
    return header(size=len(data), **fields) + data


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# fuzz_image: byte 21 of header 1 sets the controller up (bit 0: one-number
# version reply; bits 1-2: reserved size 0, 100, 4096, 0x8000).
S1, S2, S3 = pattern(4096 + 300, 1), pattern(2000, 2), pattern(3000, 3)
images = {
    "third-section.dat": section(S1, knob=1) + section(S2, version=6, addr=0x40000)
    + section(S3, version=7, addr=0x80000),
    "reserved-100.dat": section(S1, knob=2) + section(S2, version=6, addr=0x40000),
    "refused-old-tag.dat": section(S1, tag=0xE0) + section(S2, addr=0x40000),
    "refused-ends-in-header2.dat": (section(S1) + section(S2, addr=0x40000))[:4096 + 300 + 28 + 20],
    "refused-data-past-end.dat": (section(S1) + section(S2, addr=0x40000))[:-500],
    "refused-no-header3.dat": section(S1, knob=1) + section(S2, addr=0x40000),
    "refused-other-product.dat": section(S1, pid=0x2032) + section(S2, addr=0x40000),
    "refused-reserved-too-large.dat": section(S1[:64], knob=4) + section(S2, addr=0x40000),
    "refused-empty-section1.dat": section(b"") + section(S2, addr=0x40000),
    "refused-wraps-past-4gib.dat": section(S1) + section(pattern(8192, 2), addr=0xFFFFF000),
    "refused-overlaps-section1.dat": section(S1) + section(S2, addr=0x1000),
}
for name, data in images.items():
    write("fuzz_image", name, data)

# fuzz_replies: the controller's reports, 64 bytes each, for its built-in
# image (two sections of 8192 bytes; the second at 0x40000).
# BuildSampleImage(8192, 8192, 0x40000).
REPLY_IMAGE = section(pattern(8192, 1)) + section(pattern(8192, 2), version=6, addr=0x40000)


def reply(command, address=0, data=b"", status=0):
    body = struct.pack("<BBHH8xI", 0, 5, status, command, address) + data
    return body + bytes(64 - len(body))


def info(reserved):
    return reply(0xC1, data=struct.pack("<IIII", reserved, 1 << 20, 0, 4096))


def block_crc(address, offset):
    block = REPLY_IMAGE[offset:offset + 4096]
    return reply(0xC3, address, struct.pack("<H", crc16(block + bytes(4096 - len(block)))))


def blocks(reserved):
    out = [(at, 28 + reserved + at) for at in range(0, 8192 - reserved, 4096)]
    return out + [(0x40000 + at, 56 + 8192 + at) for at in range(0, 8192, 4096)]


def session(reserved, rewrite_first):
    reports = [bytes([0, 0, 0, 0, 1, 9, 0, 0]) + bytes(56), info(reserved), info(reserved)]
    for n, (address, offset) in enumerate(blocks(reserved)):
        if n == 0 and rewrite_first:
            reports.append(reply(0xC3, address, b"\xff\xff"))
            reports.append(reply(4, address))
            reports.append(reply(3, address))
            reports += [reply(0x0B)] * 67
            reports.append(reply(3, address + 4067))
        else:
            reports.append(block_crc(address, offset))
    # Read-back: section 1 from its third block, section 2, then the head
    # command and section 1's first two blocks.
    one = [b for b in blocks(reserved) if b[0] < 0x40000]
    two = [b for b in blocks(reserved) if b[0] >= 0x40000]
    reports += [block_crc(a, o) for a, o in one[2:] + two]
    reports.append(reply(0xC2))
    reports += [block_crc(a, o) for a, o in one[:2]]
    reports += [reply(0xC4), reply(7)]
    return b"".join(reports)


write("fuzz_replies", "already-current.bin", session(0, False))
write("fuzz_replies", "one-block-written.bin", session(0, True))
write("fuzz_replies", "reserved-4096.bin", session(4096, False))

# fuzz_exchanges: byte 0 = reserved size choice (0, 100, 4096, all of
# section 1), then records: u16 reply number, u8 change, u8 offset, u32
# value. Reply 0 answers the version query, 1 and 2 the information
# requests, 3 the first block's CRC, 4 its erase, 5 its opening piece,
# 6-72 its records, 73 its closing piece.
DROP, SET_BYTE, SET_WORD, SWAP, NACK, DUP, LATE, UNPLUG, REPLAY = range(9)


def edit(number, change, offset=0, value=0):
    return struct.pack("<HBBI", number, change, offset, value)


scripts = {
    "clean.bin": bytes([0]),
    "clean-reserved-100.bin": bytes([1]),
    "clean-reserved-all.bin": bytes([3]),
    "version-lost.bin": bytes([0]) + edit(0, DROP),
    "info-says-reserved-4096.bin": bytes([0]) + edit(2, SET_WORD, 18, 4096),
    "info-erase-unit-wrong.bin": bytes([2]) + edit(2, SET_WORD, 30, 512),
    "record-refused-twice.bin": bytes([0]) + edit(10, NACK, 0, 1) + edit(11, NACK, 0, 4),
    "crc-late-and-replayed.bin": bytes([1]) + edit(3, LATE) + edit(74, REPLAY, 0, 2),
    "acks-duplicated-then-unplug.bin": bytes([0]) + edit(5, DUP) + edit(40, DUP) + edit(120, UNPLUG),
    "erase-reply-swapped.bin": bytes([0]) + edit(4, SWAP, 0, 7),
}
for name, data in scripts.items():
    write("fuzz_exchanges", name, data)

# fuzz_trace: traces as --trace writes them (and as other tools pass them
# on), with the faults a field trace holds.
TRACE_HEAD = (
    '{"trace":"korvex-update","format":1,"version":"2.16.0","system":"Linux",'
    '"path":"/dev/hidraw0","vendor":"2dc8","product":"3025"}\n'
)


def frame(*lead):
    return (bytes(lead) + bytes(64 - len(lead))).hex()


VERSION, INFO, FINISH, ANSWER = frame(5, 0x21), frame(5, 0xC1), frame(5, 7), frame(0, 5)


def sent(data, t=1):
    return '{"t":%d,"dir":"out","data":"%s"}\n' % (t, data)


def read(data, t=2):
    return '{"t":%d,"dir":"in","data":"%s"}\n' % (t, data)


def refused(data, t=3):
    return '{"t":%d,"event":"write-error","data":"%s"}\n' % (t, data)


def event(kind, t=4):
    return '{"t":%d,"event":"%s"}\n' % (t, kind)


traces = {
    "version.jsonl": sent(VERSION) + read(ANSWER),
    "pulled-while-waiting.jsonl": sent(VERSION) + read(ANSWER) + sent(INFO) + event("read-error")
    + refused(FINISH) + event("removal") + refused(FINISH),
    "pulled-and-plugged-again.jsonl": sent(VERSION) + read(ANSWER) + event("read-error")
    + event("removal") + refused(INFO) + event("arrival") + event("open") + sent(VERSION)
    + read(ANSWER),
    "failed-write-older-form.jsonl": sent(INFO) + event("write-error") + sent(INFO) + read(ANSWER)
    + event("timeout"),
    "read-error-survived.jsonl": sent(VERSION) + read(ANSWER) + event("read-error") + sent(INFO)
    + read(ANSWER) + sent(FINISH),
    "torn.jsonl": sent(VERSION) + read(ANSWER) + '{"t":99999,"dir":"out","data":"05c1',
}
for name, body in traces.items():
    write("fuzz_trace", name, (TRACE_HEAD + body).encode())
write(
    "fuzz_trace",
    "crlf-spaces.jsonl",
    (
        TRACE_HEAD.replace("\n", "\r\n")
        + '{ "dir" : "out", "t": 1, "data": "%s" }\r\n\r\n' % VERSION
        + '{"data": "%s", "dir": "in", "t": 2}\r\n' % ANSWER
    ).encode(),
)

# fuzz_records: the first byte picks the size of each read (1 + byte % 64);
# the rest is a record file as the station writes it, and as other tools
# and crashes leave it.
RECORD = json.dumps({
    "start": "2026-12-16T08:00:00Z", "end": "2026-12-16T08:00:40Z", "station": "bench",
    "port": "1-1.2", "serial": "A1", "product": "2dc8:3025", "version_before": "1.5",
    "version_after": "1.6", "image": "fw.dat", "image_sha256": "00", "blocks_compared": 10,
    "blocks_written": 3, "result": "success", "failure": "", "seconds": 40.0,
    "program": "korvex-update 2.16.0"}, separators=(",", ":"), ensure_ascii=False)
records = {
    "whole.jsonl": (6, RECORD + "\n" + RECORD.replace("1-1.2", "1-1.3") + "\n"),
    "python.jsonl": (0, json.dumps(json.loads(RECORD), sort_keys=True) + "\r\n"),
    "torn-then-whole.jsonl": (2, RECORD + "\n" + RECORD[:70] + RECORD + "\n"),
    "zeros-then-whole.jsonl": (63, RECORD + "\n" + "\0" * 40 + RECORD + "\n"),
    "nested-field.jsonl": (1, RECORD[:-1] + ',"by":{"a":[1,{"b":"}"}]}}\n'),
}
for name, (chunk, text) in records.items():
    write("fuzz_records", name, bytes([chunk]) + text.encode())
