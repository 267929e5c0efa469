"""decrypt of a 16-byte and a 1 MiB body under each interpreter the CMake
build made the module for, each against Python 2.7.

    python3 bench/interpreters.py [BUILD_DIR]     (default: build)

Every interpreter times the same calls in a process of its own (the best of
several samples, each long enough to dwarf the clock's resolution) and the
table gives nanoseconds per call and the ratio to Python 2.7's time. Runs in
the common subset of Python 2.7 and 3.
"""
from __future__ import print_function

import json
import os
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..'))

# Run in each interpreter: prints {"16 B": ns, "1 MiB": ns}.
PROBE = r'''
import json, timeit, varkel
varkel.time = type('Clock', (), {'time': staticmethod(lambda: 1234567)})
k = varkel.EncTypeX()
key, val = bytearray(b'benchmark key'), bytearray(b'challenge bytes')
out = {}
for name, n, number in (('16 B', 16, 20000), ('1 MiB', 1 << 20, 20)):
    msg = k.encrypt(key, val, bytearray(n))
    best = min(timeit.repeat(lambda: k.decrypt(key, val, msg),
                             number=number, repeat=7))
    out[name] = best / number * 1e9
print(json.dumps(out))
'''


def interpreters(build):
    """(tag, interpreter, module directory) for each module in the build."""
    with open(os.path.join(build, 'python-interpreters.txt')) as f:
        return [tuple(line.split()) for line in f if line.strip()]


def main(argv):
    build = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(ROOT, 'build'))
    results = []
    for tag, exe, moddir in interpreters(build):
        env = dict(os.environ, PYTHONPATH=moddir)
        out = subprocess.check_output([exe, '-c', PROBE], env=env)
        results.append((tag, json.loads(out.decode('ascii'))))
    base = dict(results)['python2.7']
    print('%-20s %14s %8s %14s %8s' % ('interpreter', '16 B (ns)', 'ratio',
                                       '1 MiB (ns)', 'ratio'))
    for tag, r in results:
        print('%-20s %14.0f %8.2f %14.0f %8.2f' % (
            tag, r['16 B'], r['16 B'] / base['16 B'],
            r['1 MiB'], r['1 MiB'] / base['1 MiB']))


if __name__ == '__main__':
    main(sys.argv)
