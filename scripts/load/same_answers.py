#!/usr/bin/env python3
"""Sends the same requests to two echo servers and fails unless their answers
are byte for byte the same, so that a load run compares servers doing the
same work. Each request goes on a connection of its own with a fixed Host, so
the answers do not depend on the port.

    same_answers.py PORT_A PORT_B
"""
import socket
import sys

HOST = b"Host: 127.0.0.1:8080\r\n"

# (name, bytes sent in one write, answers expected)
CASES = [
    ("wrk's request", b"GET / HTTP/1.1\r\n" + HOST + b"\r\n", 1),
    ("a client's headers, names out of order, one repeated",
     b"GET /hello?x=1 HTTP/1.1\r\n" + HOST + b"User-Agent: curl/7.88.1\r\nAccept: */*\r\n"
     b"X-B: 1\r\nX-A: 2\r\nX-B: 3\r\naccept-language: en\r\n\r\n", 1),
    ("HEAD", b"HEAD /h HTTP/1.1\r\n" + HOST + b"\r\n", 1),
    ("HTTP/1.0 kept alive", b"GET / HTTP/1.0\r\n" + HOST + b"Connection: keep-alive\r\n\r\n", 1),
    ("HTTP/1.0 closed", b"GET / HTTP/1.0\r\n" + HOST + b"\r\n", 1),
    ("Connection: close", b"GET / HTTP/1.1\r\n" + HOST + b"Connection: close\r\n\r\n", 1),
    ("a body", b"POST /p HTTP/1.1\r\n" + HOST + b"Content-Length: 5\r\n\r\nhello", 1),
    ("three pipelined", (b"GET /1 HTTP/1.1\r\n" + HOST + b"\r\n") * 3, 3),
]


def read_answer(sock, buf, method):
    """Reads one answer from sock after the bytes already in buf; returns
    (answer, rest)."""
    while b"\r\n\r\n" not in buf:
        data = sock.recv(65536)
        if not data:
            raise RuntimeError("closed inside an answer's head")
        buf += data
    head_end = buf.index(b"\r\n\r\n") + 4
    length = 0
    for line in buf[:head_end].split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.lower() == b"content-length":
            length = int(value)
    if method == b"HEAD":
        length = 0
    while len(buf) < head_end + length:
        data = sock.recv(65536)
        if not data:
            raise RuntimeError("closed inside an answer's body")
        buf += data
    return buf[:head_end + length], buf[head_end + length:]


def answers(port, request, count):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as sock:
        sock.sendall(request)
        method = request.split(b" ", 1)[0]
        out, buf = [], b""
        for _ in range(count):
            answer, buf = read_answer(sock, buf, method)
            out.append(answer)
        return out


def main():
    port_a, port_b = int(sys.argv[1]), int(sys.argv[2])
    failed = False
    for name, request, count in CASES:
        a = answers(port_a, request, count)
        b = answers(port_b, request, count)
        if a != b:
            failed = True
            print(f"same_answers: {name}: the answers differ\n  {port_a}: {a!r}\n  {port_b}: {b!r}")
    if failed:
        sys.exit(1)
    print(f"same_answers: the same bytes for {len(CASES)} requests")


if __name__ == "__main__":
    main()
