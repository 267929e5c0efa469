"""The varkel command: encrypt, decrypt and inspect enctypex messages from the
shell, streaming, so that an input of any length goes through in constant
memory.

    varkel encrypt [FILE] --key TEXT --challenge TEXT [-o FILE] [--hex-out]
    varkel decrypt [FILE] --key TEXT --challenge TEXT [-o FILE] [--hex-in]
    varkel inspect [FILE] [--hex-in]

FILE is "-" or absent for standard input. Installed with the module as the
`varkel` command; also runs as `python -m varkel_tools`. Every user mistake
ends with exit status 1 and one sentence on standard error; usage errors are
argparse's (exit status 2); a reader that closes the pipe early ends the
command quietly with status 141, as if by SIGPIPE.
"""
from __future__ import absolute_import, division, print_function

import argparse
import binascii
import errno
import io
import os
import stat
import sys
import tempfile
import time

from varkel_tools import Decryptor, Encryptor, HeaderReader, MalformedMessage, checked_secrets
from varkel_tools._version import __version__

PROG = 'varkel'
CHUNK = 64 * 1024               # bytes read at a time
HEX_DIGITS = frozenset(bytearray(b'0123456789abcdefABCDEF'))
WHITESPACE = b' \t\n\r\v\f'
WHITE = frozenset(bytearray(WHITESPACE))
EXIT_PIPE = 128 + 13            # what a shell reports for a death by SIGPIPE
PROGRESS_EVERY = 0.25           # seconds between two progress lines


class ToolError(Exception):
    """A user's mistake, reported as one sentence and exit status 1."""


def message_of(e):
    return getattr(e, 'strerror', None) or str(e)


# ---------------------------------------------------------------- secrets

def unhex(text, what):
    """Bytes from hex digits; whitespace (line breaks included) is ignored."""
    digits = bytes(bytearray(text)).translate(None, WHITESPACE)
    if len(digits) % 2:
        raise ToolError('%s is not valid hex: it has an odd number of digits.' % what)
    try:
        return bytearray(binascii.unhexlify(digits))
    except (TypeError, ValueError, binascii.Error):
        raise ToolError('%s is not valid hex: only the digits 0-9 and a-f are allowed.' % what)


def encoded(text):
    """A command-line argument as bytes (Python 3 hands out text)."""
    if isinstance(text, bytes):
        return bytearray(text)
    return bytearray(os.fsencode(text))


def from_environment(name, label):
    environb = getattr(os, 'environb', None)        # Python 3: bytes as they are
    if environb is not None:
        value = environb.get(os.fsencode(name))
    else:
        value = os.environ.get(name)
    if value is None:
        raise ToolError('the environment variable %s (for the %s) is not set.' % (name, label))
    return bytearray(value)


def read_small_file(path, what):
    try:
        with open(path, 'rb') as f:
            return bytearray(f.read())
    except (IOError, OSError) as e:
        raise ToolError('cannot read %s %r: %s.' % (what, path, message_of(e)))


def secret(args, name, label):
    """The key or challenge from whichever of --NAME, --NAME-hex, --NAME-file
    or --NAME-env was given, as a bytearray."""
    text = getattr(args, name)
    if text is not None:
        return encoded(text)
    hex_text = getattr(args, name + '_hex')
    if hex_text is not None:
        return unhex(encoded(hex_text), '--%s-hex' % name)
    env = getattr(args, name + '_env')
    if env is not None:
        return from_environment(env, label)
    return read_small_file(getattr(args, name + '_file'), label + ' file')


def secrets(args):
    key = secret(args, 'key', 'key')
    challenge = secret(args, 'challenge', 'challenge')
    try:
        return checked_secrets(key, challenge)
    except ValueError as e:
        raise ToolError(str(e))


# ---------------------------------------------------------------- input

def input_path(args):
    if args.input is not None and args.input_option is not None:
        raise ToolError('give the input once: as FILE or as -i, not both.')
    path = args.input if args.input is not None else args.input_option
    return '-' if path is None else path


