"""The core's kernels on this machine: the processor as it reports itself
(vendor, family, model), every variant of every kernel in cycles, and the
variant the core chose here, beside them; then the public functions with
the chosen kernels and with the portable ones (what every other
architecture runs).

    python bench/kernels_bench.py --build BUILD_DIR [--quick]
                                  [--out DIR | --record]

scripts/run-bench runs it first; BUILD_DIR holds core_bench. Results:
OUT/kernels-<microarchitecture>.md and .json (OUT is BUILD_DIR/results
unless given; --record writes into bench/results, where the results kept
in the repository are, one table per microarchitecture measured).

How it measures: core_bench pinned to one core (the last one this process
may run on, with taskset when it is there), each benchmark repeated (five times, three with
--quick) and the median taken; cycles from the core clock measured after
each timed loop. The choice shown is the one core_bench's own process made
at its start (a short timing of the same variants, kernel_choice.cpp), with
the timings it made it by. The portable row of the public functions runs
core_bench again with VARKEL_KERNELS=portable.
"""
from __future__ import print_function

import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# The kernels, in the order of the table: (kernel name in the choice, the
# benchmark's name, the size its figure is taken at, the unit).
KERNELS = (
    ('schedule', 'setup_key', None, 'cycles a key setup'),
    ('schedule_pair', 'setup_key_pair', None, 'cycles a key setup, two at once'),
    ('decode', 'decode', 1 << 20, 'cycles/B at 1 MiB'),
    ('encode', 'encode', 1 << 20, 'cycles/B at 1 MiB'),
    ('decode_interleaved', 'decode_interleaved', 1 << 10,
     'cycles/B of four streams at 1 KiB'),
    ('encode_interleaved', 'encode_interleaved', 1 << 10,
     'cycles/B of four streams at 1 KiB'),
)
# The public functions, with the chosen kernels and with the portable ones:
# (benchmark, label, counter, factor, unit).
PUBLIC = (
    ('BM_SetupKey', 'key setup', 'cycles', 1, 'cycles'),
    ('BM_DecryptMessage/16', 'decrypt_message, 16 B', 'cyc/B', 16, 'cycles'),
    ('BM_EncryptMessage/16', 'encrypt_message, 16 B', 'cyc/B', 16, 'cycles'),
    ('BM_Decode/1048576', 'decode, 1 MiB', 'cyc/B', 1, 'cycles/B'),
    ('BM_Encode/1048576', 'encode, 1 MiB', 'cyc/B', 1, 'cycles/B'),
    ('BM_DecryptMany/64/1024', 'decrypt_many, 64 x 1 KiB', 'cycles/msg', 1,
     'cycles a message'),
    ('BM_EncryptMany/64/1024', 'encrypt_many, 64 x 1 KiB', 'cycles/msg', 1,
     'cycles a message'),
)
# The kernel benchmarks run: the sizes the table shows.
KERNEL_PATTERN = ('^kernels/((decode|encode)/[^/]+/1048576|setup_key[^/]*/[^/]+|'
                  '(decode|encode)_interleaved/[^/]+/1024)$')


def microarchitecture(vendor, family, model):
    """A name for what the processor reports, where this knows one."""
    if vendor == 'AuthenticAMD':
        if family == 23:
            return 'Zen 2' if model >= 0x30 else 'Zen'
        if family == 25:
            zen4 = 0x10 <= model <= 0x1f or 0x60 <= model <= 0x7f or \
                0xa0 <= model <= 0xaf
            return 'Zen 4' if zen4 else 'Zen 3'
        if family == 26:
            return 'Zen 5'
    return '%s family %d model %d' % (vendor or 'unknown', family, model)


def parse_cpu(text):
    """(vendor, family, model, stepping) from core_bench's "cpu" context."""
    words = text.split()
    try:
        return (words[0], int(words[2]), int(words[4]), int(words[6]))
    except (IndexError, ValueError):
        return (text, 0, 0, 0)


def run_core_bench(core_bench, pattern, reps, env=None):
    cmd = [core_bench, '--benchmark_filter=' + pattern,
           '--benchmark_repetitions=%d' % reps,
           '--benchmark_report_aggregates_only=true',
           '--benchmark_format=json']
    cpu = last_allowed_cpu()
    if cpu is not None and find('taskset'):
        cmd = ['taskset', '-c', str(cpu)] + cmd
    full_env = dict(os.environ)
    full_env.pop('VARKEL_KERNELS', None)
    full_env.update(env or {})
    out = subprocess.check_output(cmd, env=full_env)
    return json.loads(out.decode('utf-8'))


def last_allowed_cpu():
    """The last CPU this process may run on (Linux), or None."""
    try:
        with open('/proc/self/status') as f:
            for line in f:
                if line.startswith('Cpus_allowed_list:'):
                    last = line.split()[1].split(',')[-1]
                    return int(last.split('-')[-1])
    except (IOError, OSError, ValueError, IndexError):
        pass
    return None


def find(name):
    for d in os.environ.get('PATH', '').split(os.pathsep):
        if os.access(os.path.join(d, name), os.X_OK):
            return True
    return False


def medians(report):
    """{benchmark name: its counters} of the median rows."""
    rows = {}
    for b in report['benchmarks']:
        if b.get('aggregate_name') == 'median':
            rows[b['run_name']] = b
    return rows


