#!/usr/bin/env python3
"""Records what Debian's sshd sends, for the SSH fuzz targets' seed corpora.

    fuzz/support/record_sshd.py OUT

Starts sshd on a free loopback port with the throw-away configuration of
tests/fixtures/sshd/ (stopped again at the end) and writes into OUT:

  kex/<method>--<host key>/stream   the server's bytes of a key exchange with OpenSSH's
                                    client, through a recording relay: identification line,
                                    KEXINIT, the method's replies, NEWKEYS
  kex/<method>--<host key>/NN-<n>   each of those packets' payload (n: its message number)
  session/NN-<n>                    every payload the server sends in one whole session, as a
                                    small client here decrypts them (curve25519-sha256,
                                    aes128-ctr, hmac-sha2-256): ext-info, the authentication
                                    replies (banner, failures, PK_OK, keyboard-interactive
                                    prompts, success), the host-keys announcement, and a session
                                    channel running a command, a forwarding on a port it picks and a
                                    refused direct-tcpip channel.
"""

import hashlib
import hmac
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519, x25519
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

ROOT = Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "fixtures" / "sshd"

KEX_CASES = [
    ("curve25519-sha256", "ssh-ed25519"),
    ("ecdh-sha2-nistp256", "ecdsa-sha2-nistp256"),
    ("ecdh-sha2-nistp384", "ecdsa-sha2-nistp384"),
    ("ecdh-sha2-nistp521", "ecdsa-sha2-nistp521"),
    ("diffie-hellman-group14-sha256", "rsa-sha2-256"),
    ("diffie-hellman-group16-sha512", "rsa-sha2-512"),
    ("diffie-hellman-group18-sha512", "ssh-ed25519"),
    ("diffie-hellman-group-exchange-sha256", "rsa-sha2-512"),
]


def u32(n): return struct.pack(">I", n)
def string(b): return u32(len(b)) + (b.encode() if isinstance(b, str) else b)
def namelist(names): return string(",".join(names))
def boolean(v): return b"\x01" if v else b"\x00"