class Input(object):
    """The input as chunks of at most CHUNK bytes, each handed over as it is
    read (a pipe or socket gives what has arrived), with the size known
    beforehand for a regular file."""

    def __init__(self, path):
        self.path = path
        self.what = 'standard input' if path == '-' else 'input file %r' % path
        try:
            if path == '-':
                fd = sys.stdin.fileno()
                self.raw = io.open(fd, 'rb', buffering=0, closefd=False)
            else:
                self.raw = io.open(path, 'rb', buffering=0)
            info = os.fstat(self.raw.fileno())
        except (IOError, OSError) as e:
            raise ToolError('cannot read %s: %s.' % (self.what, message_of(e)))
        self.size = info.st_size if stat.S_ISREG(info.st_mode) else None

    def chunks(self):
        read = self.raw.read
        while True:
            try:
                chunk = read(CHUNK)
            except (IOError, OSError) as e:
                if e.errno == errno.EINTR:
                    continue
                raise ToolError('cannot read %s: %s.' % (self.what, message_of(e)))
            if not chunk:
                return
            yield chunk

    def close(self):
        if self.path != '-':
            self.raw.close()


def bad_hex(chunk, offset):
    """The sentence for the first character of `chunk` that is neither a hex
    digit nor whitespace; `offset` is where the chunk starts in the input."""
    for i, c in enumerate(bytearray(chunk)):
        if c not in HEX_DIGITS and c not in WHITE:
            shown = repr(chr(c)) if 32 < c < 127 else 'byte 0x%02x' % c
            return ('the input is not valid hex: %s at offset %d is neither a hex digit '
                    '(0-9, a-f) nor whitespace.' % (shown, offset + i))
    return 'the input is not valid hex.'


def unhex_chunks(chunks):
    """Decodes a stream of hex digits chunk by chunk, whitespace ignored, a
    digit pair split across two chunks included."""
    carry = b''
    offset = 0
    digits = 0
    for chunk in chunks:
        text = carry + bytes(chunk).translate(None, WHITESPACE)
        even = len(text) & ~1
        try:
            plain = binascii.unhexlify(text[:even])
        except (TypeError, ValueError, binascii.Error):
            raise ToolError(bad_hex(chunk, offset))
        carry = text[even:]
        if carry and carry not in b'0123456789abcdefABCDEF':
            raise ToolError(bad_hex(chunk, offset))
        offset += len(chunk)
        digits += even
        if plain:
            yield plain
    if carry:
        raise ToolError('the input is not valid hex: it ends after an odd number of '
                        'digits (%d).' % (digits + 1))


# ---------------------------------------------------------------- output

def broken_pipe(e):
    return getattr(e, 'errno', None) == errno.EPIPE


class Output(object):
    """Standard output, or a file. A regular file is written beside its
    target under a temporary name and put in place only when the command
    succeeds, so a failure leaves what was there before."""

    def __init__(self, path, binary, force):
        self.path = path
        self.temp = None
        if path == '-':
            self.stream = getattr(sys.stdout, 'buffer', sys.stdout)
            self.where = 'standard output'
            if binary and not force and self.stream.isatty():
                raise ToolError('refusing to write a binary message to a terminal; '
                                'use -o FILE, --hex-out or a redirection, or --force.')
            return
        self.where = 'output file %r' % path
        try:
            try:
                info = os.stat(path)
            except OSError as e:
                if e.errno != errno.ENOENT:
                    raise
                info = None
            if info is None or stat.S_ISREG(info.st_mode):
                directory, name = os.path.split(os.path.abspath(path))
                fd, self.temp = tempfile.mkstemp(prefix='.%s.' % name, dir=directory)
                if info is not None:
                    mode = stat.S_IMODE(info.st_mode)
                else:
                    umask = os.umask(0)
                    os.umask(umask)
                    mode = 0o666 & ~umask
                os.fchmod(fd, mode)
                self.stream = io.open(fd, 'wb')
            else:               # a device or a pipe: written as it is
                self.stream = io.open(path, 'wb')
        except (IOError, OSError) as e:
            raise ToolError('cannot write %s: %s.' % (self.where, message_of(e)))

    def write(self, data):
        try:
            self.stream.write(data)
        except (IOError, OSError) as e:
            if broken_pipe(e):
                raise
            raise ToolError('cannot write %s: %s.' % (self.where, message_of(e)))

    def commit(self):
        try:
            self.stream.flush()
            if self.path != '-':
                self.stream.close()
                if self.temp:
                    os.rename(self.temp, self.path)
                    self.temp = None
        except (IOError, OSError) as e:
            if broken_pipe(e):
                raise
            raise ToolError('cannot write %s: %s.' % (self.where, message_of(e)))

    def discard(self):
        if self.path == '-':
            return
        try:
            self.stream.close()
        except (IOError, OSError):
            pass
        if self.temp:
            try:
                os.unlink(self.temp)
            except OSError:
                pass


