"""The varkel command-line tool, run in a subprocess as a user runs it:
round trips through files and pipes, hex in and out, the fixed clock, the
inspect report, streaming (output before the input ends, a closed pipe, the
output file replaced only on success), the terminal guard, keys from the
environment, progress, the version, and the exit status and one-sentence
message of every mistake a user can make."""

import argparse
import binascii
import errno
import io
import os
import pty
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import varkel
from fixtures import PY3, installed_clock, which as fixtures_which
from paths import PYTHON, ROOT, release_of, source_env as tool_env, source_version
from varkel_tools import cli, encrypt_header  # (the package at the repository root, on sys.path by paths)


# The command as installed, but with every output file under a temporary
# name, as on a system that makes no unnamed files.
NAMED_ONLY = ['-c', 'import sys; from varkel_tools import cli; cli.O_TMPFILE = None; '
                    'sys.exit(cli.command())']


def start(args, env=None, boot=('-m', 'varkel_tools'), **streams):
    options = dict(stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    options.update(streams)
    return subprocess.Popen([PYTHON] + list(boot) + list(args),
                            env=env or tool_env(), **options)


def run(args, stdin=b'', env=None, boot=('-m', 'varkel_tools')):
    """Runs `varkel ARGS` with stdin (bytes, or ASCII text); returns (exit
    status, stdout bytes, stderr text)."""
    if not isinstance(stdin, bytes):
        stdin = stdin.encode('ascii')
    proc = start(args, env, boot)
    out, err = proc.communicate(stdin)
    return proc.returncode, out, err.decode('utf-8', 'replace')


def hex_text(data):
    """The hex digits of data, as text."""
    return binascii.hexlify(bytes(data)).decode('ascii')


def encrypt_at(clock, key, challenge, data):
    """What the module itself writes with its clock stopped at `clock`."""
    with installed_clock(varkel, clock):
        return varkel.EncTypeX().encrypt(key, challenge, data)


KEY = b'a key with \x00 and \xff'
CHALLENGE = b'twelve bytes'
ALL_BYTES = bytearray(range(256)) * 2


class ToolCase(unittest.TestCase):

    BOOT = ('-m', 'varkel_tools')       # how the interpreter starts the command

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='varkel-tool-')
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name, content=None):
        p = os.path.join(self.dir, name)
        if content is not None:
            with open(p, 'wb') as f:
                f.write(bytes(content))
        return p

    def read(self, name):
        with open(self.path(name), 'rb') as f:
            return f.read()

    def ok(self, args, stdin=b''):
        status, out, err = run(args, stdin, boot=self.BOOT)
        self.assertEqual((status, err), (0, ''), 'varkel %s' % ' '.join(args))
        return out

    def fails(self, args, stdin=b'', status=1):
        """Runs a command that must fail; returns its one line of stderr."""
        got, out, err = run(args, stdin, boot=self.BOOT)
        self.assertEqual(got, status, (args, err))
        self.assertNotIn('Traceback', err)
        self.assertEqual(out, b'')
        return err


