"""Streaming figures: varkel_tools.Decryptor and Encryptor against one
whole decrypt or encrypt, the cost of each chunk, and the peak memory of the
varkel command streaming 256 MiB through a pipe.

    python2.7 bench/stream_bench.py --build BUILD_DIR [--quick]
                                    [--out DIR | --record]

scripts/run-bench runs it after bench/bench.py; BUILD_DIR holds
python/varkel.so (scripts/run-tests or scripts/run-bench build it).
Results: OUT/stream.md and OUT/stream.json; OUT is BUILD_DIR/results unless
given, and --record writes into bench/results, the recorded results in the
repository.

How it measures:
  * Chunked against whole: paired samples, as bench.py takes them (one
    sample of each side right after the other, in alternating order, the
    ratio the median over the pairs). The whole side decrypts a bytearray
    message; the streaming side gets the same message as 64 KiB str chunks,
    what recv or read hands out, and makes a new Decryptor per message.
  * Per chunk: 1 MiB in chunks of 64 KiB down to 256 bytes against 1 MiB
    in one update; the difference divided by the number of chunks.
  * Memory: `varkel encrypt | varkel decrypt` (raw, and hex out and in) on
    256 MiB of zeros from `head -c`; each process of the pipe is waited for
    with wait4, whose rusage gives that process's own peak RSS. The output
    is read here, counted and checked.
"""
import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, ROOT)

import measure   # noqa: E402  (timing helpers)
from measure import KiB, MiB, paired, progress  # noqa: E402
from report import fmt_time, markdown_table  # noqa: E402

KEY = b'benchkey'
VALIDATE = b'challeng'
CHUNK = 64 * KiB
PIPE_BYTES = 256 * MiB
RSS_LIMIT_MIB = 32
RATIO_LIMIT = 1.05


def batches(varkel, tools, n, chunk):
    """(whole, streamed) batch functions over one n-byte message."""
    e = varkel.EncTypeX()
    message = e.encrypt(KEY, VALIDATE, bytes(bytearray(n)))
    as_str = bytes(message)
    chunks = [as_str[i:i + chunk] for i in range(0, len(as_str), chunk)]
    plain = bytes(bytearray(n))
    plain_chunks = [plain[i:i + chunk] for i in range(0, n, chunk)]
    Decryptor, Encryptor = tools.Decryptor, tools.Encryptor

    def whole_decrypt(k):
        for _ in range(k):
            e.decrypt(KEY, VALIDATE, message)

    def stream_decrypt(k):
        for _ in range(k):
            d = Decryptor(KEY, VALIDATE)
            for c in chunks:
                d.update(c)
            d.finalize()

    def whole_encrypt(k):
        for _ in range(k):
            e.encrypt(KEY, VALIDATE, plain)

    def stream_encrypt(k):
        for _ in range(k):
            s = Encryptor(KEY, VALIDATE, 0)
            for c in plain_chunks:
                s.update(c)
            s.finalize()

    return {'decrypt': (whole_decrypt, stream_decrypt),
            'encrypt': (whole_encrypt, stream_encrypt)}


def chunked_vs_whole(varkel, tools, pairs):
    res = {}
    for op, (whole, streamed) in sorted(batches(varkel, tools, MiB, CHUNK).items()):
        t_stream, t_whole, ratio = paired(streamed, whole, pairs=pairs, sample=0.1)
        res[op] = {'stream': t_stream, 'whole': t_whole, 'ratio': ratio}
        progress('%s 1 MiB: streamed in 64 KiB chunks %s, whole %s, ratio %.3f'
                 % (op, fmt_time(t_stream), fmt_time(t_whole), ratio))
    return res


def per_chunk(varkel, tools, pairs):
    """Seconds that each update adds beyond the bytes it transforms."""
    res = {}
    message = bytes(varkel.EncTypeX().encrypt(KEY, VALIDATE, bytes(bytearray(MiB))))
    body = message[23:]
    for size in (64 * KiB, 4 * KiB, 1 * KiB, 256):
        pieces = [body[i:i + size] for i in range(0, len(body), size)]

        def chunked(k, pieces=pieces):
            for _ in range(k):
                d = tools.Decryptor(KEY, VALIDATE)
                d.update(message[:23])
                for c in pieces:
                    d.update(c)

        def one(k):
            for _ in range(k):
                d = tools.Decryptor(KEY, VALIDATE)
                d.update(message[:23])
                d.update(body)

        t_chunked, t_one, _ = paired(chunked, one, pairs=pairs, sample=0.1)
        extra = (t_chunked - t_one) / (len(pieces) - 1)
        res[size] = {'chunks': len(pieces), 'chunked': t_chunked, 'one': t_one,
                     'per_chunk': extra}
        progress('1 MiB in %d-byte chunks: %s, in one: %s, %s per chunk'
                 % (size, fmt_time(t_chunked), fmt_time(t_one), fmt_time(extra)))
    return res


def one_byte_updates(varkel, tools):
    """Seconds per update of a 1-byte chunk, for each class: the fixed cost
    of a chunk, the byte itself being a few nanoseconds."""
    message = bytes(varkel.EncTypeX().encrypt(KEY, VALIDATE, b'x'))
    d = tools.Decryptor(KEY, VALIDATE)
    d.update(message[:23])
    e = tools.Encryptor(KEY, VALIDATE, 0)
    e.update(b'')
    res = {}
    for name, update in (('Decryptor', d.update), ('Encryptor', e.update)):
        def batch(k, update=update):
            for _ in range(k):
                update(b'x')
        res[name] = measure.per_call(batch, sample=0.05, samples=9)
        progress('%s.update of one byte: %s' % (name, fmt_time(res[name])))
    return res


