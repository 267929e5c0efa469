"""What Python 3 adds to a call: the road choice against a wide instance
namespace, and two sub-interpreters decrypting at once (3.12 and later,
each with a lock of its own).

    python3 bench/py3_bench.py MODULE_DIR [MODULE_DIR_B]

(build/python3.X, as the CMake build makes them; scripts/run-bench builds them
in build-bench.)

MODULE_DIR holds the varkel module built for this interpreter (build/python3.X).
With a second directory every figure is taken for both, in paired samples
(one of A, one of B, alternately) in two child processes, and the table
gives the median ratio A/B. Installs nothing.
"""
from __future__ import print_function

import json
import os
import subprocess
import sys
import threading
import time

KEY, VAL = b'benchkey', b'challeng'


def median(v):
    v = sorted(v)
    return v[len(v) // 2]


def setup(attrs):
    import varkel
    varkel.time = type('Clock', (), {'time': staticmethod(lambda: 1234567)})
    k = varkel.EncTypeX()
    for i in range(attrs):
        setattr(k, 'attr%d' % i, i)
    return varkel, k


def cases():
    """name -> (attrs, body) of the timed calls."""
    return {
        'decrypt 16 B, exact bytearray': (0, 16, False),
        'decrypt 16 B, 10,000 instance attributes': (10000, 16, False),
        'decrypt 20 KB list message': (0, 20000, True),
        'decrypt 20 KB list message, 10,000 instance attributes': (10000, 20000, True),
    }


def sample(name, seconds=0.05):
    attrs, n, as_list = cases()[name]
    varkel, k = setup(attrs)
    pool = []
    for clock in range(64 if n <= 16 else 1):
        varkel.time = type('Clock', (), {'time': staticmethod(lambda c=clock: c)})
        m = k.encrypt(KEY, VAL, bytearray(n))
        pool.append(list(m) if as_list else m)
    number = 1
    while True:
        start = time.perf_counter()
        for i in range(number):
            k.decrypt(KEY, VAL, pool[i % len(pool)])
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return elapsed / number * 1e9
        number *= 2


CODE = '''
import sys
sys.path[:0] = %r
import varkel
varkel.time = type('Clock', (), {'time': staticmethod(lambda: 1)})
k = varkel.EncTypeX()
m = k.encrypt(b'benchkey', b'challeng', bytearray(16))
for i in range(%d):
    k.decrypt(b'benchkey', b'challeng', m)
'''


def shared(n_threads, calls=200000):
    """Seconds for n_threads threads of this interpreter making `calls`
    16-byte decrypts each, under the one lock (bodies under 256 bytes keep
    it)."""
    code = compile(CODE % (sys.path[:1], calls), 'shared', 'exec')
    threads = [threading.Thread(target=exec, args=(code, {})) for _ in range(n_threads)]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return time.perf_counter() - start


def parallel(n_interps, calls=200000):
    """The same, each thread in an isolated interpreter of its own, with a
    lock of its own."""
    if sys.version_info >= (3, 13):
        import _interpreters as interps
        create = interps.create
        run = getattr(interps, 'exec')
    else:
        import _xxsubinterpreters as interps
        create = lambda: interps.create(isolated=True)  # noqa: E731
        run = interps.run_string
    code = CODE % (sys.path[:1], calls)
    ids = [create() for _ in range(n_interps)]
    threads = [threading.Thread(target=run, args=(i, code)) for i in ids]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - start
    for i in ids:
        interps.destroy(i)
    return elapsed


def child(module_dir):
    sys.path.insert(0, module_dir)
    for line in sys.stdin:
        name = line.strip()
        if name.startswith('parallel '):
            value = parallel(int(name.split()[1]))
        elif name.startswith('shared '):
            value = shared(int(name.split()[1]))
        else:
            value = sample(name)
        print(json.dumps(value))
        sys.stdout.flush()


def main(argv):
    if argv[:1] == ['--child']:
        return child(argv[1])
    dirs = argv
    procs = [subprocess.Popen([sys.executable, __file__, '--child', d],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              universal_newlines=True) for d in dirs]

    def ask(p, name):
        p.stdin.write(name + '\n')
        p.stdin.flush()
        return json.loads(p.stdout.readline())

    names = sorted(cases())
    print('%s, %s' % (sys.version.split()[0], ' vs '.join(dirs)))
    for name in names:
        rows = [[] for _ in dirs]
        ratios = []
        for r in range(3 if name.startswith('parallel') else 9):
            order = range(len(dirs)) if r % 2 == 0 else reversed(range(len(dirs)))
            got = {}
            for i in order:
                got[i] = ask(procs[i], name)
                rows[i].append(got[i])
            if len(dirs) == 2:
                ratios.append(got[0] / got[1])
        unit = 's' if name.startswith('parallel') else 'ns/call'
        figures = '  '.join('%.4g %s' % (median(r), unit) for r in rows)
        ratio = '  A/B %.3f' % median(ratios) if ratios else ''
        print('%-58s %s%s' % (name, figures, ratio))
    if sys.version_info >= (3, 12):
        # the first module only: only it may load in an isolated interpreter
        print('16-byte decrypts, 200,000 per thread, seconds (%s):' % dirs[0])
        for name in ('shared 1', 'shared 2', 'parallel 1', 'parallel 2'):
            print('  %-12s %.3f' % (name, median([ask(procs[0], name) for _ in range(3)])))
        print('  (shared: threads of one interpreter; parallel: each thread an '
              'isolated interpreter of its own)')
    for p in procs:
        p.stdin.close()
        p.wait()


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
