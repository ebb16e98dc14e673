# A display server that takes connections on the local socket PATH and then misbehaves as MODE says:
#   silent   never answers;
#   short    refuses, promising a 200-byte reason of which it sends 5 and then stays silent;
#   refuse   refuses with the reason REASON (Python escapes allowed, e.g. \x1b), then closes.
# Usage: fake_server.py PATH MODE [REASON]
import socket
import sys

path, mode = sys.argv[1], sys.argv[2]
reason = sys.argv[3].encode().decode("unicode_escape").encode("latin-1") if len(sys.argv) > 3 else b""
s = socket.socket(socket.AF_UNIX)
s.bind(path)
s.listen(16)
held = []
while True:
    c, _ = s.accept()
    held.append(c)
    if mode == "silent":
        continue
    try:
        c.recv(12)
        if mode == "short":
            c.sendall(bytes([0, 200, 11, 0, 0, 0, 50, 0]) + b"hello")
        else:
            pad = b"\0" * ((4 - len(reason) % 4) % 4)
            c.sendall(bytes([0, len(reason), 11, 0, 0, 0, (len(reason) + 3) // 4, 0]) + reason + pad)
            c.close()
            held.pop()
    except OSError:
        pass