class HexOut(object):
    """Writes hex digits for the bytes it is given, and a newline at the end."""

    def __init__(self, out):
        self.out = out

    def write(self, data):
        if data:
            self.out.write(binascii.hexlify(data))

    def commit(self):
        self.out.write(b'\n')
        self.out.commit()

    def discard(self):
        self.out.discard()


class Progress(object):
    """`--progress`: how much of the input has gone through, on one line of
    standard error, at most every PROGRESS_EVERY seconds."""

    def __init__(self, total):
        self.total = total
        self.done = 0
        self.shown = None

    def count(self, chunks):
        for chunk in chunks:
            self.done += len(chunk)
            now = time.time()
            if self.shown is None or now - self.shown >= PROGRESS_EVERY:
                self.shown = now
                self.show()
            yield chunk

    def show(self, end=''):
        mib = self.done / float(1 << 20)
        if self.total:
            line = '%s: %3d%% (%.1f of %.1f MiB)' % (
                PROG, 100 * self.done // self.total, mib, self.total / float(1 << 20))
        else:
            line = '%s: %.1f MiB' % (PROG, mib)
        sys.stderr.write('\r' + line + end)
        sys.stderr.flush()

    def finish(self):
        self.show('\n')


# ---------------------------------------------------------------- commands

def load_message_chunks(args, source):
    chunks = source.chunks()
    if args.progress:
        progress = Progress(source.size)
        chunks = progress.count(chunks)
    else:
        progress = None
    if args.hex_in:
        chunks = unhex_chunks(chunks)
    return chunks, progress


def run_stream(args, make_out, transform):
    """Feeds the input through `transform(chunks, out)` into the output,
    which is put in place only if the whole command succeeds."""
    source = Input(input_path(args))
    try:
        out = make_out()
        try:
            chunks, progress = load_message_chunks(args, source)
            transform(chunks, out)
            if progress:
                progress.finish()
            out.commit()
        except BaseException:
            out.discard()
            raise
    finally:
        source.close()


def output_for(args, binary):
    out = Output(args.output, binary and not args.hex_out, args.force)
    return HexOut(out) if args.hex_out else out


def cmd_encrypt(args):
    key, challenge = secrets(args)

    def transform(chunks, out):
        enc = None
        for chunk in chunks:
            if enc is None:
                enc = Encryptor(key, challenge, args.clock)
            out.write(enc.update(chunk))
        if enc is None:
            raise ToolError('nothing to encrypt: the input is empty.')
        out.write(enc.finalize())

    run_stream(args, lambda: output_for(args, True), transform)


def cmd_decrypt(args):
    key, challenge = secrets(args)

    def transform(chunks, out):
        dec = Decryptor(key, challenge)
        for chunk in chunks:
            out.write(dec.update(chunk))
        try:
            out.write(dec.finalize())
        except MalformedMessage as e:
            raise ToolError(str(e))

    run_stream(args, lambda: output_for(args, False), transform)


def header_report(header, length):
    def hexdump(data):
        return binascii.hexlify(bytes(data)).decode('ascii') if data else '(none)'
    fields = [
        ('message length', length),
        ('length byte', '%d (0x%02x)' % (header.length_byte, header.length_byte)),
        ('header length', header.header_len),
        ('filler bytes', hexdump(header.filler)),
        ('start byte', '%d (0x%02x)' % (header.start_byte, header.start_byte)),
        ('data start', header.data_start),
        ('random bytes', hexdump(header.random)),
        ('body offset', header.body_offset),
        ('body length', length - header.body_offset),
    ]
    width = max(len(name) for name, _ in fields) + 2
    return ''.join('%-*s%s\n' % (width, name + ':', value) for name, value in fields)


def cmd_inspect(args):
    def transform(chunks, out):
        reader = HeaderReader()
        length = 0
        for chunk in chunks:
            length += len(chunk)
            if reader.header is None:
                reader.feed(chunk)
        if reader.header is None:
            raise ToolError(str(reader.malformed()))
        out.write(header_report(reader.header, length).encode('ascii'))

    args.output, args.hex_out, args.force = '-', False, False
    run_stream(args, lambda: output_for(args, False), transform)


# ---------------------------------------------------------------- version

def version():
    """The package's version, written into varkel_tools/_version.py when it
    was built."""
    return __version__


class VersionAction(argparse.Action):
    """--version: the version on standard output, read only when asked for."""

    def __init__(self, option_strings, dest=argparse.SUPPRESS, default=argparse.SUPPRESS,
                 help=None):
        argparse.Action.__init__(self, option_strings, dest=dest, default=default, nargs=0,
                                 help=help)

    def __call__(self, parser, namespace, values, option_string=None):
        sys.stdout.write('%s %s\n' % (PROG, version()))
        parser.exit()


# ---------------------------------------------------------------- arguments

DESCRIPTION = """\
Encrypts and decrypts enctypex messages, and shows the header of a message.

A message is a header (length byte, filler bytes, start byte, random bytes)
followed by the encoded body. encrypt writes a 23-byte header whose random
bytes come from the clock; decrypt needs the same key and the same first eight
challenge bytes. Every command streams: input of any length goes through in
constant memory, and output leaves as the input arrives."""

EPILOG = """\
examples:
  varkel encrypt --key 'my key' --challenge 'my challenge' plain.txt -o msg.bin
  varkel decrypt --key 'my key' --challenge 'my challenge' msg.bin
  varkel inspect msg.bin
  printf hello | varkel encrypt --key k --challenge-hex 0001020304050607 --hex-out
  tar c dir | varkel encrypt --key-env KEY --challenge-env CHALLENGE > dir.tar.msg

Run 'varkel COMMAND --help' for the options of one command. Exit status: 0 on
success, 1 for a malformed message or a bad key, challenge, hex or file, 2 for
a command line that cannot be parsed, 141 when the reader of the output goes
away early (a closed pipe; nothing is printed)."""

COMMAND_EPILOGS = {
    'encrypt': """\
examples:
  varkel encrypt --key 'my key' --challenge 'my challenge' plain.txt -o msg.bin
  varkel encrypt --key-file key.bin --challenge-hex 0001020304050607 --hex-out < plain.txt
  varkel encrypt --key k --challenge 12345678 --clock 0 plain.txt   # same output every run
  KEY=secret varkel encrypt --key-env KEY --challenge 12345678 --progress big.iso -o big.msg""",
    'decrypt': """\
examples:
  varkel decrypt --key 'my key' --challenge 'my challenge' msg.bin -o plain.txt
  varkel decrypt --key k --challenge 12345678 --hex-in msg.hex
  cat dir.tar.msg | varkel decrypt --key-env KEY --challenge-env CHALLENGE | tar x""",
    'inspect': """\
examples:
  varkel inspect msg.bin
  echo ec ea 68 69 | varkel inspect --hex-in""",
}


def add_secret(parser, name, label, example_text, example_hex):
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument('--%s' % name, metavar='TEXT',
                       help='%s as text, its bytes taken as they are; other users of '
                            'the machine may see it in the process list '
                            '(example: --%s %s)' % (label, name, example_text))
    group.add_argument('--%s-hex' % name, metavar='HEX',
                       help='%s as hex digits (example: --%s-hex %s)'
                            % (label, name, example_hex))
    group.add_argument('--%s-file' % name, metavar='PATH',
                       help='%s read from a file, every byte counts, a trailing '
                            'newline too (example: --%s-file %s.bin)' % (label, name, name))
    group.add_argument('--%s-env' % name, metavar='VAR',
                       help='%s taken from the environment variable VAR, its bytes as '
                            'they are (example: --%s-env VARKEL_%s)'
                            % (label, name, name.upper()))


def add_io(parser, what_in, file_in, what_out=None, file_out=None, binary_out=False):
    parser.add_argument('input', metavar='FILE', nargs='?',
                        help='read the %s from FILE; absent or "-": standard input'
                             % what_in)
    parser.add_argument('-i', '--input', metavar='PATH', dest='input_option',
                        help='the same as FILE (example: -i %s)' % file_in)
    parser.add_argument('--hex-in', action='store_true',
                        help='the input is hex digits, whitespace ignored, instead of '
                             'raw bytes (example: --hex-in %s.hex)' % file_in.split('.')[0])
    parser.add_argument('--progress', action='store_true',
                        help='show on standard error how much of the input has gone '
                             'through, as a percentage when its size is known (a file) '
                             '(example: --progress %s)' % file_in)
    if what_out:
        parser.add_argument('-o', '--output', metavar='PATH', default='-',
                            help='write the %s to PATH, which is replaced only when the '
                                 'command succeeds; default or "-": standard output '
                                 '(example: -o %s)' % (what_out, file_out))
        parser.add_argument('--hex-out', action='store_true',
                            help='write hex digits and a newline instead of raw bytes '
                                 '(example: --hex-out -o %s.hex)' % file_out.split('.')[0])
    if binary_out:
        parser.add_argument('-f', '--force', action='store_true',
                            help='write the binary message to standard output even when it '
                                 'is a terminal (example: -f)')
    else:
        parser.set_defaults(force=False)


def build_parser():
    parser = argparse.ArgumentParser(
        prog=PROG, description=DESCRIPTION, epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--version', action=VersionAction,
                        help='show the version and exit (example: varkel --version)')
    commands = parser.add_subparsers(dest='command', metavar='COMMAND')
    commands.required = True

    def command(name, summary, run):
        sub = commands.add_parser(name, help=summary, description=summary,
                                  epilog=COMMAND_EPILOGS[name],
                                  formatter_class=argparse.RawDescriptionHelpFormatter)
        sub.set_defaults(run=run)
        return sub

    enc = command('encrypt', 'Encrypt bytes into a message: 23 header bytes, then the '
                             'encoded input.', cmd_encrypt)
    add_secret(enc, 'key', 'the key (at least one byte)', "'my key'", '6b6579')
    add_secret(enc, 'challenge', 'the challenge (at least 8 bytes)',
               "'my challenge'", '0001020304050607')
    add_io(enc, 'plain bytes', 'plain.txt', 'message', 'msg.bin', binary_out=True)
    enc.add_argument('--clock', metavar='N', type=int,
                     help='use N (seconds since the epoch) as the clock instead of the '
                          'current time, so that the same input gives the same message '
                          'every run (example: --clock 1700000000)')

    dec = command('decrypt', 'Decrypt a message and write its body as plain bytes.',
                  cmd_decrypt)
    add_secret(dec, 'key', 'the key (the one the message was encrypted with)', "'my key'",
               '6b6579')
    add_secret(dec, 'challenge', 'the challenge (at least 8 bytes, only the first 8 count)',
               "'my challenge'", '0001020304050607')
    add_io(dec, 'message', 'msg.bin', 'plain bytes', 'plain.txt')

    ins = command('inspect', 'Show the header fields of a message without decrypting it.',
                  cmd_inspect)
    add_io(ins, 'message', 'msg.bin')
    return parser


def quiet_stdout():
    """After a closed pipe: standard output goes nowhere, so that nothing
    flushed at exit fails again."""
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
    except (OSError, ValueError):
        pass


def main(argv=None):
    args = build_parser().parse_args(argv)
    try:
        args.run(args)
    except ToolError as e:
        sys.stderr.write('%s: %s\n' % (PROG, e))
        return 1
    except (IOError, OSError) as e:
        if not broken_pipe(e):
            raise
        quiet_stdout()
        return EXIT_PIPE
    except KeyboardInterrupt:
        return 130
    return 0
