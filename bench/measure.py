"""What bench.py measures: the module on its native and generic roads, the
C++ core alone, and the pure-Python model in tests/python/pymodel.py, at body
sizes from 16 bytes to 16 MiB and for the key setup; then peak memory,
thread scaling and, under callgrind, instructions per byte. Each function
returns plain data; report.py turns it into tables and a plot.

How it measures:
  * The module, its generic roads, the pure-Python model and the core (the
    library bench/core_probe.so, loaded with ctypes and timing itself) all
    run in this one process.  A ratio of two of them comes from paired
    samples: one sample of each (about 20 ms of calls), taken one right
    after the other, in alternating order; the ratio is the median over the
    pairs.  Bursts of load from elsewhere then hit both sides of a pair.
  * The core is also run on its own, by Google Benchmark (core_bench), for
    the rows of the core in the main table and the key setup.
  * Every figure is a median.  The slow roads are timed up to a size that
    finishes in reasonable time; beyond it their cost per byte is
    extrapolated, and those figures are marked "~".
  * Peak memory is read in fresh subprocesses, whose high-water mark
    nothing else has raised; thread scaling comes last, once the rest no
    longer runs.
"""

import ctypes
import gc
import itertools
import json
import os
import platform
import re
import resource
import subprocess
import sys
import threading
import time
import timeit
import types

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The probes run in fresh processes, through the command line of bench.py.
BENCH = os.path.join(HERE, 'bench.py')

KEY = 'benchkey'
VALIDATE = 'challeng'
KiB = 1 << 10
MiB = 1 << 20
SIZES = [16, 1 * KiB, 64 * KiB, 1 * MiB, 16 * MiB]
HEADER = 23
# Short messages come from a pool of this many headers (clock values 0 to
# CLOCKS-1), so that the key setup, whose cost depends on the header, is
# averaged over more keys than the branch predictor can learn.  The core's
# benchmarks use the same messages.
CLOCKS = 1024
POOL_UP_TO = 1 * KiB

# Largest sizes timed on the slow roads.
GENERIC_UP_TO = 1 * MiB
PURE_UP_TO = 64 * KiB

varkel = None
pymodel = None


# ------------------------------------------------------------------ clocks

class FixedClock(object):
    """Stands in for the time module while the message pools are made."""

    def __init__(self, value):
        self.value = value

    def time(self):
        return float(self.value)


def CyclingClock():
    """Stands in for the time module while encrypt is timed: a module whose
    time is a C callable, as time.time is, returning 0 .. CLOCKS-1 in turn.
    The headers, and with them the cost of the key setup, are those the core
    is timed with; with the real clock they would stay the same for a
    second, and the key setup would run on one key, which the branch
    predictor learns."""
    clock = types.ModuleType('clock')
    clock.time = itertools.cycle(range(CLOCKS)).next
    return clock


class clock_of(object):
    """with clock_of(module, clock): module.time is clock inside."""

    def __init__(self, module, clock):
        self.module, self.clock = module, clock

    def __enter__(self):
        self.saved = self.module.time
        self.module.time = self.clock

    def __exit__(self, *exc):
        self.module.time = self.saved


def make_message(e, clock, n):
    with clock_of(varkel, FixedClock(clock)):
        return e.encrypt(KEY, VALIDATE, bytearray(n))


def message_pool(e, n):
    count = CLOCKS if n <= POOL_UP_TO else 1
    return [make_message(e, c, max(n, 1))[:HEADER + n] for c in range(count)]


# ------------------------------------------------------------------ timing

