#!/usr/bin/env python3
"""The work of the backup commands in python3, for bench/sync_vs_curl to compare with:

  sync_crypto.py bundle BYTES OUT          a request {"request":{password,appVersion,data}} of BYTES
  sync_crypto.py encrypt REQUEST OUT       what sync_encrypt_data does: the snapshot, its
                                           envelope (PBKDF2-HMAC-SHA-256 100,000, AES-256-GCM),
                                           the summary with the SHA-256 checksum
  sync_crypto.py decrypt REQUEST OUT       what sync_decrypt_data does: open, read, answer
Each prints "seconds=S" for the work from the request's text to the answer's text.
"""
import base64
import hashlib
import json
import os
import random
import socket
import sys
import time
from datetime import datetime, timezone

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"), sort_keys=True)


FIELDS = ("hosts", "hostOrder", "tags", "groups", "snippets", "snippetGroups", "notes", "noteGroups", "credentials")


def bundle_text(data):
    """The bundle as the backup writes it: its nine lists in order, each element's keys sorted."""
    return "{" + ",".join(f'"{k}":' + compact(data.get(k, [])) for k in FIELDS) + "}"


def key(password, salt):
    return PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=100_000).derive(password.encode())


def encrypt(text):
    t0 = time.perf_counter()
    request = json.loads(text)["request"]
    data = request["data"]
    data_text = bundle_text(data)
    snapshot = ('{"schemaVersion":1,"appVersion":' + json.dumps(request["appVersion"], ensure_ascii=False)
                + ',"platform":"linux","deviceId":"' + hashlib.sha256((socket.gethostname() + "linux").encode()).hexdigest()[:16]
                + '","createdAt":"' + datetime.now(timezone.utc).isoformat() + '","data":' + data_text + "}")
    salt, iv = os.urandom(16), os.urandom(12)
    ct = AESGCM(key(request["password"], salt)).encrypt(iv, snapshot.encode(), None)
    content = ('{"v":2,"salt":"' + base64.b64encode(salt).decode() + '","iv":"' + base64.b64encode(iv).decode()
               + '","ct":"' + base64.b64encode(ct).decode() + '"}')
    summary = json.dumps({"encVersion": 2, "schemaVersion": 1, "appVersion": request["appVersion"], "platform": "linux",
                          "hosts": len(data["hosts"]), "snippets": len(data["snippets"]), "notes": len(data["notes"]),
                          "groups": len(data["groups"]), "credentials": len(data.get("credentials", [])),
                          "size": (len(content) + 512) // 1024, "checksum": hashlib.sha256(data_text.encode()).hexdigest()[:8]},
                         separators=(",", ":"))
    answer = json.dumps({"content": content, "numberContent": summary}, ensure_ascii=False, separators=(",", ":"))
    return time.perf_counter() - t0, answer


def decrypt(text):
    t0 = time.perf_counter()
    request = json.loads(text)["request"]
    envelope = json.loads(request["content"])
    salt, iv, ct = (base64.b64decode(envelope[k], validate=True) for k in ("salt", "iv", "ct"))
    plain = AESGCM(key(request["password"], salt)).decrypt(iv, ct, None).decode()
    snapshot = json.loads(plain)
    answer = '{"isLegacy":false,"snapshot":' + json.dumps(snapshot, ensure_ascii=False, separators=(",", ":")) + "}"
    return time.perf_counter() - t0, answer


def bundle(size):
    rng = random.Random(7)
    word = lambda n: "".join(rng.choice("abcdefghijklmnopqrstuvwxyz0123456789-_") for _ in range(n))
    hosts, notes, snippets = [], [], []
    total = 0
    i = 0
    while total < size:
        i += 1
        host = {"id": f"host-{i}", "name": f"主机-{word(8)}", "protocol": "SSH", "ip": f"10.{i % 250}.{i % 200}.{i % 100}",
                "port": 22, "username": word(6), "authMethod": "PASSWORD", "password": word(16), "privateKey": None,
                "group": f"group/{i % 40}", "tags": [word(4), word(5)], "description": word(60), "osType": "linux",
                "keepalive": {"enabled": True, "intervalSecs": 30, "maxCount": 3}, "timeout": {"connectTimeoutSecs": 30, "authTimeoutSecs": 30},
                "sessionLog": {"mode": "disabled", "logDir": None, "autoFilename": True},
                "localCommands": {"preConnect": None, "postConnect": "uptime", "preDisconnect": None},
                "x11Forward": {"enabled": False, "trusted": False}, "encoding": "UTF-8", "createdAt": 1700000000 + i, "updatedAt": 1700000000 + i}
        hosts.append(host)
        note = {"id": f"note-{i}", "title": word(20), "content": "<p>" + word(300) + "</p>", "plainText": word(300), "groupId": "default",
                "type": 0, "tags": [], "createdAt": "2025-01-01T00:00:00.000Z", "updatedAt": "2025-01-01T00:00:00.000Z"}
        notes.append(note)
        snippet = {"id": f"snip-{i}", "name": word(12), "content": "echo " + word(80), "description": word(30), "groupId": "0",
                   "tags": [], "params": [], "createdAt": "2025-01-01T00:00:00.000Z", "updatedAt": "2025-01-01T00:00:00.000Z"}
        snippets.append(snippet)
        total += len(compact(host)) + len(compact(note)) + len(compact(snippet))
    data = {"hosts": hosts, "hostOrder": [h["id"] for h in hosts], "tags": [], "groups": [{"path": f"group/{g}", "parentPath": None} for g in range(40)],
            "snippets": snippets, "snippetGroups": [], "notes": notes, "noteGroups": [], "credentials": []}
    return json.dumps({"request": {"password": "bench sync password", "appVersion": "3.1.64", "data": data}}, ensure_ascii=False)


mode = sys.argv[1]
if mode == "bundle":
    with open(sys.argv[3], "w") as f:
        f.write(bundle(int(sys.argv[2])))
    sys.exit(0)
with open(sys.argv[2]) as f:
    text = f.read()
seconds, answer = (encrypt if mode == "encrypt" else decrypt)(text)
with open(sys.argv[3], "w") as f:
    f.write(answer)
print(f"seconds={seconds:.4f}")