def mpint(n):
    if n == 0:
        return u32(0)
    b = n.to_bytes((n.bit_length() + 8) // 8, "big")
    return string(b)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- packets as they come, before any key -------------------------------------------------

def split_plain(stream):
    """Identification line, then the plaintext packets' payloads up to NEWKEYS."""
    end = stream.index(b"\r\n") + 2 if b"\r\n" in stream else stream.index(b"\n") + 1
    payloads, at = [], end
    while at + 5 <= len(stream):
        length, pad = struct.unpack(">IB", stream[at:at + 5])
        payload = stream[at + 5:at + 4 + length - pad]
        payloads.append(payload)
        at += 4 + length
        if payload[:1] == b"\x15":
            break
    return stream[:end], payloads, stream[:at]


def relay_once(listener, target_port, record):
    client, _ = listener.accept()
    server = socket.create_connection(("127.0.0.1", target_port))

    def pump(src, dst, keep):
        try:
            while data := src.recv(65536):
                if keep:
                    record.append(data)
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    threads = [threading.Thread(target=pump, args=(server, client, True)),
               threading.Thread(target=pump, args=(client, server, False))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    client.close()
    server.close()


def record_kex(keys, port, out):
    for method, host_key in KEX_CASES:
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        record = []
        relay = threading.Thread(target=relay_once, args=(listener, port, record))
        relay.start()
        subprocess.run(
            ["ssh", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
             "-o", "UserKnownHostsFile=/dev/null", "-o", f"KexAlgorithms={method}",
             "-o", f"HostKeyAlgorithms={host_key}", "-o", "ConnectTimeout=20",
             "-i", str(keys / "openssh_ed25519"), "-p", str(listener.getsockname()[1]),
             f"{os.environ.get('USER') or 'root'}@127.0.0.1", "true"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, check=False)
        relay.join()
        listener.close()
        ident, payloads, stream = split_plain(b"".join(record))
        folder = out / "kex" / f"{method}--{host_key}"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "stream").write_bytes(stream)
        (folder / "ident").write_bytes(ident)
        for i, p in enumerate(payloads):
            (folder / f"{i:02d}-{p[0]}").write_bytes(p)
        print(f"  {method} with {host_key}: {len(payloads)} packets")


# ---- one whole session ----------------------------------------------------------------------

class Transport:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.seq_in = self.seq_out = 0
        self.dec = self.enc = None
        self.mac_in = self.mac_out = None

    def read(self, n):
        while len(self.buffer) < n:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError("server closed the connection")
            self.buffer += data
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def line(self):
        while b"\n" not in self.buffer:
            self.buffer += self.sock.recv(65536)
        at = self.buffer.index(b"\n") + 1
        out, self.buffer = self.buffer[:at], self.buffer[at:]
        return out

    def send(self, payload):
        block = 16 if self.enc else 8
        pad = block - (len(payload) + 5) % block
        if pad < 4:
            pad += block
        packet = u32(len(payload) + pad + 1) + bytes([pad]) + payload + os.urandom(pad)
        mac = b""
        if self.enc:
            mac = hmac.new(self.mac_out, u32(self.seq_out) + packet, hashlib.sha256).digest()
            packet = self.enc.update(packet)
        self.sock.sendall(packet + mac)
        self.seq_out = (self.seq_out + 1) & 0xFFFFFFFF

    def receive(self):
        if self.dec:
            first = self.dec.update(self.read(16))
            length = struct.unpack(">I", first[:4])[0]
            rest = self.dec.update(self.read(length + 4 - 16))
            packet = first + rest
            mac = self.read(32)
            want = hmac.new(self.mac_in, u32(self.seq_in) + packet, hashlib.sha256).digest()
            if not hmac.compare_digest(mac, want):
                raise ValueError("bad MAC from the server")
        else:
            head = self.read(5)
            packet = head + self.read(struct.unpack(">I", head[:4])[0] - 1)
        self.seq_in = (self.seq_in + 1) & 0xFFFFFFFF
        pad = packet[4]
        return packet[5:len(packet) - pad]


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        out = self.data[self.at:self.at + n]
        self.at += n
        return out

    def byte(self): return self.take(1)[0]
    def u32(self): return struct.unpack(">I", self.take(4))[0]
    def string(self): return self.take(self.u32())


def record_session(keys, port, user, out):
    folder = out / "session"
    folder.mkdir(parents=True, exist_ok=True)
    count = [0]

    def keep(payload):
        (folder / f"{count[0]:02d}-{payload[0]}").write_bytes(payload)
        count[0] += 1
        return payload

    sock = socket.create_connection(("127.0.0.1", port))
    t = Transport(sock)
    v_c = b"SSH-2.0-MarvoltSeedRecorder_1.0"
    sock.sendall(v_c + b"\r\n")
    v_s = t.line().rstrip(b"\r\n")
    cookie = os.urandom(16)
    i_c = (b"\x14" + cookie + namelist(["curve25519-sha256", "ext-info-c"]) + namelist(["ssh-ed25519"]) +
           namelist(["aes128-ctr"]) * 2 + namelist(["hmac-sha2-256"]) * 2 + namelist(["none"]) * 2 +
           namelist([]) * 2 + boolean(False) + u32(0))
    t.send(i_c)
    i_s = keep(t.receive())
    secret = x25519.X25519PrivateKey.generate()
    q_c = secret.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    t.send(b"\x1e" + string(q_c))
    reply = Reader(keep(t.receive()))
    assert reply.byte() == 31
    k_s, q_s, _signature = reply.string(), reply.string(), reply.string()
    k = int.from_bytes(secret.exchange(x25519.X25519PublicKey.from_public_bytes(q_s)), "big")
    h = hashlib.sha256(string(v_c) + string(v_s) + string(i_c) + string(i_s) + string(k_s) + string(q_c) +
                       string(q_s) + mpint(k)).digest()
    keep(t.receive())  # NEWKEYS
    t.send(b"\x15")

    def derive(letter, size):
        key = hashlib.sha256(mpint(k) + h + letter + h).digest()
        while len(key) < size:
            key += hashlib.sha256(mpint(k) + h + key).digest()
        return key[:size]

    t.enc = Cipher(algorithms.AES(derive(b"C", 16)), modes.CTR(derive(b"A", 16))).encryptor()
    t.dec = Cipher(algorithms.AES(derive(b"D", 16)), modes.CTR(derive(b"B", 16))).decryptor()
    t.mac_out, t.mac_in = derive(b"E", 32), derive(b"F", 32)

    def until(*numbers):
        while True:
            p = keep(t.receive())
            if p[0] in numbers:
                return p

    t.send(b"\x05" + string("ssh-userauth"))
    until(6)
    # "none", then a public-key query, a wrong keyboard-interactive answer, the signed key.
    t.send(b"\x32" + string(user) + string("ssh-connection") + string("none"))
    until(51, 52)
    key = serialization.load_pem_private_key((keys / "user_ed25519").read_bytes(), None)
    raw = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    blob = string("ssh-ed25519") + string(raw)
    t.send(b"\x32" + string(user) + string("ssh-connection") + string("publickey") + boolean(False) +
           string("ssh-ed25519") + string(blob))
    until(60, 51)
    t.send(b"\x32" + string(user) + string("ssh-connection") + string("keyboard-interactive") + string("") +
           string(""))
    if until(60, 51)[0] == 60:
        t.send(b"\x3d" + u32(1) + string("not the password"))
        until(51, 52)
    signed = (string(h) + b"\x32" + string(user) + string("ssh-connection") + string("publickey") + boolean(True) +
              string("ssh-ed25519") + string(blob))
    signature = string("ssh-ed25519") + string(key.sign(signed))
    t.send(b"\x32" + string(user) + string("ssh-connection") + string("publickey") + boolean(True) +
           string("ssh-ed25519") + string(blob) + string(signature))
    until(52)

    # A forwarding on a port the server picks, a direct-tcpip channel to a closed port, and a
    # command.
    t.send(b"\x50" + string("tcpip-forward") + boolean(True) + string("127.0.0.1") + u32(0))
    until(81, 82)
    t.send(b"\x5a" + string("direct-tcpip") + u32(7) + u32(1 << 20) + u32(32768) + string("127.0.0.1") +
           u32(free_port()) + string("127.0.0.1") + u32(40000))
    until(91, 92)
    t.send(b"\x5a" + string("session") + u32(0) + u32(1 << 21) + u32(32768))
    confirmation = Reader(until(91, 92))
    confirmation.take(5)
    channel = confirmation.u32()  # the server's number for the channel
    t.send(b"\x62" + u32(channel) + string("env") + boolean(False) + string("VASKA_SEED") + string("1"))
    t.send(b"\x62" + u32(channel) + string("exec") + boolean(True) +
           string("printf 'hello\\r\\n\\033[1mbold\\033[0m'; printf oops >&2; head -c 70000 /dev/zero; exit 3"))
    while True:
        p = until(97, 96, 98, 94, 95, 99, 100, 93)
        if p[0] == 97:
            break
        if p[0] == 96:
            t.send(b"\x60" + u32(channel))
    t.send(b"\x61" + u32(channel))
    sock.close()
    print(f"  session: {count[0]} payloads")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = Path(sys.argv[1]).resolve()
    with tempfile.TemporaryDirectory(prefix="marvolt-record-sshd-") as tmp:
        dir_ = Path(tmp)
        banner = dir_ / "banner"
        banner.write_text("Authorised use only.\r\nSessions are recorded.\r\n")
        port = free_port()
        subprocess.run([str(FIXTURES / "start-sshd"), str(dir_), str(port), "-o", f"Banner={banner}"], check=True,
                       stdout=subprocess.DEVNULL)
        try:
            record_kex(dir_, port, out)
            record_session(dir_, port, os.environ.get("USER") or "root", out)
        finally:
            subprocess.run([str(FIXTURES / "stop"), str(dir_)], check=False)


if __name__ == "__main__":
    main()