def variants_of(rows, bench, size):
    """[(variant, row)] of kernels/<bench>/<variant>[/<size>], in order."""
    found = []
    for name in sorted(rows):
        parts = name.split('/')
        if parts[0] != 'kernels' or parts[1] != bench:
            continue
        if size is None and len(parts) == 3:
            found.append((parts[2], rows[name]))
        elif size is not None and len(parts) == 4 and parts[3] == str(size):
            found.append((parts[2], rows[name]))
    return found


def figure(row, size):
    return row['cycles'] if size is None else row['cyc/B']


def chosen_variant(text):
    return text.split()[0] if text else ''


def markdown_table(header, rows):
    lines = ['| ' + ' | '.join(header) + ' |',
             '|' + '|'.join('---' for _ in header) + '|']
    lines += ['| ' + ' | '.join(str(c) for c in row) + ' |' for row in rows]
    return '\n'.join(lines)


def fmt(x):
    return '{:,.0f}'.format(x) if x >= 100 else '%.1f' % x


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', default=os.path.join(ROOT, 'build-bench'))
    parser.add_argument('--quick', action='store_true')
    parser.add_argument('--out')
    parser.add_argument('--record', action='store_true')
    # the options of the other benchmarks, which run-bench passes to each
    parser.add_argument('--no-callgrind', action='store_true')
    parser.add_argument('--no-plot', action='store_true')
    args = parser.parse_args()
    out_dir = (os.path.join(HERE, 'results') if args.record else
               args.out or os.path.join(args.build, 'results'))
    core_bench = os.path.join(args.build, 'core_bench')
    reps = 3 if args.quick else 5

    load = os.getloadavg()[0]
    kernels = run_core_bench(core_bench, KERNEL_PATTERN, reps)
    public_pattern = '^(%s)$' % '|'.join(p[0] for p in PUBLIC)
    chosen_public = run_core_bench(core_bench, public_pattern, reps)
    portable_public = run_core_bench(core_bench, public_pattern, reps,
                                     {'VARKEL_KERNELS': 'portable'})

    context = kernels['context']
    vendor, family, model, stepping = parse_cpu(context.get('cpu', ''))
    uarch = microarchitecture(vendor, family, model)
    rows = medians(kernels)
    lines = []
    add = lines.append
    add('# The kernels on %s' % uarch)
    add('')
    add('Processor: %s, family %d, model %d, stepping %d (%s); %d CPUs '
        'online, load average %.1f when the run began; core clock at start '
        '%.2f GHz; core_bench pinned to one core, medians of %d '
        'repetitions.' % (
            vendor, family, model, stepping, uarch,
            os.sysconf('SC_NPROCESSORS_ONLN'), load,
            float(context.get('core_clock_ghz_at_start', 0)), reps))
    add('')
    add('Every variant of every kernel, and the one the core chose here '
        '(at the first call of each in a process, by a short timing of '
        'them all: `src/core/kernel_choice.cpp`; `VARKEL_KERNELS` forces '
        'one, see bench/README.md):')
    add('')
    table = []
    record = {'cpu': {'vendor': vendor, 'family': family, 'model': model,
                      'stepping': stepping, 'microarchitecture': uarch},
              'kernels': {}, 'public': {}}
    for kernel, bench, size, unit in KERNELS:
        chosen_text = context.get('chosen.' + kernel, '')
        chosen = chosen_variant(chosen_text)
        found = variants_of(rows, bench, size)
        if not found:
            continue
        best = min(figure(r, size) for _, r in found)
        for variant, r in found:
            f = figure(r, size)
            mark = '**chosen**' if variant == chosen else ''
            table.append([kernel, variant, fmt(f), '%.2f' % (f / best),
                          unit, mark])
        record['kernels'][kernel] = {
            'unit': unit, 'chosen': chosen, 'choice': chosen_text,
            'variants': dict((v, figure(r, size)) for v, r in found)}
    add(markdown_table(['kernel', 'variant', 'figure', 'against the fastest',
                        'unit', 'chosen here'], table))
    add('')
    add('How each was chosen (the timing core_bench\'s process made at its '
        'first calls, nanoseconds for its work):')
    add('')
    for kernel, _, _, _ in KERNELS:
        add('- `%s`: %s' % (kernel, context.get('chosen.' + kernel, 'n/a')))
    add('')
    add('The public functions with the kernels chosen and with the portable '
        'ones (`VARKEL_KERNELS=portable`, what the core runs on every other '
        'architecture):')
    add('')
    pc, pp = medians(chosen_public), medians(portable_public)
    table = []
    for name, label, counter, factor, unit in PUBLIC:
        if name not in pc or name not in pp:
            continue
        a, b = pc[name][counter] * factor, pp[name][counter] * factor
        table.append([label, fmt(a), fmt(b), '%.2f' % (b / a), unit])
        record['public'][name] = {'chosen': a, 'portable': b, 'unit': unit}
    add(markdown_table(['what', 'chosen kernels', 'portable', 'portable / '
                        'chosen', 'unit'], table))
    text = '\n'.join(lines) + '\n'
    print(text)
    if not os.path.isdir(out_dir):
        os.makedirs(out_dir)
    slug = uarch.lower().replace('zen ', 'zen').replace(' ', '-')
    with open(os.path.join(out_dir, 'kernels-%s.md' % slug), 'w') as f:
        f.write(text)
    with open(os.path.join(out_dir, 'kernels-%s.json' % slug), 'w') as f:
        json.dump(record, f, indent=1, sort_keys=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
