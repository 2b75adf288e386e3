#!/usr/bin/env python3
# make_mixed_folder.py ROOT [BYTES]: a folder of mixed files for bench/archive_vs_tar: about
# 30% of the bytes in ~30,000 small files (mostly text, some binary) in nested folders, the
# rest in large files of text and of random bytes. Seeded, so every run makes the same tree.
import os, random, sys
root = sys.argv[1]; total = int(sys.argv[2]) if len(sys.argv) > 2 else 1 << 30
rnd = random.Random(23)
words = [''.join(rnd.choice('abcdefghijklmnopqrstuvwxyz_') for _ in range(rnd.randint(2, 12))) for _ in range(5000)]
def text(n):
    out = []; size = 0
    while size < n:
        line = ' '.join(rnd.choice(words) for _ in range(rnd.randint(3, 14))) + '\n'
        out.append(line); size += len(line)
    return ''.join(out).encode()[:n]
pool_text = text(8 << 20)
pool_rand = rnd.randbytes(8 << 20)
def content(kind, n):
    pool = pool_text if kind == 't' else pool_rand
    if n <= len(pool):
        o = rnd.randrange(0, len(pool) - n + 1); return pool[o:o+n]
    reps = []
    left = n
    while left > 0:
        k = min(left, len(pool)); o = rnd.randrange(0, len(pool) - k + 1); reps.append(pool[o:o+k]); left -= k
    return b''.join(reps)
written = 0
# many small files: ~ 300 MiB in ~ 30k files across nested folders
small_budget = total * 3 // 10
i = 0
while written < small_budget:
    d = os.path.join(root, 'src', f'mod{i // 200:03d}', f'sub{(i // 20) % 10}')
    os.makedirs(d, exist_ok=True)
    n = rnd.randint(200, 20000)
    kind = 't' if rnd.random() < 0.8 else 'r'
    with open(os.path.join(d, f'file{i:05d}.{"txt" if kind == "t" else "bin"}'), 'wb') as f: f.write(content(kind, n))
    written += n; i += 1
# some large files: text logs and random media
j = 0
while written < total:
    n = min(rnd.randint(16 << 20, 96 << 20), total - written)
    kind = 't' if j % 2 == 0 else 'r'
    d = os.path.join(root, 'big'); os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f'large{j:02d}.{"log" if kind == "t" else "dat"}'), 'wb') as f: f.write(content(kind, n))
    written += n; j += 1
print(i, 'small files,', j, 'large files,', written, 'bytes')
