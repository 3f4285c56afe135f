#!/usr/bin/env python3
"""A name server that knows no name and says so slowly: every query over UDP
is answered "no such name" (NXDOMAIN) after a delay, and written to a log,
one line a query ("QNAME QTYPE"). It stands for a slow resolver on the
bench's loopback: the benchmark points a tool's /etc/resolv.conf at it and
counts the log's lines to learn how many lookups the tool made.

    python3 slowdns.py --address 127.0.0.2 --delay 0.3 --log queries.log

It listens on a loopback address only, and prints "ready" once it does.
Answers wait in a heap, so a client that asks many names at once (A and
AAAA in parallel, or several threads) waits the delay once, not once per
query ahead of it.
"""

import argparse
import heapq
import ipaddress
import select
import signal
import socket
import struct
import sys
import time

NXDOMAIN = 3
QTYPES = {1: "A", 28: "AAAA", 5: "CNAME", 15: "MX", 16: "TXT", 33: "SRV", 65: "HTTPS", 12: "PTR"}


def question(packet):
    """(name, type, the end of the question) of a query, or None for a packet that is not one."""
    if len(packet) < 12:
        return None
    flags, qdcount = struct.unpack("!HH", packet[2:6])
    if flags & 0x8000 or qdcount < 1:
        return None
    labels = []
    at = 12
    while True:
        if at >= len(packet):
            return None
        length = packet[at]
        at += 1
        if length == 0:
            break
        if length & 0xC0 or at + length > len(packet):
            return None
        labels.append(packet[at:at + length].decode("ascii", "replace"))
        at += length
    if at + 4 > len(packet):
        return None
    qtype = struct.unpack("!H", packet[at:at + 2])[0]
    return ".".join(labels) or ".", qtype, at + 4


def answer(packet, end):
    """The "no such name" answer to a query: its id, its question, no records."""
    flags = struct.unpack("!H", packet[2:4])[0]
    opcode_rd = flags & 0x7900          # the opcode and "recursion desired", as asked
    reply = 0x8000 | opcode_rd | 0x0080 | NXDOMAIN   # a response, recursion available
    return packet[:2] + struct.pack("!HHHHH", reply, 1, 0, 0, 0) + packet[12:end]


def serve(sock, delay, log):
    pending = []   # (when, sequence, reply, client)
    sequence = 0
    while True:
        wait = max(0.0, pending[0][0] - time.monotonic()) if pending else None
        readable, _, _ = select.select([sock], [], [], wait)
        if readable:
            packet, client = sock.recvfrom(4096)
            q = question(packet)
            if q is not None:
                name, qtype, end = q
                log.write("%s %s\n" % (name, QTYPES.get(qtype, str(qtype))))
                log.flush()
                sequence += 1
                heapq.heappush(pending, (time.monotonic() + delay, sequence, answer(packet, end), client))
        now = time.monotonic()
        while pending and pending[0][0] <= now:
            _, _, reply, client = heapq.heappop(pending)
            try:
                sock.sendto(reply, client)
            except OSError:
                pass   # the client has gone; nothing to tell it


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--address", default="127.0.0.2", help="a loopback address (default 127.0.0.2)")
    parser.add_argument("--port", type=int, default=53)
    parser.add_argument("--delay", type=float, default=0.3, help="seconds before each answer (default 0.3)")
    parser.add_argument("--log", required=True, help="every query, one line each")
    args = parser.parse_args(argv)
    if not ipaddress.ip_address(args.address).is_loopback:
        parser.error("%s is not a loopback address" % args.address)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    sock = socket.socket(socket.AF_INET6 if ":" in args.address else socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((args.address, args.port))
    with open(args.log, "a") as log:
        print("ready", flush=True)
        serve(sock, args.delay, log)


if __name__ == "__main__":
    sys.exit(main())
