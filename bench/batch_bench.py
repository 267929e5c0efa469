"""Many messages in one call: varkel_tools.decrypt_many and encrypt_many
against one EncTypeX call per message, and batches on 1, 2, 4 and 8 threads,
under Python 2.7 and 3.13 (each in a process of its own).

    python2.7 bench/batch_bench.py --build BUILD_DIR [--quick]
                                   [--out DIR | --record]

scripts/run-bench runs it after the other benchmarks; BUILD_DIR holds the
module and varkel_tools' native part for each interpreter (listed in
BUILD_DIR/python-interpreters.txt). Results: OUT/batch.md and
OUT/batch.json; OUT is BUILD_DIR/results unless given, and --record writes
into bench/results, the recorded results in the repository.

How it measures:
  * Batch against one call each: a server's traffic, a batch of messages
    (64 of 16 bytes or 1 KiB, 16 of 64 KiB), each peer with a challenge of
    its own, decrypted (or encrypted) by one decrypt_many (encrypt_many)
    call and by a loop of one EncTypeX call per message. Paired samples:
    one sample of each side right after the other, in alternating order;
    the figure is the median over the pairs of loop time / batch time. The
    messages carry 1024 different headers and encrypt reads a clock that
    steps through 1024 values, so that the key setup does not run on one
    key over and over, which the branch predictor would learn.
  * Threads: N threads, each running the same number of decrypt_many (and
    then encrypt_many) batches of its own; messages per second of all of
    them while all of them run (until the first is done), against one
    thread; and, beside it at 8 threads, over the time until the last is
    done. Each repetition runs 1, 2, 4 and 8 threads in turn, and the
    figure is the median over the repetitions of each one's own ratio.
  * For reference, the C++ core's own batches of 64 (core_bench, when it
    was built), per message: what a batch costs without the interpreter.
The measuring part runs in the common subset of Python 2.7 and 3; the
report is written by Python 2.7, with the helpers of bench.py.
"""
from __future__ import print_function

import argparse
import bisect
import json
import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

KEY = b'benchkey'
HEADERS = 1024
# (bytes per message, messages per batch)
SIZES = ((16, 64), (1024, 64), (65536, 16))
THREADS = (1, 2, 4, 8)
TARGETS = {16: 1.2, 1024: 1.35, 65536: 1.35}
INTERPRETERS = ('python2.7', 'python3.13')


# ---- in the interpreter being measured ---------------------------------------

def challenge(i):
    return ('peer challenge %04d' % i).encode('ascii')


class CyclingClock(object):
    """A clock whose time() steps through HEADERS values, a C callable as
    time.time is."""

    def __init__(self):
        import functools
        import itertools
        self.time = functools.partial(next, itertools.cycle(range(HEADERS)))


class FixedClock(object):
    def __init__(self, value):
        self.value = value

    def time(self):
        return self.value


def traffic(varkel, size, count, start):
    """count messages of size bytes and their challenges, made at clocks
    start, start + 1, ...: a batch's worth of what peers send."""
    k = varkel.EncTypeX()
    saved = varkel.time
    validates, messages = [], []
    try:
        for i in range(count):
            c = (start + i) % HEADERS
            varkel.time = FixedClock(c)
            validates.append(challenge(c))
            messages.append(k.encrypt(KEY, validates[-1], bytearray(size)))
    finally:
        varkel.time = saved
    return validates, messages


def timed(f, k):
    import gc
    enabled = gc.isenabled()
    gc.disable()
    try:
        t0 = time.time()
        for _ in range(k):
            f()
        return time.time() - t0
    finally:
        if enabled:
            gc.enable()


def repetitions(f, sample):
    k = 1
    while True:
        t = timed(f, k)
        if t >= sample / 4:
            return max(1, int(k * sample / t))
        k *= 4


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2.0


def paired(a, b, pairs, sample=0.03):
    """(median seconds per call of a, of b, median over pairs of a / b)."""
    ka, kb = repetitions(a, sample), repetitions(b, sample)
    ta, tb, ratios = [], [], []
    for i in range(pairs):
        order = (a, ka, ta), (b, kb, tb)
        for f, k, out in (order if i % 2 == 0 else order[::-1]):
            out.append(timed(f, k) / k)
        ratios.append(ta[-1] / tb[-1])
    return median(ta), median(tb), median(ratios)