def median(values):
    v = sorted(values)
    n = len(v)
    if not n:
        return float('nan')
    if n % 2:
        return v[n // 2]
    return (v[n // 2 - 1] + v[n // 2]) / 2.0


def timed(batch, k):
    """Seconds that batch(k) takes; a batch that times itself returns them."""
    gc_was = gc.isenabled()
    gc.disable()
    try:
        t0 = time.time()
        own = batch(k)
        t = time.time() - t0
    finally:
        if gc_was:
            gc.enable()
    return own if isinstance(own, float) else t


def calls_per_sample(batch, sample):
    k = 1
    t = timed(batch, k)
    while t < sample / 8 and k < 1 << 22:
        k *= 8
        t = timed(batch, k)
    return max(1, int(k * sample / max(t, 1e-9))) if t < sample else k


def per_call(batch, sample=0.02, samples=7):
    """Median seconds per call of batch(k), which makes k calls."""
    k = calls_per_sample(batch, sample)
    return median([timed(batch, k) / k for _ in range(samples)])


def paired(a, b, pairs=9, sample=0.02):
    """Alternating samples of two batches: (median seconds per call of a,
    the same of b, median over the pairs of a / b)."""
    ka, kb = calls_per_sample(a, sample), calls_per_sample(b, sample)
    ta, tb, ratios = [], [], []
    for i in range(pairs):
        if i % 2:
            y = timed(b, kb) / kb
            x = timed(a, ka) / ka
        else:
            x = timed(a, ka) / ka
            y = timed(b, kb) / kb
        ta.append(x)
        tb.append(y)
        ratios.append(x / y)
    return median(ta), median(tb), median(ratios)


def calls(obj, method, pool, args='key, val, item', **values):
    """batch(k): k calls obj.method(args), with item cycling through pool,
    written out as the statement a caller would write, every name a local
    of the loop.  By default the call is obj.method(KEY, VALIDATE, item)."""
    if args == 'key, val, item':
        values.update(key=KEY, val=VALIDATE)
    ns = dict(values, obj=obj, pool=pool, islice=itertools.islice,
              cycle=itertools.cycle)
    src = ('def batch(k, %s):\n'
           '    for item in islice(cycle(pool), k):\n'
           '        obj.%s(%s)\n') % (
        ', '.join('%s=%s' % (n, n) for n in sorted(ns)), method, args)
    exec src in ns
    return ns['batch']


def with_clock(module, clock_factory, batch):
    def run(k):
        with clock_of(module, clock_factory()):
            return batch(k)
    return run


# ------------------------------------------------------------------ the core

def buffer_address(b):
    return ctypes.addressof((ctypes.c_char * len(b)).from_buffer(b))


class CoreProbe(object):
    """The core in this process: bench/core_probe.so through ctypes."""

    def __init__(self, path):
        lib = ctypes.CDLL(path)
        size_t, u8p = ctypes.c_size_t, ctypes.c_void_p
        lib.varkel_probe_decrypt.restype = ctypes.c_double
        lib.varkel_probe_decrypt.argtypes = [
            ctypes.c_char_p, size_t, ctypes.c_char_p, size_t,
            ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(size_t), size_t,
            size_t, u8p]
        lib.varkel_probe_encrypt.restype = ctypes.c_double
        lib.varkel_probe_encrypt.argtypes = [
            ctypes.c_char_p, size_t, ctypes.c_char_p, size_t, u8p, size_t,
            ctypes.c_uint32, size_t, u8p]
        self.lib = lib
        self.keep = []   # buffers whose addresses the batches hold

    def decrypt(self, pool):
        msgs = [bytearray(m) for m in pool]
        out = bytearray(max(len(m) for m in msgs))
        self.keep += [msgs, out]
        count = len(msgs)
        ptrs = (ctypes.c_void_p * count)(*[buffer_address(m) for m in msgs])
        lens = (ctypes.c_size_t * count)(*[len(m) for m in msgs])
        out_p = buffer_address(out) if len(out) else None
        fn = self.lib.varkel_probe_decrypt

        def batch(k):
            return fn(KEY, len(KEY), VALIDATE, len(VALIDATE), ptrs, lens,
                      count, k, out_p)
        return batch

    def encrypt(self, n):
        data = bytearray(max(n, 1))
        out = bytearray(HEADER + n)
        self.keep += [data, out]
        data_p, out_p = buffer_address(data), buffer_address(out)
        clocks = CLOCKS if n <= POOL_UP_TO else 1
        fn = self.lib.varkel_probe_encrypt

        def batch(k):
            return fn(KEY, len(KEY), VALIDATE, len(VALIDATE), data_p, n,
                      clocks, k, out_p)
        return batch


def run_core_bench(path, regex, repetitions=3, min_time=0.1):
    """Google Benchmark's figures: {name: {'time': median seconds per
    iteration, 'bps': median bytes per second}}."""
    out = subprocess.check_output(
        [path, '--benchmark_format=json', '--benchmark_filter=' + regex,
         '--benchmark_repetitions=%d' % repetitions,
         '--benchmark_min_time=%g' % min_time],
        stderr=open(os.devnull, 'w'))
    scale = {'ns': 1e-9, 'us': 1e-6, 'ms': 1e-3, 's': 1.0}
    runs = {}
    for b in json.loads(out)['benchmarks']:
        if b.get('run_type', 'iteration') != 'iteration':
            continue
        name = b.get('run_name', b['name'])
        r = runs.setdefault(name, {'time': [], 'bps': []})
        r['time'].append(b['real_time'] * scale[b.get('time_unit', 'ns')])
        if 'bytes_per_second' in b:
            r['bps'].append(b['bytes_per_second'])
    return dict((name, {'time': median(r['time']), 'bps': median(r['bps'])})
                for name, r in runs.items())


CORE_FILTER = (r'^BM_(Decode|Encode|DecryptMessage|EncryptMessage)/'
               r'|^BM_(SetupKey|Schedule)$')


# ------------------------------------------------------------------ module

def native_roads(e, core, pools, quick):
    """The native roads, each paired with the core on the same work:
    {(op, size): (module s, core s, module/core)}."""
    r = {}
    for n in SIZES:
        # Short calls: many short pairs, so that a burst of load from
        # elsewhere spoils few of them.
        pairs, sample = (5, 0.02) if n >= 16 * MiB else (
            (9, 0.02) if n >= 1 * MiB else (41, 0.005))
        if quick:
            pairs = max(5, pairs // 3)
        r[('decrypt', n)] = paired(calls(e, 'decrypt', pools[n]),
                                   core.decrypt(pools[n]), pairs=pairs,
                                   sample=sample)
        r[('encrypt', n)] = paired(
            with_clock(varkel, CyclingClock,
                       calls(e, 'encrypt', [bytearray(n)])),
            core.encrypt(n), pairs=pairs, sample=sample)
    # The key setup: decrypt of header-only messages (the core's
    # decrypt_message of them: header checks, challenge mixing, schedule).
    r[('setup', 0)] = paired(calls(e, 'decrypt', pools[0]),
                             core.decrypt(pools[0]), pairs=41, sample=0.005)
    return r


def other_native(e, ids):
    r = {}
    table = bytearray(261)
    r['func4'] = per_call(calls(e, 'func4', ids, 'table, item, 8',
                                table=table))
    # encrypt with the real clock, time.time, for comparison with the
    # cycling clock of the timings above
    r['encrypt 16 B, time.time'] = per_call(calls(e, 'encrypt',
                                                  [bytearray(16)]))
    r['encrypt 16 B, cycling clock'] = per_call(with_clock(
        varkel, CyclingClock, calls(e, 'encrypt', [bytearray(16)])))
    return r


# Step calls against the interpreter's own method calls, in one timeit
# namespace.  _NS is filled before the statements run.
_NS = {}
CALL_SETUP = ('from measure import _NS\n'
              'e = _NS["e"]; K = _NS["K"]; d = _NS["d"]; c = _NS["c"]')
CALL_STATEMENTS = [
    ('empty', 'pass'),
    ('func7', 'e.func7(K, d)'),
    # A C function as a method of a classic class: found on the class, bound
    # to the instance, called with two arguments (getattr(c, "__class__", d)
    # is the interpreter's quickest attribute read).
    ('class_c_method', 'c.method("__class__", d)'),
    # A C bound method stored on the instance: no class lookup, no binding.
    ('instance_c_method', 'c.bound(d, d)'),
]


def call_costs(repeat=9, number=200000):
    """Seconds per call, net of timeit's empty loop, and the median over
    the repeats of func7's cost against each baseline's."""
    class Classic:
        pass
    Classic.method = types.MethodType(getattr, None, Classic)
    c = Classic()
    c.bound = {}.get
    e = varkel.EncTypeX()
    table = bytearray(261)
    e.func4(table, bytearray(VALIDATE), 8)
    _NS.update(e=e, K=table, d=5, c=c)
    timers = [(name, timeit.Timer(stmt, CALL_SETUP))
              for name, stmt in CALL_STATEMENTS]
    times = dict((name, []) for name, _ in timers)
    for _ in range(repeat):
        for name, t in timers:   # interleaved: all see the same machine
            times[name].append(t.timeit(number) / number)
    net = dict((name, [x - y for x, y in zip(v, times['empty'])])
               for name, v in times.items() if name != 'empty')
    r = dict((name, median(v)) for name, v in net.items())
    for base in ('class_c_method', 'instance_c_method'):
        r['func7 / ' + base] = median(
            [x / y for x, y in zip(net['func7'], net[base])])
    return r


class ByteArraySub(bytearray):
    pass


def shadowing_instance():
    """An instance whose func7 and func7e are instance attributes (the
    module's own methods, bound to it), which the native roads must not
    bypass."""
    o = varkel.EncTypeX()
    o.func7 = o.func7
    o.func7e = o.func7e
    return o


def generic_roads(pools):
    """{(road, op, size): seconds per call}"""
    r = {}
    e = varkel.EncTypeX()
    o = shadowing_instance()
    for n in SIZES:
        if n > GENERIC_UP_TO:
            continue
        samples = 3 if n >= 64 * KiB else 5
        lists = [list(m) for m in pools[n]]
        r[('list', 'decrypt', n)] = per_call(
            calls(e, 'decrypt', lists), samples=samples)
        r[('func7 attribute', 'decrypt', n)] = per_call(
            calls(o, 'decrypt', pools[n]), samples=samples)
        r[('func7e attribute', 'encrypt', n)] = per_call(
            with_clock(varkel, CyclingClock,
                       calls(o, 'encrypt', [bytearray(n)])), samples=samples)
    # Below the framing, the subclass roads are native: every size.
    for n in SIZES:
        samples = 3 if n >= 16 * MiB else 5
        subs = [ByteArraySub(m) for m in pools[n]]
        r[('bytearray subclass', 'decrypt', n)] = per_call(
            calls(e, 'decrypt', subs), samples=samples)
        r[('bytearray subclass', 'encrypt', n)] = per_call(
            with_clock(varkel, CyclingClock,
                       calls(e, 'encrypt', [ByteArraySub(n)])),
            samples=samples)
    return r


def func6_per_byte(n=64 * KiB):
    """Seconds per byte of func6 over n bytes on the generic roads, each
    paired with the pure-Python model's func6 loop driving the very same
    step on the same instance and data: that loop is one interpreter call of
    the step plus its protocol operations (the index, the read, the fetch of
    the step, the store) per byte.  Also the model's own func6, whose step
    is pure Python too."""
    model_func6 = pymodel.EncTypeX.func6.im_func
    table = bytearray(261)
    varkel.EncTypeX().func4(table, bytearray(VALIDATE), 8)
    body = bytearray((i * 7) & 255 for i in xrange(n))
    roads = {'list': (varkel.EncTypeX(), list(body)),
             'func7 attribute': (shadowing_instance(), bytearray(body))}
    r = {}
    for road, (inst, data) in sorted(roads.items()):
        def module(k, inst=inst, data=data):
            for _ in xrange(k):
                inst.func6(table, data, n)

        def interpreted(k, inst=inst, data=data):
            for _ in xrange(k):
                model_func6(inst, table, data, n)
        m, i, ratio = paired(module, interpreted, pairs=5)
        r[road] = {'module': m / n, 'interpreted': i / n, 'ratio': ratio}
    p = pymodel.EncTypeX()
    pure_data = bytearray(body)
    r['pure Python'] = per_call(
        lambda k: [p.func6(table, pure_data, n) for _ in xrange(k)],
        samples=3) / n
    return r


def pure_python(e, pools):
    """The model, each size paired with the module's native road:
    {(op, size): (pure s, module s, pure/module)}."""
    p = pymodel.EncTypeX()
    r = {}
    for n in SIZES:
        if n > PURE_UP_TO:
            continue
        pairs = 3 if n >= 64 * KiB else 5
        r[('decrypt', n)] = paired(calls(p, 'decrypt', pools[n]),
                                   calls(e, 'decrypt', pools[n]), pairs=pairs,
                                   sample=0.1 if n < 64 * KiB else 0.0)
        r[('encrypt', n)] = paired(
            with_clock(pymodel, CyclingClock,
                       calls(p, 'encrypt', [bytearray(n)])),
            with_clock(varkel, CyclingClock,
                       calls(e, 'encrypt', [bytearray(n)])), pairs=pairs,
            sample=0.1 if n < 64 * KiB else 0.0)
    r[('setup', 0)] = paired(calls(p, 'decrypt', pools[0]),
                             calls(e, 'decrypt', pools[0]), pairs=5,
                             sample=0.1)
    table = bytearray(261)
    ids = [bytearray(range(1, 9))]
    r[('func4', 0)] = paired(
        calls(p, 'func4', ids, 'table, item, 8', table=table),
        calls(e, 'func4', ids, 'table, item, 8', table=table), pairs=5,
        sample=0.1)
    return r


def extrapolate(times, limit):
    """{size: (seconds, measured?)} over SIZES, from times measured up to
    limit and, beyond, the cost per byte between the two largest sizes."""
    measured = sorted(n for n in times if n <= limit)
    out = dict((n, (times[n], True)) for n in measured)
    if len(measured) >= 2:
        a, b = measured[-2], measured[-1]
        slope = (times[b] - times[a]) / float(b - a)
        for n in SIZES:
            if n > limit:
                out[n] = (times[b] + slope * (n - b), False)
    return out


# ------------------------------------------------------------------ memory

def memory_probe(op, mib):
    """Runs in a fresh process: prints the growth of the peak resident size
    over one call of op on mib MiB.  The argument's bytes are a repeated
    pattern (the body's bytes need not be encoded ones), made without any
    intermediate copy, so that the peak before the call is what is live."""
    e = varkel.EncTypeX()
    arg = bytearray(range(256)) * (mib * MiB // 256)
    if op == 'decrypt':
        arg[:HEADER] = make_message(e, 0, 1)[:HEADER]
        result_size = len(arg) - HEADER
    else:
        result_size = len(arg) + HEADER
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    result = getattr(e, op)(KEY, VALIDATE, arg)
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    assert len(result) == result_size
    print json.dumps({'op': op, 'size': result_size,
                      'growth': (after - before) * 1024})


def memory(build, mib=64):
    r = {}
    for op in ('decrypt', 'encrypt'):
        out = subprocess.check_output(
            [sys.executable, BENCH, '--build', build,
             '--memory-probe', op, str(mib)])
        r[op] = json.loads(out.strip().splitlines()[-1])
    return r


# ------------------------------------------------------------------ threads

def thread_throughput(e, n_threads, size, calls_each):
    """Bytes per second of n_threads threads, each decrypting a message of
    its own calls_each times."""
    msgs = [make_message(e, 0, size) for _ in range(n_threads)]
    go = threading.Event()

    def work(m):
        go.wait()
        for _ in xrange(calls_each):
            e.decrypt(KEY, VALIDATE, m)
    threads = [threading.Thread(target=work, args=(m,)) for m in msgs]
    for t in threads:
        t.start()
    t0 = time.time()
    go.set()
    for t in threads:
        t.join()
    return n_threads * calls_each * size / (time.time() - t0)


def cpu_count():
    try:
        return os.sysconf('SC_NPROCESSORS_ONLN')
    except (ValueError, OSError, AttributeError):
        return 1


def threads(core_parallel, repeat=3):
    """The real cores are those on which the core's own threads scale (at
    least 0.9 of n times one thread); N is the smaller of 4 and that."""
    one = core_parallel.get(1)
    real = 1
    for n in sorted(core_parallel):
        if one and core_parallel[n] >= 0.9 * n * one:
            real = n
    cpus = cpu_count()
    n_threads = max(1, min(4, real, cpus))
    e = varkel.EncTypeX()
    result = {'real_cores': real, 'cpus': cpus, 'N': n_threads, 'sizes': {}}
    # Bytes per thread such that each run lasts a few tenths of a second.
    for size, total in ((4 * MiB, 40 * MiB), (64 * KiB, 24 * MiB),
                        (4 * KiB, 12 * MiB), (1 * KiB, 8 * MiB),
                        (256, 4 * MiB), (16, 256 * KiB)):
        row = {}
        for n in sorted(set([1, n_threads])):
            row[n] = median([thread_throughput(e, n, size,
                                               max(1, total // size))
                             for _ in range(repeat)])
        result['sizes'][size] = row
    return result


# ------------------------------------------------------------------ callgrind

def callgrind_probe(op, n):
    """Runs under callgrind: one call of op on an n-byte body."""
    e = varkel.EncTypeX()
    body = bytearray(range(256)) * (n // 256) + bytearray(n % 256)
    arg = make_message(e, 0, 1)[:HEADER] + body if op == 'decrypt' else body
    result = getattr(e, op)(KEY, VALIDATE, arg)
    assert len(result) == (n if op == 'decrypt' else n + HEADER)


def callgrind(build, out_dir, sizes=(64 * KiB, 1 * MiB)):
    """Instructions per byte of one decrypt and one encrypt on the native
    road, and of the core loop inside each, from the difference between two
    body sizes; only what runs inside the method is counted."""
    valgrind = find_program('valgrind')
    annotate = find_program('callgrind_annotate')
    if not valgrind or not annotate:
        return None
    loops = {'decrypt': ('py_decrypt', 'cipher::decode('),
             'encrypt': ('py_encrypt', 'cipher::encode(')}
    r = {}
    for op, (entry, loop) in sorted(loops.items()):
        counts = {}
        for n in sizes:
            path = os.path.join(out_dir, 'callgrind.%s.%d' % (op, n))
            subprocess.check_call(
                [valgrind, '--tool=callgrind', '--callgrind-out-file=' + path,
                 '--toggle-collect=varkel::%s*' % entry,
                 sys.executable, BENCH, '--build', build,
                 '--callgrind-probe', op, str(n)],
                stdout=open(os.devnull, 'w'), stderr=open(os.devnull, 'w'))
            text = subprocess.check_output([annotate, '--inclusive=yes', path])
            os.remove(path)
            counts[n] = (annotated_total(text), annotated_cost(text, loop))
        (a_total, a_loop), (b_total, b_loop) = counts[sizes[0]], counts[sizes[1]]
        span = float(sizes[1] - sizes[0])
        road = (b_total - a_total) / span
        r[op] = {'road': road, 'loop': (b_loop - a_loop) / span,
                 'fixed': a_total - road * sizes[0],
                 'counts': dict((str(n), c) for n, c in counts.items())}
    return r


def annotated_total(text):
    m = re.search(r'^\s*([\d,]+)(?: \([\d.]+%\))?\s+PROGRAM TOTALS', text, re.M)
    return int(m.group(1).replace(',', ''))


def annotated_cost(text, function):
    for line in text.splitlines():
        if function in line:
            return int(line.split()[0].replace(',', ''))
    return 0


def find_program(name):
    for d in os.environ.get('PATH', '').split(os.pathsep):
        p = os.path.join(d, name)
        if os.access(p, os.X_OK):
            return p
    return None


def machine():
    """The processor as the recorded results name it: its model name and the
    family, model and stepping it reports (a virtual machine's model name
    may say no more than "AMD EPYC", while the figures depend on which one)."""
    fields = {}
    try:
        with open('/proc/cpuinfo') as f:
            for line in f:
                if not line.strip():
                    break           # the first processor is enough
                key, _, value = line.partition(':')
                fields[key.strip()] = value.strip()
    except IOError:
        pass
    name = fields.get('model name')
    if not name:
        return platform.machine()
    ids = [(label, fields.get(key)) for label, key in
           (('family', 'cpu family'), ('model', 'model'), ('stepping', 'stepping'))]
    ids = ', '.join('%s %s' % (label, v) for label, v in ids if v is not None)
    return '%s (%s)' % (name, ids) if ids else name


def progress(msg):
    sys.stderr.write('[bench] %s\n' % msg)


def jsonable(o):
    if isinstance(o, dict):
        return dict((k if isinstance(k, basestring) else
                     ' '.join(str(x) for x in k) if isinstance(k, tuple)
                     else str(k), jsonable(v)) for k, v in o.items())
    if isinstance(o, (list, tuple)):
        return [jsonable(v) for v in o]
    return o


def load(build, with_model=True):
    """Imports the module from the build directory (and the model)."""
    global varkel, pymodel
    sys.path[:0] = [os.path.join(build, 'python'),
                    os.path.join(ROOT, 'tests', 'python')]
    import varkel as module
    varkel = module
    if with_model:
        import pymodel as model
        pymodel = model
