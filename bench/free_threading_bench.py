"""Threads with an instance each, decrypting 16-byte messages, on a
free-threaded build: how the rate of N threads compares with one thread's.

    python3.13t bench/free_threading_bench.py MODULE_DIR [--threads 1,2,4,8]
        [--calls 200000] [--repeat 7] [--out FILE]

MODULE_DIR holds the module built for this interpreter (for example
build/python3.13t). Each measure starts N threads at once (a barrier), each
decrypting CALLS messages (the key setup of a 16-byte message is most of
the work: 1024 headers in turn, as in bench.py), and takes the time from the
barrier to the last thread's end. The rate of N threads is N * CALLS over
that time; each repetition measures every N in turn, and the figure kept is
the median over repetitions of rate(N) / rate(1) in the same repetition, so
that load from elsewhere on the machine hits both. The target is at least
0.5 * N for N up to the cores present.
"""

from __future__ import print_function

import argparse
import os
import platform
import statistics
import sys
import sysconfig
import threading
import time

KEY = b'benchkey'
CHALLENGE = b'challeng'
HEADERS = 1024


def cpu_name():
    try:
        with open('/proc/cpuinfo') as f:
            for line in f:
                if line.startswith('model name'):
                    return line.split(':', 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or 'unknown CPU'


def messages(varkel):
    """HEADERS 16-byte messages of zero data, clock values 0 to HEADERS-1."""
    out = []
    for t in range(HEADERS):
        saved = varkel.time
        varkel.time = type('Clock', (), {'time': staticmethod(lambda t=t: t)})
        try:
            out.append(varkel.EncTypeX().encrypt(KEY, CHALLENGE, bytearray(16)))
        finally:
            varkel.time = saved
    return out


def measure(varkel, msgs, n, calls):
    """Seconds for n threads with an instance each to make `calls` decrypts
    each, from a common start to the last end, and the CPU seconds the
    process spent meanwhile."""
    barrier = threading.Barrier(n + 1)
    ends = [0.0] * n

    def work(i):
        # everything a thread passes is its own: an object that several
        # threads hold has its reference count changed by atomic
        # operations on one cache line
        k = varkel.EncTypeX()
        decrypt = k.decrypt
        key, challenge = bytes(bytearray(KEY)), bytes(bytearray(CHALLENGE))
        own = [bytearray(m) for m in msgs]
        count = len(own)
        j = i * 97
        barrier.wait()
        for _ in range(calls):
            decrypt(key, challenge, own[j % count])
            j += 1
        ends[i] = time.perf_counter()
    threads = [threading.Thread(target=work, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    barrier.wait()
    start = time.perf_counter()
    cpu = time.process_time()
    for t in threads:
        t.join()
    return max(ends) - start, time.process_time() - cpu


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument('module_dir')
    p.add_argument('--threads', default='1,2,4,8')
    p.add_argument('--calls', type=int, default=200000)
    p.add_argument('--repeat', type=int, default=7)
    p.add_argument('--out')
    args = p.parse_args(argv)
    sys.path.insert(0, args.module_dir)
    import varkel
    counts = [int(x) for x in args.threads.split(',')]
    if 1 not in counts:
        counts.insert(0, 1)
    gil = getattr(sys, '_is_gil_enabled', lambda: True)()
    msgs = messages(varkel)
    measure(varkel, msgs, 1, args.calls)   # warm-up
    rates = dict((n, []) for n in counts)
    ratios = dict((n, []) for n in counts)
    cpu_per_call = dict((n, []) for n in counts)
    for _ in range(args.repeat):
        here = {}
        for n in counts:
            wall, cpu = measure(varkel, msgs, n, args.calls)
            here[n] = n * args.calls / wall
            rates[n].append(here[n])
            cpu_per_call[n].append(cpu / (n * args.calls))
        for n in counts:
            ratios[n].append(here[n] / here[1])
    lines = [
        '# Threads with an instance each, 16-byte decrypt',
        '',
        '%s, %s (%s), GIL %s; %d logical CPUs, load average %.1f before the run.'
        % (cpu_name(), platform.python_implementation() + ' ' + platform.python_version(),
           'free-threaded' if sysconfig.get_config_var('Py_GIL_DISABLED') else 'with the GIL',
           'enabled' if gil else 'disabled', os.cpu_count(), os.getloadavg()[0]),
        '%d calls a thread, median of %d repetitions.' % (args.calls, args.repeat),
        '',
        'CPU time a call: the process\'s CPU time over the calls made, which',
        'grows with contention between the threads but not with load from',
        'elsewhere on the machine (that only makes the wall-clock rate smaller).',
        '',
        '| threads | calls/s (median) | x one thread | target (0.5 x N) | CPU time a call |',
        '|---:|---:|---:|---:|---:|',
    ]
    failed = []
    for n in counts:
        r = statistics.median(ratios[n])
        lines.append('| %d | %.0f | %.2f | %.1f | %.2f us |' % (
            n, statistics.median(rates[n]), r, 0.5 * n,
            statistics.median(cpu_per_call[n]) * 1e6))
        if r < 0.5 * n:
            failed.append(n)
    text = '\n'.join(lines) + '\n'
    print(text)
    if args.out:
        with open(args.out, 'w') as f:
            f.write(text)
    if failed:
        print('below 0.5 x N at N = %s' % ', '.join(map(str, failed)), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