def wait_rss(proc):
    """Waits for proc; returns (exit status, its own peak RSS in MiB)."""
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1
    return proc.returncode, usage.ru_maxrss / 1024.0


def pipe_memory(build, hex_mode):
    env = dict(os.environ)
    env['PYTHONPATH'] = os.pathsep.join([os.path.join(build, 'python'), ROOT])
    tool = [sys.executable, '-m', 'varkel_tools']
    secrets = ['--key', 'k', '--challenge', '12345678']
    source = subprocess.Popen(['head', '-c', str(PIPE_BYTES), '/dev/zero'],
                              stdout=subprocess.PIPE)
    enc = subprocess.Popen(tool + ['encrypt'] + secrets + (['--hex-out'] if hex_mode else []),
                           stdin=source.stdout, stdout=subprocess.PIPE, env=env)
    source.stdout.close()
    dec = subprocess.Popen(tool + ['decrypt'] + secrets + (['--hex-in'] if hex_mode else []),
                           stdin=enc.stdout, stdout=subprocess.PIPE, env=env)
    enc.stdout.close()
    t0 = time.time()
    got, zero = 0, bytes(bytearray(MiB))
    wrong = False
    while True:
        block = dec.stdout.read(MiB)
        if not block:
            break
        wrong = wrong or block != zero[:len(block)]
        got += len(block)
    seconds = time.time() - t0
    dec.stdout.close()
    wait_rss(source)
    enc_status, enc_rss = wait_rss(enc)
    dec_status, dec_rss = wait_rss(dec)
    ok = enc_status == 0 and dec_status == 0 and got == PIPE_BYTES and not wrong
    mode = 'hex' if hex_mode else 'raw'
    progress('%s pipe: %d bytes back%s, encrypt %.1f MiB, decrypt %.1f MiB peak RSS, %.1f s'
             % (mode, got, '' if ok else ' (WRONG)', enc_rss, dec_rss, seconds))
    return {'ok': ok, 'bytes': got, 'encrypt_rss_mib': enc_rss, 'decrypt_rss_mib': dec_rss,
            'seconds': seconds}


def report(res):
    met = lambda ok: 'met' if ok else '**not met**'
    lines = ['# Streaming', '',
             'Machine: %s, Python %s, %s.' % (measure.machine(), sys.version.split()[0],
                                             time.strftime('%Y-%m-%d')), '']
    rows = []
    for op in ('decrypt', 'encrypt'):
        r = res['ratio'][op]
        rows.append(['%s 1 MiB: streamed in 64 KiB chunks / whole (%s / %s)'
                     % (op, fmt_time(r['stream']), fmt_time(r['whole'])),
                     '<= %.2f' % RATIO_LIMIT, '%.3f' % r['ratio'], met(r['ratio'] <= RATIO_LIMIT)])
    for mode in ('raw', 'hex'):
        m = res['pipe'][mode]
        for side in ('encrypt', 'decrypt'):
            rss = m['%s_rss_mib' % side]
            rows.append(['256 MiB through `varkel encrypt \\| varkel decrypt`%s: peak RSS of %s'
                         % (', hex' if mode == 'hex' else '', side),
                         '< %d MiB' % RSS_LIMIT_MIB, '%.1f MiB' % rss,
                         met(rss < RSS_LIMIT_MIB and m['ok'])])
    lines += [markdown_table(['figure', 'target', 'measured', ''], rows), '']
    lines += ['Cost of a chunk (Decryptor, 1 MiB body; what each update adds beyond '
              'the bytes it decodes):', '']
    rows = [['%d B' % size if size < KiB else '%d KiB' % (size // KiB), c['chunks'],
             fmt_time(c['chunked']), fmt_time(c['one']), fmt_time(c['per_chunk'])]
            for size, c in sorted(res['per_chunk'].items(), reverse=True)]
    lines += [markdown_table(['chunk', 'chunks', 'in chunks', 'in one update',
                              'per chunk'], rows), '']
    lines += ['An update of a 1-byte chunk, which is all fixed cost: %s.' % ', '.join(
        '%s %s' % (name, fmt_time(t)) for name, t in sorted(res['one_byte'].items())), '']
    rows = [[mode, '%.1f s' % m['seconds'], '%.0f MB/s' % (PIPE_BYTES / m['seconds'] / 1e6)]
            for mode, m in sorted(res['pipe'].items(), reverse=True)]
    lines += ['The pipe, end to end (256 MiB of plain bytes):', '',
              markdown_table(['mode', 'time', 'plain bytes per second'], rows)]
    return '\n'.join(lines)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', required=True)
    parser.add_argument('--quick', action='store_true')
    parser.add_argument('--out')
    parser.add_argument('--record', action='store_true')
    args = parser.parse_known_args(argv)[0]     # bench.py's other options pass by
    if args.out is None:
        args.out = (os.path.join(HERE, 'results') if args.record
                    else os.path.join(os.path.abspath(args.build), 'results'))
    sys.path.insert(0, os.path.join(os.path.abspath(args.build), 'python'))
    import varkel
    import varkel_tools
    pairs = 5 if args.quick else 11
    res = {'ratio': chunked_vs_whole(varkel, varkel_tools, pairs),
           'per_chunk': per_chunk(varkel, varkel_tools, pairs),
           'one_byte': one_byte_updates(varkel, varkel_tools),
           'pipe': dict((('hex' if h else 'raw'), pipe_memory(os.path.abspath(args.build), h))
                        for h in (False, True))}
    text = report(res)
    print(text)
    with open(os.path.join(args.out, 'stream.md'), 'w') as f:
        f.write(text + '\n')
    with open(os.path.join(args.out, 'stream.json'), 'w') as f:
        json.dump(measure.jsonable(res), f, indent=1, sort_keys=True)
    ok = all(m['ok'] for m in res['pipe'].values())
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