class RoundTrips(ToolCase):

    def test_files_with_key_and_challenge_from_files(self):
        self.path('key', KEY)
        self.path('challenge', CHALLENGE)
        self.path('plain', ALL_BYTES)
        secrets = ['--key-file', self.path('key'), '--challenge-file', self.path('challenge')]
        self.ok(['encrypt'] + secrets + ['-i', self.path('plain'), '-o', self.path('msg')])
        message = bytearray(self.read('msg'))
        self.assertEqual(len(message), 23 + len(ALL_BYTES))
        self.assertEqual([message[0], message[1], message[2], message[6]], [233, 0, 0, 250])
        self.assertNotEqual(message[23:], ALL_BYTES)
        # the module reads the tool's message back, and the tool reads it too
        self.assertEqual(varkel.EncTypeX().decrypt(KEY, CHALLENGE, message), ALL_BYTES)
        self.ok(['decrypt'] + secrets + [self.path('msg'), '-o', self.path('back')])
        self.assertEqual(self.read('back'), bytes(ALL_BYTES))

    def test_pipes_with_hex_everywhere(self):
        secrets = ['--key-hex', hex_text(KEY), '--challenge-hex',
                   hex_text(CHALLENGE).upper()]
        hex_msg = self.ok(['encrypt'] + secrets + ['--hex-out'], stdin=b'pipe me')
        self.assertTrue(hex_msg.endswith(b'\n'))
        self.assertEqual(len(hex_msg.strip()), 2 * (23 + 7))
        # hex input may be broken over lines and spaced out
        spaced = b' '.join(hex_msg[i:i + 2] for i in range(0, len(hex_msg) - 1, 2))
        plain = self.ok(['decrypt'] + secrets + ['--hex-in'], stdin=spaced[:40] + b'\n' + spaced[40:])
        self.assertEqual(plain, b'pipe me')
        self.assertEqual(self.ok(['decrypt'] + secrets + ['--hex-in', '--hex-out'], stdin=hex_msg),
                         binascii.hexlify(b'pipe me') + b'\n')

    def test_text_secrets_and_hex_data_in(self):
        message = self.ok(['encrypt', '--key', 'k', '--challenge', '12345678', '--hex-in'],
                          stdin=b'00ff10')
        self.assertEqual(varkel.EncTypeX().decrypt(b'k', b'12345678', bytearray(message)),
                         bytearray(b'\x00\xff\x10'))

    def test_fixed_clock_gives_the_modules_own_output(self):
        args = ['encrypt', '--key', 'k', '--challenge', '12345678', '--clock']
        for clock in (0, 1700000000, -5):
            first = self.ok(args + [str(clock)], stdin=b'same input')
            self.assertEqual(first, bytes(encrypt_at(clock, b'k', b'12345678', b'same input')))
            self.assertEqual(self.ok(args + [str(clock)], stdin=b'same input'), first)
        self.assertNotEqual(self.ok(args + ['1'], b'x'), self.ok(args + ['2'], b'x'))

    def test_message_header_only_decrypts_to_nothing(self):
        self.assertEqual(self.ok(['decrypt', '--key', 'k', '--challenge', '12345678',
                                  '--hex-in'], stdin=b'ecea'), b'')

    def test_empty_input_is_a_message_of_the_header_alone(self):
        secrets = ['--key', 'k', '--challenge', '12345678']
        header = bytes(encrypt_header(b'k', b'12345678', 8))
        self.assertEqual(self.ok(['encrypt', '--clock', '8'] + secrets), header)
        self.assertEqual(self.ok(['encrypt', '--clock', '8', '--hex-in', '--hex-out'] + secrets,
                                 stdin=b' \n'), binascii.hexlify(header) + b'\n')
        self.ok(['encrypt', '-o', self.path('msg'), self.path('empty', b'')] + secrets)
        self.assertEqual(len(self.read('msg')), 23)
        self.assertEqual(self.ok(['decrypt', self.path('msg')] + secrets), b'')

    def test_hex_out_in_lines_of_any_length(self):
        # more than one read of input, so that lines run across chunks
        data = bytes(bytearray(range(256)) * 300)
        secrets = ['--key', 'k', '--challenge', '12345678']
        plain = self.path('plain', data)
        digits = binascii.hexlify(bytes(encrypt_at(2, b'k', b'12345678', data)))
        for wrap in (0, 1, 7, 64, len(digits), len(digits) + 1):
            out = self.ok(['encrypt', '--clock', '2', '--hex-out', '--wrap', str(wrap), plain]
                          + secrets)
            lines = out.split(b'\n')
            self.assertEqual(lines[-1], b'', wrap)     # ends with one line feed
            self.assertEqual(b''.join(lines), digits, wrap)
            width = wrap or len(digits)
            self.assertEqual([len(line) for line in lines[:-1]],
                             [width] * (len(digits) // width) +
                             ([len(digits) % width] if len(digits) % width else []), wrap)
        message = self.path('msg', encrypt_at(0, b'k', b'12345678', b'abcdefgh'))
        self.assertEqual(self.ok(['decrypt', '--hex-out', '-w', '6', message] + secrets),
                         b'616263\n646566\n6768\n')

    def test_clock_is_restored_after_encrypting(self):
        import time
        out = self.path('msg')
        status = cli.main(['encrypt', '--key', 'k', '--challenge', '12345678',
                                   '--clock', '7', '--hex-in', '-i', self.path('in', b'41'),
                                   '-o', out])
        self.assertEqual(status, 0)
        self.assertIs(varkel.time, time)
        self.assertEqual(self.read('msg'), bytes(encrypt_at(7, b'k', b'12345678', b'A')))


class Inspect(ToolCase):

    @staticmethod
    def report(out):
        lines = out.decode('ascii').splitlines()
        return dict((name, value.strip()) for name, value in
                    (line.split(':', 1) for line in lines))

    def test_fields_of_an_encrypted_message(self):
        message = encrypt_at(0, b'k', b'12345678', b'hello world')
        fields = self.report(self.ok(['inspect', self.path('msg', message)]))
        self.assertEqual(fields, {
            'message length': '34',
            'length byte': '233 (0xe9)',
            'header length': '7',
            'filler bytes': hex_text(message[1:6]),
            'start byte': '250 (0xfa)',
            'data start': '16',
            'random bytes': hex_text(message[7:23]),
            'body offset': '23',
            'body length': '11',
        })

    def test_headers_that_encrypt_never_writes(self):
        cases = [
            # hex message, header length, filler, data start, random, body length
            ('ecea', '2', '(none)', '0', '(none)', '0'),
            ('ec eb 68', '2', '(none)', '1', '68', '0'),
            ('ed 11 e8 aa bb cc dd', '3', '11', '2', 'aabb', '2'),
            ('13' + '00' * 255 + 'ea', '257', '00' * 255, '0', '(none)', '0'),
        ]
        for hex_msg, header_len, filler, data_start, rnd, body_len in cases:
            fields = self.report(self.ok(['inspect', '--hex-in'], stdin=hex_msg))
            self.assertEqual(
                (fields['header length'], fields['filler bytes'], fields['data start'],
                 fields['random bytes'], fields['body length']),
                (header_len, filler, data_start, rnd, body_len), hex_msg)

    def test_too_short_for_its_header_is_malformed(self):
        for hex_msg, detail in [('', 'empty'),
                                ('ec', 'header of 2 bytes'),
                                ('ff 00 11 22 33 44 55 66 77 88', 'header of 21 bytes'),
                                ('ec eb', '1 random bytes'),
                                ('e9 00 00 00 00 00 fa' + '00' * 15, '16 random bytes')]:
            err = self.fails(['inspect', '--hex-in'], stdin=hex_msg)
            self.assertEqual(err.count('\n'), 1, err)
            self.assertIn('malformed message', err)
            self.assertIn(detail, err)


class Mistakes(ToolCase):
    """Every mistake exits with status 1 and one sentence naming the problem."""

    def test_each_mistake_is_one_sentence_and_status_1(self):
        good = ['--key', 'k', '--challenge', '12345678']
        message = self.path('msg', encrypt_at(0, b'k', b'12345678', b'x'))
        cases = [
            (['encrypt', '--key', 'k', '--challenge', '1234567'], b'x',
             'at least 8 bytes long, this one has 7'),
            (['decrypt', '--key', 'k', '--challenge-hex', '00', '-i', message], b'',
             'this one has 1'),
            (['encrypt', '--key', '', '--challenge', '12345678'], b'x', 'key is empty'),
            (['decrypt', '--key-file', self.path('empty', b''), '--challenge', '12345678',
              '-i', message], b'', 'key is empty'),
            (['encrypt', '--key-hex', '6b6', '--challenge', '12345678'], b'x',
             '--key-hex is not valid hex'),
            (['encrypt', '--key', 'k', '--challenge-hex', '00112233445566zz'], b'x',
             '--challenge-hex is not valid hex: only the digits 0-9, a-f and A-F are allowed'),
            (['decrypt'] + good + ['--hex-in'], b'ecea0g', 'the input is not valid hex'),
            (['encrypt'] + good + ['-i', self.path('missing')], b'',
             "cannot read input file '%s'" % self.path('missing')),
            (['encrypt', '--key-file', self.path('nokey'), '--challenge', '12345678'], b'x',
             "cannot read key file '%s'" % self.path('nokey')),
            (['encrypt', '--key', 'k', '--challenge-file', self.dir], b'x',
             'cannot read challenge file'),
            (['encrypt'] + good + ['-o', os.path.join(self.dir, 'no', 'such', 'dir')], b'x',
             'cannot write output file'),
            (['decrypt'] + good, b'', 'malformed message: it is empty'),
            (['decrypt'] + good + ['--hex-in'], b'ff00', 'malformed message'),
            (['decrypt'] + good + ['--hex-in'], b'ecff00', 'announces 21 random bytes'),
            (['decrypt'] + good + ['--hex-in'], b'ec ea\n0g',
             "'g' at offset 7 is neither a hex digit (0-9, a-f and A-F) nor whitespace"),
            (['decrypt'] + good + ['--hex-in'], b'ecea0', 'odd number of digits (5)'),
            (['encrypt', '--key-env', 'VARKEL_TEST_UNSET', '--challenge', '12345678'], b'x',
             'environment variable VARKEL_TEST_UNSET (for the key) is not set'),
        ]
        for args, stdin, expected in cases:
            err = self.fails(args, stdin)
            self.assertTrue(err.startswith('varkel: ') and err.endswith('.\n'), (args, err))
            self.assertEqual(err.count('\n'), 1, (args, err))
            self.assertIn(expected, err, args)

    def test_a_failed_command_leaves_the_output_file_alone(self):
        self.path('out', b'keep me')
        self.fails(['decrypt', '--key', 'k', '--challenge', '12345678', '--hex-in',
                    '-o', self.path('out')], stdin=b'ff')
        self.assertEqual(self.read('out'), b'keep me')

    def test_usage_errors_exit_2_without_a_traceback(self):
        good = ['--key', 'k', '--challenge', '12345678']
        plain = self.path('plain', b'x')
        for args, detail in [
                (['encrypt', '--challenge', '12345678'], 'one of the arguments --key'),
                (['encrypt', '--key', 'k', '--key-hex', '6b', '--challenge', '12345678'],
                 'not allowed with'),
                (['encrypt', '--clock', 'soon'] + good, "invalid int value: 'soon'"),
                (['inspect', '--key', 'k'], 'unrecognized arguments'),
                (['sign'], 'invalid choice'),
                ([], 'name a command: encrypt, decrypt or inspect'),
                (['encrypt', plain, '-i', plain] + good, 'as FILE or as -i, not both'),
                (['encrypt', '-', '-i', '-'] + good, 'as FILE or as -i, not both'),
                (['decrypt', '--clock', '5'] + good, '--clock belongs to encrypt'),
                (['decrypt', '--clock'] + good, '--clock belongs to encrypt'),
                (['inspect', '--clock', '5'], '--clock belongs to encrypt'),
                (['encrypt', '--wrap', '8'] + good, 'give --hex-out too'),
                (['encrypt', '--hex-out', '-w', '-1'] + good, 'of 0 or more digits, not -1'),
                (['encrypt', '--key-file', '-', '--challenge', '12345678'],
                 '--key-file - reads standard input, which is already the input'),
                (['decrypt', '--key', 'k', '--challenge-raw-file', '-', '-'],
                 'which is already the input'),
                (['encrypt', '--key-file', '-', '--challenge-raw-file', '-', plain],
                 '--key-file and --challenge-raw-file cannot both read standard input'),
        ]:
            err = self.fails(args, status=2)
            # one sentence, named by the command it was given to, and where to read on
            prog = 'varkel ' + args[0] if args and args[0] in ('encrypt', 'decrypt',
                                                               'inspect') else 'varkel'
            lines = err.splitlines()
            self.assertEqual(len(lines), 2, (args, err))
            self.assertTrue(lines[0].startswith(prog + ': ') and lines[0].endswith('.'),
                            (args, err))
            self.assertIn(detail, lines[0], args)
            self.assertEqual(lines[1], "Try '%s --help' for more information." % prog, args)


class SecretFiles(ToolCase):
    """--key-file and --challenge-file read the first line of a file without
    its line ending, as password files are read; --key-raw-file and
    --challenge-raw-file every byte; "-" is standard input."""

    def key_used(self, args, stdin=b''):
        """The message `varkel encrypt` writes for b'data' at clock 5 with
        these options for key and challenge: the module's own message for
        the key and challenge they give."""
        return self.ok(['encrypt', '--clock', '5', self.path('plain', b'data')] + args, stdin)

    def test_first_line_or_every_byte(self):
        for content, first in [(b'secret\n', b'secret'), (b'secret\r\n', b'secret'),
                               (b'secret', b'secret'), (b'one\ntwo\n', b'one'),
                               (b'sp ace \t\n', b'sp ace \t'), (b'cr\r', b'cr\r'),
                               (b'\x00\xff\n', b'\x00\xff')]:
            key = self.path('key', content)
            for option, expected in (('--key-file', first), ('--key-raw-file', content)):
                self.assertEqual(self.key_used([option, key, '--challenge', '12345678']),
                                 bytes(encrypt_at(5, expected, b'12345678', b'data')),
                                 (option, content))
            challenge = self.path('challenge', content + b'-' * 8)
            self.assertEqual(
                self.key_used(['--key', 'k', '--challenge-raw-file', challenge]),
                bytes(encrypt_at(5, b'k', content + b'-' * 8, b'data')), content)
        self.path('challenge', b'12345678\n')
        self.assertEqual(self.key_used(['--key', 'k', '--challenge-file', self.path('challenge')]),
                         bytes(encrypt_at(5, b'k', b'12345678', b'data')))

    def test_standard_input_when_the_input_is_a_file(self):
        for option, stdin, key in (('--key-file', b'from stdin\nrest', b'from stdin'),
                                   ('--key-raw-file', b'from stdin\n', b'from stdin\n')):
            self.assertEqual(self.key_used([option, '-', '--challenge', '12345678'], stdin),
                             bytes(encrypt_at(5, key, b'12345678', b'data')), option)
        message = self.path('msg', encrypt_at(0, b'k', b'challenge', b'body'))
        self.assertEqual(self.ok(['decrypt', '--key', 'k', '--challenge-file', '-', message],
                                 stdin=b'challenge\n'), b'body')

    def test_a_file_whose_first_line_is_empty_is_an_empty_key(self):
        for content in (b'', b'\n', b'\r\nsecret\n'):
            err = self.fails(['encrypt', '--key-file', self.path('key', content),
                              '--challenge', '12345678'], b'x')
            self.assertIn('the key is empty', err)


def signal_numbers():
    """The terminating signals the command must clean up after, by name;
    one real-time signal too where there are some."""
    names = ['SIGTERM', 'SIGHUP', 'SIGQUIT', 'SIGUSR1', 'SIGUSR2', 'SIGALRM', 'SIGINT',
             'SIGVTALRM', 'SIGPROF', 'SIGXCPU', 'SIGABRT']
    found = [(name, getattr(signal, name)) for name in names if hasattr(signal, name)]
    if hasattr(signal, 'SIGRTMIN'):
        found.append(('SIGRTMIN+2', signal.SIGRTMIN + 2))
    return found


def ignoring(signum):
    """A preexec_fn that starts the command with signum ignored, as nohup
    starts it with SIGHUP ignored."""
    return lambda: signal.signal(signum, signal.SIG_IGN)


def as_from_a_shell():
    """A preexec_fn that starts the command as a shell starts one in the
    foreground: SIGINT at its default (a test runner may have it ignored),
    and no core file for the signals that would write one."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    import resource
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def file_written_by(pid, directory):
    """The path under /proc of the descriptor through which process pid
    writes a file in directory, named or not; None while it has none."""
    fds = '/proc/%d/fd' % pid
    try:
        names = os.listdir(fds)
    except OSError:
        return None
    for name in names:
        try:
            target = os.readlink(os.path.join(fds, name))
        except OSError:
            continue
        if target.startswith(directory + os.sep):
            return os.path.join(fds, name)
    return None


class PartialOutput(object):
    """The file of -o is written where no one but its owner reads it, and put
    in place with the target's mode (or a new file's) only when the command
    succeeds; a terminating signal leaves no partial file and then ends the
    command by that very signal. Run once with the unnamed files of the
    system and once with temporary names (BOOT)."""

    SECRETS = ['--key', 'k', '--challenge', '12345678']
    # many times the interpreter's buffer of a file (128 KiB from 3.14), so
    # that half of it is written out
    DATA = bytes(bytearray(range(256)) * (8 * max(io.DEFAULT_BUFFER_SIZE, 32768) // 256))

    def entries(self):
        return sorted(os.listdir(self.dir))

    def start_writing(self, target='out', args=None, **options):
        """A decrypt into target that has written part of its output and
        waits for more input: (process, what /proc shows of the file it
        writes, the whole message)."""
        message = bytes(encrypt_at(0, b'k', b'12345678', self.DATA))
        options.setdefault('preexec_fn', as_from_a_shell)
        proc = start((args or ['decrypt', '-o', self.path(target)] + self.SECRETS),
                     boot=self.BOOT, **options)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.stderr.close)
        proc.stdin.write(message[:len(message) // 2])
        proc.stdin.flush()
        for _ in range(3000):
            written = file_written_by(proc.pid, self.dir)
            try:
                if written and os.stat(written).st_size:
                    return proc, written, message
            except OSError:
                pass
            self.assertIsNone(proc.poll(), proc.stderr.read() if proc.poll() is not None else '')
            time.sleep(0.01)
        self.fail('no output reached the file being written')

    def test_each_terminating_signal_leaves_no_partial_file_and_ends_the_command(self):
        for name, signum in signal_numbers():
            keep = name == 'SIGTERM'        # once with a target that is already there
            if keep:
                self.path('out', b'keep me')
            before = self.entries()
            proc, written, _ = self.start_writing()
            # the plaintext so far, and only its owner may read it
            self.assertEqual(stat.S_IMODE(os.stat(written).st_mode), 0o600, name)
            self.check_visible(before)
            os.kill(proc.pid, signum)
            status = proc.wait()
            proc.stdin.close()
            self.assertEqual(status, -signum, name)     # died by the signal itself
            self.assertNotIn(b'Traceback', proc.stderr.read(), name)
            self.assertEqual(self.entries(), before, name)
            if keep:
                self.assertEqual(self.read('out'), b'keep me')
                os.unlink(self.path('out'))

    def test_a_signal_the_caller_ignores_stays_ignored(self):
        def nohup():
            as_from_a_shell()
            ignoring(signal.SIGHUP)()
        proc, _, message = self.start_writing(preexec_fn=nohup)
        os.kill(proc.pid, signal.SIGHUP)
        proc.stdin.write(message[len(message) // 2:])
        proc.stdin.close()
        self.assertEqual((proc.wait(), proc.stderr.read()), (0, b''))
        self.assertEqual(self.read('out'), self.DATA)
        self.assertEqual(self.entries(), ['out'])

    def test_ctrl_c_stops_a_shell_loop(self):
        # Ctrl-C signals the whole foreground group: the shell waiting for the
        # command, and the command. A shell goes on with its loop when the
        # command exits with a status of its own, and stops it when the
        # command dies by SIGINT.
        shell = fixtures_which('bash')
        if not shell:
            self.skipTest('no bash here')
        pid_file = self.path('pid')
        loop = ('for i in 1 2; do sh -c \'echo $$ > "$0"; exec "$@"\' "%s" "%s" %s decrypt '
                '-o "%s" %s; echo "went on after $i"; done'
                % (pid_file, PYTHON, ' '.join(self.BOOT_QUOTED), self.path('out'),
                   ' '.join(self.SECRETS)))

        def group():
            as_from_a_shell()
            os.setpgrp()
        message = bytes(encrypt_at(0, b'k', b'12345678', self.DATA))
        proc = subprocess.Popen([shell, '-c', loop], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=tool_env(), preexec_fn=group)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.stderr.close)
        proc.stdin.write(message[:len(message) // 2])
        proc.stdin.flush()
        for _ in range(3000):
            try:
                with open(pid_file) as f:
                    pid = int(f.read())
                written = file_written_by(pid, self.dir)
                if written and os.stat(written).st_size:
                    break
            except (OSError, IOError, ValueError):
                pass
            self.assertIsNone(proc.poll())
            time.sleep(0.01)
        else:
            self.fail('the command in the loop wrote nothing')
        os.killpg(proc.pid, signal.SIGINT)
        out, err = proc.communicate()
        self.assertEqual((proc.returncode, out), (-signal.SIGINT, b''), err)
        self.assertEqual(self.entries(), ['pid'])

    def test_sigkill_leaves_nothing_where_the_file_is_unnamed(self):
        if self.BOOT != ToolCase.BOOT:
            self.skipTest('a temporary name stays when the process cannot clean up')
        proc, _, _ = self.start_writing()
        proc.kill()
        proc.wait()
        proc.stdin.close()
        self.assertEqual(self.entries(), [])

    def test_a_symbolic_link_is_written_through_and_kept(self):
        plain = self.path('plain', b'through the link')
        os.mkdir(self.path('elsewhere'))
        cases = [
            ('link', 'real', 'real'),                             # to a file beside it
            ('abs', self.path(os.path.join('elsewhere', 'deep')),
             os.path.join('elsewhere', 'deep')),                  # to another directory
            ('chain', 'link', 'real'),                            # to a link
            ('dangling', 'created', 'created'),                   # to no file yet
        ]
        self.path('real', b'old')
        os.chmod(self.path('real'), 0o640)
        self.path(os.path.join('elsewhere', 'deep'), b'old')
        for link, points_to, written in cases:
            os.symlink(points_to, self.path(link))
            proc = start(['encrypt', '--clock', '3', '-o', self.path(link), plain]
                         + self.SECRETS, boot=self.BOOT)
            self.assertEqual(proc.communicate()[1], b'', link)
            self.assertEqual(proc.returncode, 0, link)
            self.assertEqual(os.readlink(self.path(link)), points_to, link)
            self.assertEqual(self.read(written),
                             bytes(encrypt_at(3, b'k', b'12345678', b'through the link')), link)
        self.assertEqual(stat.S_IMODE(os.stat(self.path('real')).st_mode), 0o640)
        # nothing else was made in either directory
        self.assertEqual(self.entries(), ['abs', 'chain', 'created', 'dangling', 'elsewhere',
                                          'link', 'plain', 'real'])
        self.assertEqual(os.listdir(self.path('elsewhere')), ['deep'])
        # a failure leaves the file the link names as it was
        self.fails(['decrypt', '--hex-in', '-o', self.path('link')] + self.SECRETS, b'ff')
        self.assertTrue(os.path.islink(self.path('link')))
        self.assertEqual(self.read('real'),
                         bytes(encrypt_at(3, b'k', b'12345678', b'through the link')))

    def test_the_mode_is_given_only_when_the_file_is_put_in_place(self):
        plain = self.path('plain', b'x')
        for umask, mode in ((0o022, 0o644), (0o027, 0o640), (0o002, 0o664), (0o077, 0o600)):
            out = self.path('new')
            proc = start(['encrypt', '-o', out, plain] + self.SECRETS, boot=self.BOOT,
                         preexec_fn=lambda umask=umask: os.umask(umask))
            self.assertEqual(proc.communicate()[1], b'')
            self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), mode, oct(umask))
            os.unlink(out)
        self.path('out', b'old')
        for mode in (0o604, 0o640, 0o600):
            os.chmod(self.path('out'), mode)
            self.ok(['encrypt', '-o', self.path('out'), plain] + self.SECRETS)
            self.assertEqual(stat.S_IMODE(os.stat(self.path('out')).st_mode), mode)


class UnnamedOutput(PartialOutput, ToolCase):
    """Where the system makes unnamed files: none of the output is ever seen
    under any name before it is complete."""

    BOOT_QUOTED = ['-m', 'varkel_tools']

    def setUp(self):
        ToolCase.setUp(self)
        fd = cli.make_unnamed(self.dir)
        if fd is None:
            self.skipTest('this system or file system makes no unnamed files')
        os.close(fd)

    def check_visible(self, before):
        self.assertEqual(self.entries(), before)


class NamedOutput(PartialOutput, ToolCase):
    """With temporary names, as elsewhere: the partial file is visible beside
    the target, as .NAME.XXXXXXXXXXXX, readable by its owner alone."""

    BOOT = tuple(NAMED_ONLY)
    BOOT_QUOTED = ['-c', "'%s'" % NAMED_ONLY[1]]

    def check_visible(self, before):
        made = [n for n in self.entries() if n not in before]
        self.assertEqual(len(made), 1, made)
        self.assertTrue(made[0].startswith('.out.'), made)


def closing(*fds):
    """A preexec_fn that starts the command with these descriptors closed."""
    def close():
        for fd in fds:
            os.close(fd)
    return close


class ClosedStreams(ToolCase):
    """A standard stream that is closed, or a disk that is full, ends the
    command with one sentence and status 1, never a traceback; and a file
    the command opens never takes the place of a closed one."""

    SECRETS = ['--key', 'k', '--challenge', '12345678']

    def run_closed(self, args, fds, stdin=None):
        proc = start(args, preexec_fn=closing(*fds),
                     stdin=subprocess.PIPE if stdin is not None else None)
        out, err = proc.communicate(stdin)
        return proc.returncode, out, err.decode('utf-8', 'replace')

    def test_closed_standard_streams(self):
        plain = self.path('plain', b'x')
        cases = [
            (['--version'], [1], None, 'cannot write standard output: it is closed.'),
            (['--help'], [1], None, 'cannot write standard output: it is closed.'),
            (['encrypt', '--hex-out'] + self.SECRETS, [1], b'x',
             'cannot write standard output: it is closed.'),
            (['decrypt'] + self.SECRETS, [0], None, 'cannot read standard input: it is closed.'),
            (['encrypt', '--key-file', '-', '--challenge', '12345678', plain], [0], None,
             'cannot read the key from standard input: it is closed.'),
            (['encrypt'] + self.SECRETS, [0, 1], None,
             'cannot read standard input: it is closed.'),
        ]
        for args, fds, stdin, sentence in cases:
            status, out, err = self.run_closed(args, fds, stdin)
            self.assertEqual((status, err), (1, 'varkel: %s\n' % sentence), (args, fds))

    def test_with_standard_error_closed_a_mistake_is_status_1_and_nothing_else(self):
        status, out, err = self.run_closed(['encrypt', '--key', 'k', '--challenge', 'short'],
                                           [2], b'x')
        self.assertEqual((status, out), (1, b''))

    def test_files_opened_never_take_a_closed_streams_place(self):
        # input and output files would get descriptors 1 and 2, and the
        # progress lines meant for standard error would go into one of them
        plain = self.path('plain', b'\x01' * 100000)
        status, out, err = self.run_closed(['encrypt', '--clock', '3', '--progress', '-o',
                                            self.path('msg'), plain] + self.SECRETS, [1, 2])
        self.assertEqual(status, 0)
        self.assertEqual(self.read('msg'),
                         bytes(encrypt_at(3, b'k', b'12345678', b'\x01' * 100000)))
        self.assertEqual(self.read('plain'), b'\x01' * 100000)

    def test_standard_streams_none_or_closed_in_the_callers_process(self):
        import io

        class Collect(object):
            def __init__(self):
                self.text = ''

            def write(self, text):
                self.text += text

            def flush(self):
                pass

        closed_file = io.TextIOWrapper(io.BytesIO()) if PY3 else open(os.devnull, 'w')
        closed_file.close()
        message = self.path('msg', encrypt_at(0, b'k', b'12345678', b'x'))
        for name, value, args, sentence in [
                ('stdout', None, ['--version'], 'cannot write standard output: it is closed.'),
                ('stdout', closed_file, ['--version'],
                 'cannot write standard output: it is closed.'),
                ('stdout', None, ['--help'], 'cannot write standard output: it is closed.'),
                ('stdout', closed_file, ['--help'], 'cannot write standard output: it is closed.'),
                ('stdout', closed_file, ['encrypt', '--help'],
                 'cannot write standard output: it is closed.'),
                ('stdout', closed_file, ['decrypt', message] + self.SECRETS,
                 'cannot write standard output: it is closed.'),
                ('stdin', None, ['decrypt'] + self.SECRETS,
                 'cannot read standard input: it is closed.'),
                ('stdin', closed_file, ['decrypt'] + self.SECRETS,
                 'cannot read standard input: it is closed.')]:
            saved = sys.stdout, sys.stdin, sys.stderr
            err = sys.stderr = Collect()
            setattr(sys, name, value)
            try:
                status = cli.main(args)
            finally:
                sys.stdout, sys.stdin, sys.stderr = saved
            self.assertEqual((status, err.text), (1, 'varkel: %s\n' % sentence), (name, args))
        saved = sys.stderr
        sys.stderr = None
        try:
            self.assertEqual(cli.main(['decrypt', message, '-o', self.path('o'), '--key', 'k',
                                       '--challenge', 'short']), 1)
        finally:
            sys.stderr = saved

    def test_a_full_disk(self):
        if not os.path.exists('/dev/full'):
            self.skipTest('no /dev/full')
        for args in (['--version'], ['--help'], ['encrypt', '--help'],
                     ['encrypt', '--hex-out'] + self.SECRETS,
                     ['decrypt', '--hex-in'] + self.SECRETS):
            with open('/dev/full', 'wb') as full:
                proc = start(args, stdout=full)
                err = proc.communicate(b'ecea00' if 'decrypt' in args else b'x')[1]
            self.assertEqual((proc.returncode, err.decode('ascii')),
                             (1, 'varkel: cannot write standard output: No space left on '
                                 'device.\n'), args)
        err = self.fails(['encrypt', '-o', '/dev/full'] + self.SECRETS, b'x')
        self.assertEqual(err, "varkel: cannot write output file '/dev/full': No space left on "
                              "device.\n")


class Help(unittest.TestCase):

    def test_every_option_is_explained_with_an_example(self):
        options = {
            'encrypt': ['--key', '--key-hex', '--key-file', '--key-env', '--challenge',
                        '--challenge-hex', '--challenge-file', '--challenge-env', '--input',
                        '--output', '--hex-in', '--hex-out', '--clock', '--force',
                        '--progress'],
            'decrypt': ['--key', '--key-hex', '--key-file', '--key-env', '--challenge',
                        '--challenge-hex', '--challenge-file', '--challenge-env', '--input',
                        '--output', '--hex-in', '--hex-out', '--progress'],
            'inspect': ['--input', '--hex-in', '--progress'],
        }
        for command, names in sorted(options.items()):
            parser = cli.build_parser()
            sub = parser._subparsers._group_actions[0].choices[command]
            documented = dict((opt, action.help) for action in sub._actions
                              for opt in action.option_strings)
            for name in names:
                self.assertIn('(example: ', documented[name], (command, name))
            status, out, err = run([command, '--help'])
            self.assertEqual(status, 0)
            for name in names:
                self.assertIn(name, out.decode('ascii'))
        status, out, err = run(['--help'])
        self.assertEqual(status, 0)
        for command in options:
            self.assertIn('varkel %s ' % command, out.decode('ascii'))

    def test_decrypt_help_says_what_a_wrong_key_does_and_it_does_that(self):
        status, out, err = run(['decrypt', '--help'])
        text = ' '.join(out.decode('ascii').split())
        self.assertEqual(status, 0)
        self.assertIn('nothing tells a wrong key or challenge: decrypt then writes wrong bytes',
                      text)
        self.assertIn('exits with status 0', text)
        message = encrypt_at(0, b'k', b'12345678', b'the right bytes')
        for key, challenge in (('x', '12345678'), ('k', '12345679')):
            status, plain, err = run(['decrypt', '--key', key, '--challenge', challenge],
                                     bytes(message))
            self.assertEqual((status, err, len(plain)), (0, '', len(b'the right bytes')))
            self.assertNotEqual(plain, b'the right bytes')

    def test_version_is_the_one_of_the_package_and_the_cpp_header(self):
        import varkel_tools
        status, out, err = run(['--version'])
        self.assertEqual((status, out, err),
                         (0, ('varkel %s\n' % varkel_tools.__version__).encode('ascii'), ''))
        self.assertEqual(release_of(varkel_tools.__version__), release_of(source_version()))


def visible_options(parser):
    """The option strings the help of a parser shows."""
    return set(o for a in parser._actions if a.help != argparse.SUPPRESS
               for o in a.option_strings)


def subparsers(parser):
    return parser._subparsers._group_actions[0].choices


class ManualAndCompletion(ToolCase):
    """The manual page and the bash completion, made from the command's
    parser as the builds make them (tools/command_docs.py, under the
    interpreter of the run): the page renders without a warning and tells
    of every option of each command; the completion offers the commands,
    each command's options and nothing hidden, files for a path and
    variables for --key-env."""

    def make(self):
        man, completion = self.path('varkel.1'), self.path('varkel.bash')
        proc = subprocess.Popen([PYTHON, os.path.join(ROOT, 'tools', 'command_docs.py'),
                                 '--source', ROOT, '--man', man, '--bash-completion', completion],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                env=dict(os.environ, SOURCE_DATE_EPOCH='1700000000'))
        out = proc.communicate()[0]
        self.assertEqual(proc.returncode, 0, out)
        return man, completion

    def test_the_manual_page_renders_and_tells_of_every_option(self):
        if not fixtures_which('man'):
            self.skipTest('no man here (Debian: man-db)')
        man, _ = self.make()
        proc = subprocess.Popen(['man', '--warnings', '-l', man], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE,
                                env=dict(os.environ, MANWIDTH='80', LC_ALL='C', MANPAGER='cat',
                                         PAGER='cat'))
        out, err = proc.communicate()
        self.assertEqual((proc.returncode, err), (0, b''))
        text = out.decode('ascii', 'replace')
        self.assertIn('varkel - encrypt, decrypt and inspect enctypex messages', text)
        self.assertIn('varkel %s 2023-11-14' % source_version(), ' '.join(text.split()))
        parser = cli.build_parser()
        sections = {}
        for name in ('encrypt', 'decrypt', 'inspect', 'EXIT STATUS'):
            heading = 'VARKEL ' + name.upper() if name.islower() else name
            self.assertIn('\n' + heading + '\n', text, heading)
            sections[name] = text.split('\n' + heading + '\n', 1)[1]
        for name in ('encrypt', 'decrypt'):
            sections[name] = sections[name].split('\nVARKEL ', 1)[0]
        for name, sub in subparsers(parser).items():
            entries = [line[7:] for line in sections[name].split('\n')
                       if re.match(r' {7}-', line)]
            shown = set(option.split()[0] for line in entries for option in line.split(', '))
            self.assertEqual(shown, visible_options(sub) - {'-h', '--help'}, name)
        self.assertIn('nothing tells a wrong key or challenge', ' '.join(sections['decrypt'].split()))
        for status, _ in cli.EXIT_STATUSES:
            self.assertTrue(re.search(r'^ {7}%d ' % status, sections['EXIT STATUS'], re.M),
                            status)

    def complete(self, completion, words, env=None):
        """What the completion offers for the command line `words`, the
        last of them being completed, in self.dir."""
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _varkel; '
                  'printf "%s\\n" "${COMPREPLY[@]}"')
        proc = subprocess.Popen(['bash', '--norc', '--noprofile', '-c', script, 'bash', completion]
                                + words, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                cwd=self.dir, env=env or os.environ)
        out, err = proc.communicate()
        self.assertEqual((proc.returncode, err), (0, b''), words)
        return set(line for line in out.decode('ascii').split('\n') if line)

    def test_completion_offers_the_commands_and_their_options(self):
        if not fixtures_which('bash'):
            self.skipTest('no bash here')
        _, completion = self.make()
        self.path('plain.txt', b'x')
        self.path('msg.bin', b'x')
        parser = cli.build_parser()
        commands = subparsers(parser)
        env = dict(os.environ, VARKEL_TEST_SECRET='s')
        for words, offered in [
                (['varkel', ''], set(commands)),
                (['varkel', 'de'], {'decrypt'}),
                (['varkel', '--'], {'--help', '--version'}),
                (['varkel', 'decrypt', '--key-'], {'--key-hex', '--key-file', '--key-raw-file',
                                                   '--key-env'}),
                (['varkel', 'inspect', '--cl'], set()),          # hidden there
                (['varkel', 'encrypt', '--cl'], {'--clock'}),
                (['varkel', 'encrypt', '--key-file', 'pl'], {'plain.txt'}),
                (['varkel', 'decrypt', '--key', 'k', '-o', 'x', 'ms'], {'msg.bin'}),
                (['varkel', 'encrypt', '--key-env', 'VARKEL_TEST_S'], {'VARKEL_TEST_SECRET'}),
                (['varkel', 'encrypt', '--clock', ''], set()),    # a number of the user's
        ]:
            self.assertEqual(self.complete(completion, words, env), offered, words)
        for name, sub in commands.items():
            self.assertEqual(self.complete(completion, ['varkel', name, '-']),
                             visible_options(sub), name)


class Streaming(ToolCase):
    """The command works on the input as it arrives."""

    SECRETS = ['--key', 'k', '--challenge', '12345678']

    def read_at_least(self, proc, n):
        """Reads n bytes of the command's output while its input is still
        open; fails (rather than hangs) if they do not come."""
        got = b''
        while len(got) < n:
            ready = select.select([proc.stdout], [], [], 60)[0]
            self.assertTrue(ready, 'no output while the input is open, after %d bytes' % len(got))
            more = os.read(proc.stdout.fileno(), n - len(got))
            self.assertTrue(more, 'output ended early')
            got += more
        return got

    def test_output_leaves_before_the_input_ends(self):
        data = bytearray(range(256)) * 8
        message = encrypt_at(3, b'k', b'12345678', bytes(data))
        for args, first, expected in [
                (['decrypt'], message[:23 + 1000], data[:1000]),
                (['encrypt', '--clock', '3'], data[:1000], message[:23 + 1000]),
                (['decrypt', '--hex-in'], binascii.hexlify(bytes(message[:1023])), data[:1000]),
        ]:
            proc = start(args + self.SECRETS)
            proc.stdin.write(bytes(first))
            proc.stdin.flush()
            self.assertEqual(self.read_at_least(proc, len(expected)), bytes(expected), args)
            proc.stdin.close()
            self.assertEqual(proc.stdout.read(), b'')    # all of it had come already
            self.assertEqual((proc.wait(), proc.stderr.read()), (0, b''), args)

    def test_a_reader_that_goes_away_ends_the_command_quietly(self):
        big = self.path('big', b'\x00' * (4 << 20))      # far more than a pipe holds
        for extra in ([], ['--hex-out']):
            proc = start(['encrypt'] + self.SECRETS + extra + [big],
                         stdin=open(os.devnull, 'rb'))
            self.assertEqual(len(self.read_at_least(proc, 10)), 10)
            proc.stdout.close()
            self.assertEqual((proc.wait(), proc.stderr.read()), (cli.EXIT_PIPE, b''), extra)

    def test_hex_pairs_split_between_reads(self):
        data = bytearray(range(256)) * 1000
        # one space in front: every read of the file ends in the middle of a pair
        hex_in = self.path('plain.hex', b' ' + binascii.hexlify(bytes(data)))
        message = self.ok(['encrypt', '--clock', '0', '--hex-in', hex_in] + self.SECRETS)
        self.assertEqual(message, bytes(encrypt_at(0, b'k', b'12345678', bytes(data))))
        hex_out = self.ok(['decrypt', '--hex-out', self.path('msg', message)] + self.SECRETS)
        self.assertEqual(hex_out, binascii.hexlify(bytes(data)) + b'\n')

    def test_output_file_is_replaced_only_on_success(self):
        out = self.path('out', b'keep me')
        os.chmod(out, 0o640)
        bad = binascii.hexlify(bytes(bytearray(300000))) + b'zz'
        err = self.fails(['encrypt', '--hex-in', '-o', out] + self.SECRETS, stdin=bad)
        self.assertIn("'z' at offset 600000", err)
        self.assertEqual(self.read('out'), b'keep me')
        self.assertEqual(sorted(os.listdir(self.dir)), ['out'])      # no temporary left
        self.ok(['encrypt', '--clock', '1', '-o', out] + self.SECRETS, stdin=b'new')
        self.assertEqual(self.read('out'), bytes(encrypt_at(1, b'k', b'12345678', b'new')))
        self.assertEqual(os.stat(out).st_mode & 0o777, 0o640)
        self.assertEqual(sorted(os.listdir(self.dir)), ['out'])
        self.ok(['encrypt', '-o', os.devnull] + self.SECRETS, stdin=b'to a device')

    def test_binary_is_not_written_to_a_terminal_unless_forced(self):
        def on_terminal(args, stdin):
            master, slave = pty.openpty()
            try:
                proc = start(args + self.SECRETS, stdout=slave)
                os.close(slave)
                out, err = proc.communicate(stdin)
                shown = b''
                while True:
                    try:
                        more = os.read(master, 4096)
                    except OSError as e:    # EIO: the terminal has no writer left
                        self.assertEqual(e.errno, errno.EIO)
                        break
                    if not more:
                        break
                    shown += more
                return proc.returncode, shown, err
            finally:
                os.close(master)
        status, shown, err = on_terminal(['encrypt'], b'x')
        self.assertEqual((status, shown), (1, b''))
        self.assertIn(b'refusing to write a binary message to a terminal', err)
        for args in (['encrypt', '--force'], ['encrypt', '-f', '--hex-out'], ['decrypt']):
            stdin = bytes(encrypt_at(0, b'k', b'12345678', b'x')) if args == ['decrypt'] else b'x'
            status, shown, err = on_terminal(args, stdin)
            self.assertEqual((status, err), (0, b''), args)
            self.assertTrue(shown, args)

    def test_key_and_challenge_from_the_environment(self):
        env = tool_env(VARKEL_KEY=b'env key \xff', VARKEL_CHALLENGE=b'env challenge')
        status, out, err = run(['encrypt', '--clock', '4', '--key-env', 'VARKEL_KEY',
                                '--challenge-env', 'VARKEL_CHALLENGE'], b'data', env)
        self.assertEqual((status, err), (0, ''))
        self.assertEqual(out, bytes(encrypt_at(4, b'env key \xff', b'env challenge', b'data')))

    def test_progress_on_standard_error(self):
        plain = self.path('plain', b'\x01' * (1 << 20))
        status, out, err = run(['encrypt', '--progress', '-o', self.path('msg'), plain]
                               + self.SECRETS)
        self.assertEqual(status, 0)
        self.assertTrue(err.endswith('\rvarkel: 100% (1.0 of 1.0 MiB)\n'), repr(err))
        # through a pipe the size is not known beforehand: the amount alone
        status, out, err = run(['decrypt', '--progress', '-'] + self.SECRETS,
                               stdin=self.read('msg'))
        self.assertEqual((status, out), (0, b'\x01' * (1 << 20)))
        self.assertTrue(err.endswith('\rvarkel: 1.0 MiB\n'), repr(err))


if __name__ == '__main__':
    unittest.main()
