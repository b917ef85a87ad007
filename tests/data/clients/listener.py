"""Accepts one connection on 127.0.0.1, saves the exact bytes of the request
head it receives (through the CR LF CR LF that ends it) and answers a minimal
response, then exits. Usage: listener.py PORT_FILE HEAD_FILE

The port is chosen by the system and written to PORT_FILE once the socket
listens, so the caller can start the client only then.
"""
import os
import socket
import sys

TERMINATOR = b"\r\n\r\n"
LIMIT = 65536
RESPONSE = (b"HTTP/1.1 200 OK\r\n"
            b"Content-Type: text/plain\r\n"
            b"Content-Length: 3\r\n"
            b"Connection: close\r\n"
            b"\r\n"
            b"ok\n")


def main():
    port_file, head_file = sys.argv[1], sys.argv[2]
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as server:
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        server.settimeout(30)
        with open(port_file + ".tmp", "w") as f:
            f.write(str(server.getsockname()[1]))
        # Renamed so the caller never reads a half-written port.
        os.replace(port_file + ".tmp", port_file)

        conn, _ = server.accept()
        with conn:
            conn.settimeout(30)
            data = b""
            while TERMINATOR not in data and len(data) < LIMIT:
                piece = conn.recv(4096)
                if not piece:
                    break
                data += piece
            end = data.find(TERMINATOR)
            if end < 0:
                sys.exit("listener: no complete head received (%d bytes)" % len(data))
            with open(head_file, "wb") as f:
                f.write(data[:end + len(TERMINATOR)])
            conn.sendall(RESPONSE)
            conn.shutdown(socket.SHUT_WR)
            # Let the client read the answer before the socket goes away.
            try:
                while conn.recv(4096):
                    pass
            except OSError:
                pass


if __name__ == "__main__":
    main()