def batch_against_loop(varkel, tools, pairs):
    k = varkel.EncTypeX()
    decrypt, encrypt = k.decrypt, k.encrypt
    results = {}
    for size, count in SIZES:
        # rounds of batches, each with other headers
        rounds = [traffic(varkel, size, count, r * count) for r in range(max(1, HEADERS // count))
                  ] if size <= 1024 else [traffic(varkel, size, count, 0)]
        datas = [bytearray(size)] * count
        state = {'i': 0}

        def next_round():
            state['i'] = (state['i'] + 1) % len(rounds)
            return rounds[state['i']]

        def loop_decrypt():
            validates, messages = next_round()
            [decrypt(KEY, v, m) for v, m in zip(validates, messages)]

        def batch_decrypt():
            validates, messages = next_round()
            tools.decrypt_many(KEY, validates, messages)

        def loop_encrypt():
            validates = next_round()[0]
            [encrypt(KEY, v, d) for v, d in zip(validates, datas)]

        def batch_encrypt():
            validates = next_round()[0]
            tools.encrypt_many(KEY, validates, datas)

        saved = varkel.time
        varkel.time = CyclingClock()
        try:
            for op, loop, batch in (('decrypt', loop_decrypt, batch_decrypt),
                                    ('encrypt', loop_encrypt, batch_encrypt)):
                t_loop, t_batch, ratio = paired(loop, batch, pairs)
                results['%s %d' % (op, size)] = {
                    'size': size, 'count': count, 'op': op, 'ratio': ratio,
                    'loop_per_message': t_loop / count, 'batch_per_message': t_batch / count}
                sys.stderr.write('[batch] %s %d B x %d: one call each %.0f ns, batch %.0f ns '
                                 'per message, %.2fx\n' % (op, size, count, t_loop / count * 1e9,
                                                           t_batch / count * 1e9, ratio))
        finally:
            varkel.time = saved
    return results


def thread_run(batch, count, n, rounds):
    """n threads, each calling batch() rounds times: (messages per second
    while all n ran, messages per second to the last one's end)."""
    go = threading.Event()
    ends = [[] for _ in range(n)]

    def work(done):
        go.wait()
        for _ in range(rounds):
            batch()
            done.append(time.time())

    threads = [threading.Thread(target=work, args=(done,)) for done in ends]
    for t in threads:
        t.start()
    t0 = time.time()
    go.set()
    for t in threads:
        t.join()
    first = min(done[-1] for done in ends)
    last = max(done[-1] for done in ends)
    together = sum(bisect.bisect_right(done, first) for done in ends)
    return together * count / (first - t0), n * rounds * count / (last - t0)


def thread_scaling(varkel, tools, repeat, op):
    """Per batch size, per thread count, each thread running decrypt_many
    (op 'decrypt') or encrypt_many ('encrypt') batches of its own: messages
    per second of one thread and the speedups, the median over repetitions
    of each repetition's own ratio (each repetition runs every thread count
    once, so that a drift of the machine's speed between them moves both
    sides of a ratio).

    Two speedups. 'speedup' counts the messages of all threads while all of
    them run: until the first has done its batches. 'to_last' is the total
    over the time until the last one is done, which is the same on a
    machine whose cores are equal and lower on one whose busy cores run at
    different speeds (the fast threads finish and wait)."""
    results = {}
    for size, count in SIZES:
        validates, messages = traffic(varkel, size, count, 0)
        datas = [bytearray(size)] * count
        if op == 'decrypt':
            def one_batch():
                tools.decrypt_many(KEY, validates, messages)
        else:
            def one_batch():
                tools.encrypt_many(KEY, validates, datas, clock=0)

        # about half a second of batches for each thread
        rounds = max(2, int(0.5 / (timed(one_batch, 4) / 4)))
        runs = dict((n, []) for n in THREADS)
        for _ in range(repeat):
            for n in THREADS:
                runs[n].append(thread_run(one_batch, count, n, rounds))
        one = [r[0] for r in runs[1]]
        results[size] = dict((str(n), {
            'messages_per_second': median([r[0] for r in runs[n]]),
            'speedup': median([r[0] / o for r, o in zip(runs[n], one)]),
            'to_last': median([r[1] / o for r, o in zip(runs[n], one)])}) for n in THREADS)
        sys.stderr.write('[batch] threads, %s %d B: %s\n' % (op, size, ', '.join(
            '%d: %.2fx (to the last %.2fx)' % (n, results[size][str(n)]['speedup'],
                                               results[size][str(n)]['to_last'])
            for n in THREADS)))
    return results


def probe(quick):
    sys.path.insert(0, ROOT)
    import varkel
    import varkel_tools
    pairs = 5 if quick else 11
    out = {'python': sys.version.split()[0], 'load': os.getloadavg()[0],
           'batch': batch_against_loop(varkel, varkel_tools, pairs),
           'threads': thread_scaling(varkel, varkel_tools, 3 if quick else 5, 'decrypt'),
           'threads_encrypt': thread_scaling(varkel, varkel_tools, 3 if quick else 5, 'encrypt')}
    print(json.dumps(out))


# ---- the report, run by Python 2.7 --------------------------------------------

def core_batches(build, quick):
    """Nanoseconds per message of the C++ core's own batches of 64
    (core_bench's BM_DecryptMany/64/N and BM_EncryptMany/64/N), or {} when
    core_bench was not built."""
    path = os.path.join(build, 'core_bench')
    if not os.path.exists(path):
        return {}
    out = subprocess.check_output([
        path, '--benchmark_filter=^BM_(De|En)cryptMany/64/(16|1024|65536)$',
        '--benchmark_repetitions=%d' % (2 if quick else 5), '--benchmark_min_time=0.1',
        '--benchmark_report_aggregates_only=true', '--benchmark_format=json'])
    result = {}
    for b in json.loads(out.decode('utf-8'))['benchmarks']:
        if b.get('aggregate_name') == 'median':
            name, count, size = b['run_name'].split('/')
            op = 'decrypt' if 'Decrypt' in name else 'encrypt'
            seconds = b['real_time'] * {'ns': 1e-9, 'us': 1e-6, 'ms': 1e-3}[b['time_unit']]
            result['%s %s' % (op, size)] = seconds / int(count)
    return result


def interpreters(build):
    with open(os.path.join(build, 'python-interpreters.txt')) as f:
        return [tuple(line.split()) for line in f if line.strip()]


def report(res, core, load):
    from measure import cpu_count, machine
    from report import markdown_table as table
    lines = ['# Many messages in one call', '',
             'Machine: %s, %d CPUs, %s; load average %.1f when the run began (other work '
             'on the machine lowers the thread figures first).'
             % (machine(), cpu_count(), time.strftime('%Y-%m-%d'), load), '',
             '`varkel_tools.decrypt_many` / `encrypt_many` of a batch against one '
             '`EncTypeX().decrypt` / `encrypt` call per message in a loop, each message '
             'with a challenge of its own; the ratio is the median over paired samples of '
             'loop time / batch time (higher: the batch is faster).', '']
    rows = []
    for tag in sorted(res):
        for size, count in SIZES:
            for op in ('decrypt', 'encrypt'):
                r = res[tag]['batch']['%s %d' % (op, size)]
                target = TARGETS[size]
                c = core.get('%s %d' % (op, size))
                rows.append(['%s (%s)' % (tag, res[tag]['python']), op,
                             '%s x %d' % (size_text(size), count),
                             '%.0f ns' % (r['loop_per_message'] * 1e9),
                             '%.0f ns' % (r['batch_per_message'] * 1e9),
                             '%.0f ns' % (c * 1e9) if c else '-',
                             '>= %.2f' % target, '%.2f' % r['ratio'],
                             'met' if r['ratio'] >= target else '**not met**'])
    lines += [table(['interpreter', 'op', 'batch', 'one call each, per message',
                     'batch, per message', 'the C++ core\'s batch of 64, per message',
                     'target', 'ratio', ''], rows), '']
    lines += ['Threads, each running the same number of batches of its own (the batches '
              'above; encrypt_many on one clock): messages per second of all threads while all '
              'of them run (until the first is done), against one thread; the last column '
              'counts to the end of the last thread instead, which is lower where some busy '
              'cores run slower than others (the faster threads finish and wait). Each figure '
              'is the median over repetitions of a ratio within one repetition.', '']
    rows = []
    last = THREADS[-1]
    for tag in sorted(res):
        for op, key in (('decrypt_many', 'threads'), ('encrypt_many', 'threads_encrypt')):
            for size, count in SIZES:
                t = res[tag][key][str(size)]
                rows.append(['%s' % tag, op, '%s x %d' % (size_text(size), count),
                             '%.0f' % t['1']['messages_per_second']] +
                            ['%.2f' % t[str(n)]['speedup'] for n in THREADS[1:]] +
                            ['%.2f' % t[str(last)]['to_last']])
    lines += [table(['interpreter', 'call', 'batch', 'messages/s, 1 thread'] +
                    ['%d threads' % n for n in THREADS[1:]] +
                    ['%d threads, to the last one\'s end' % last], rows)]
    return '\n'.join(lines)


def size_text(n):
    return '%d KiB' % (n // 1024) if n >= 1024 else '%d B' % n


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--build', required=True)
    ap.add_argument('--quick', action='store_true')
    ap.add_argument('--out')
    ap.add_argument('--record', action='store_true')
    ap.add_argument('--probe', action='store_true', help=argparse.SUPPRESS)
    args = ap.parse_known_args(argv)[0]     # bench.py's other options pass by
    if args.probe:
        return probe(args.quick)
    build = os.path.abspath(args.build)
    if args.out is None:
        args.out = os.path.join(HERE, 'results') if args.record else os.path.join(build, 'results')
    if not os.path.isdir(args.out):
        os.makedirs(args.out)
    # before the first probe, whose own load the average would count
    load = os.getloadavg()[0]
    res = {}
    for tag, exe, moddir in interpreters(build):
        if tag not in INTERPRETERS:
            continue
        sys.stderr.write('[batch] %s\n' % tag)
        env = dict(os.environ, PYTHONPATH=moddir, PYTHONDONTWRITEBYTECODE='1')
        out = subprocess.check_output([exe, os.path.abspath(__file__), '--build', build, '--probe']
                                      + (['--quick'] if args.quick else []), env=env)
        res[tag] = json.loads(out.decode('ascii'))
    core = core_batches(build, args.quick)
    text = report(res, core, load)
    print(text)
    with open(os.path.join(args.out, 'batch.md'), 'w') as f:
        f.write(text + '\n')
    with open(os.path.join(args.out, 'batch.json'), 'w') as f:
        json.dump({'python': res, 'core_per_message': core, 'load': load}, f, indent=1,
                  sort_keys=True)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
