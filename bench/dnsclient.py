"""A minimal DNS-over-UDP client: enough to tell when a server answers and to
check the first answer record of an A or MX reply."""

import random
import socket
import struct

TYPE_CODES = {"A": 1, "MX": 15}


def encode_name(name):
    wire = b""
    for label in name.rstrip(".").split("."):
        if label:
            wire += bytes([len(label)]) + label.encode("ascii")
    return wire + b"\x00"


def build_query(query_id, name, qtype):
    header = struct.pack("!HHHHHH", query_id, 0x0000, 1, 0, 0, 0)
    return header + encode_name(name) + struct.pack("!HH", TYPE_CODES[qtype], 1)


def read_name(message, offset):
    """The dotted name at offset, following compression pointers; returns
    (name, offset after the name as it stands at offset)."""
    labels = []
    end = None
    for _ in range(128):  # bounds a pointer loop
        length = message[offset]
        if length & 0xC0 == 0xC0:
            if end is None:
                end = offset + 2
            offset = ((length & 0x3F) << 8) | message[offset + 1]
            continue
        if length == 0:
            return ".".join(labels), (end if end is not None else offset + 1)
        labels.append(message[offset + 1:offset + 1 + length].decode("ascii", "replace"))
        offset += 1 + length
    raise ValueError("name compression loop")


class Reply:
    def __init__(self, rcode, answer_count, first_answer):
        self.rcode = rcode  # None for a reply too short or malformed to parse
        self.answer_count = answer_count
        self.first_answer = first_answer  # "1.2.3.4", "10 mail.x.test" or None


def parse_reply(message):
    query_id, flags, qdcount, ancount = struct.unpack("!HHHH", message[:8])
    offset = 12
    for _ in range(qdcount):
        _, offset = read_name(message, offset)
        offset += 4
    first = None
    if ancount:
        _, offset = read_name(message, offset)
        rtype, _, _, rdlength = struct.unpack("!HHIH", message[offset:offset + 10])
        offset += 10
        rdata = message[offset:offset + rdlength]
        if rtype == 1 and rdlength == 4:
            first = ".".join(str(b) for b in rdata)
        elif rtype == 15:
            preference = struct.unpack("!H", message[offset:offset + 2])[0]
            host, _ = read_name(message, offset + 2)
            first = "%d %s" % (preference, host.lower())
        else:
            first = "type%d" % rtype
    return query_id, Reply(flags & 0x000F, ancount, first)


def ask(address, port, name, qtype, timeout=1.0):
    """Send one query; the parsed Reply, or None when nothing came back in time."""
    query_id = random.randrange(65536)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(timeout)
        sock.sendto(build_query(query_id, name, qtype), (address, port))
        try:
            while True:
                message, _ = sock.recvfrom(4096)
                if len(message) >= 2 and struct.unpack("!H", message[:2])[0] == query_id:
                    try:
                        return parse_reply(message)[1]
                    except (IndexError, ValueError, struct.error):
                        return Reply(None, 0, "malformed reply of %d bytes" % len(message))
        except socket.timeout:
            return None
