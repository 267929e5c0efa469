"""The varkel command: encrypt, decrypt and inspect enctypex messages from the
shell, streaming, so that an input of any length goes through in constant
memory.

    varkel encrypt [FILE] --key TEXT --challenge TEXT [-o FILE] [--hex-out]
    varkel decrypt [FILE] --key TEXT --challenge TEXT [-o FILE] [--hex-in]
    varkel inspect [FILE] [--hex-in]

FILE is "-" or absent for standard input. Installed with the module as the
`varkel` command (`command` is its entry point, `main` the same for a caller
in the same process); also runs as `python -m varkel_tools`. Every user
mistake ends with exit status 1 and one sentence on standard error; a command
line that cannot be used, with exit status 2, one sentence and a pointer to
--help; a reader that closes the pipe early ends the command quietly with
status 141, as if by SIGPIPE; a terminating signal removes the partial output
file (where there is a named one) and then ends the command by that signal.
"""
from __future__ import absolute_import, division, print_function

import argparse
import binascii
import errno
import fcntl
import io
import os
import select
import signal
import stat
import sys
import textwrap
import time

from varkel_tools import Decryptor, Encryptor, HeaderReader, MalformedMessage, checked_secrets
from varkel_tools._version import __version__

PROG = 'varkel'
CHUNK = 64 * 1024               # bytes read at a time
HEX_DIGITS = frozenset(bytearray(b'0123456789abcdefABCDEF'))
HEX_NAMED = '0-9, a-f and A-F'  # the digits a hex argument or input may use
WHITESPACE = b' \t\n\r\v\f'
WHITE = frozenset(bytearray(WHITESPACE))
EXIT_PIPE = 128 + 13            # what a shell reports for a death by SIGPIPE
PROGRESS_EVERY = 0.25           # seconds between two progress lines


class ToolError(Exception):
    """A user's mistake, reported as one sentence and exit status 1."""


def message_of(e):
    if getattr(e, 'errno', None) == errno.EBADF:
        return 'it is closed'
    return getattr(e, 'strerror', None) or str(e)


# ---------------------------------------------------------------- standard streams

def open_standard_fds():
    """Puts /dev/null on whichever of descriptors 0, 1 and 2 the command was
    started without, opened the other way round (for writing on 0, for
    reading on 1 and 2): a file the command opens later cannot take one of
    their numbers and receive what is meant for standard output or error,
    and using one still fails, as using a closed one does."""
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
            continue
        except OSError as e:
            if e.errno != errno.EBADF:
                continue
        try:
            null = os.open(os.devnull, os.O_WRONLY if fd == 0 else os.O_RDONLY)
        except OSError:
            return
        if null != fd:
            os.dup2(null, fd)
            os.close(null)


def say(text):
    """Writes text on standard error, if there is one to write on."""
    err = sys.stderr
    if err is None:
        return
    try:
        err.write(text)
        err.flush()
    except (IOError, OSError, ValueError):
        pass


def closed(what):
    return ToolError('cannot %s: it is closed.' % what)


def stdout_binary():
    """Standard output as a binary stream."""
    out = sys.stdout
    if out is None or getattr(out, 'closed', False):
        raise closed('write standard output')
    return getattr(out, 'buffer', out)


def write_stdout(text):
    """Writes text on standard output now; ToolError when it cannot."""
    out = sys.stdout
    if out is None:
        raise closed('write standard output')
    try:
        out.write(text)
        out.flush()
    except ValueError:      # a closed file object
        raise closed('write standard output')
    except (IOError, OSError) as e:
        if broken_pipe(e):
            raise
        quiet_stdout()
        raise ToolError('cannot write standard output: %s.' % message_of(e))


def stdin_fd(what):
    """The descriptor of standard input, for reading `what`."""
    try:
        return sys.stdin.fileno()
    except (AttributeError, ValueError):    # None on Python 3, or closed
        raise closed('read %s' % what)


# ---------------------------------------------------------------- signals

# Signals that end a process unless it catches them, and that arrive from
# outside rather than from a fault of the process itself. SIGPIPE and
# SIGXFSZ are not among them: the interpreter ignores both, so that a write
# fails instead (EPIPE: status 141; EFBIG: an error like any other).
TERMINATING = ['SIGHUP', 'SIGINT', 'SIGQUIT', 'SIGABRT', 'SIGUSR1', 'SIGUSR2', 'SIGALRM',
               'SIGTERM', 'SIGVTALRM', 'SIGPROF', 'SIGXCPU']
if sys.platform.startswith('linux'):
    TERMINATING += ['SIGPOLL', 'SIGPWR', 'SIGSTKFLT']


def terminating_signals():
    found = set(getattr(signal, name) for name in TERMINATING if hasattr(signal, name))
    if hasattr(signal, 'SIGRTMIN') and hasattr(signal, 'SIGRTMAX'):
        found.update(range(signal.SIGRTMIN, signal.SIGRTMAX + 1))
    return sorted(int(n) for n in found)


class PartialFiles(object):
    """The files the command has made and would leave behind half written.
    A path is added before the file is made and removed once the file is
    gone or in place, so that a signal at any moment finds each one."""

    def __init__(self):
        self.paths = []

    def remove_all(self):
        for path in list(self.paths):
            try:
                os.unlink(path)
            except OSError:
                pass


PARTIAL = PartialFiles()


def die_by(signum):
    """Ends the process by the signal itself, its default action restored,
    so that whoever started the command sees a death by that signal (a
    shell stops the loop it runs on SIGINT, which it does not for an exit
    status); status 128 + the signal's number should the signal not end it."""
    try:
        signal.signal(signum, signal.SIG_DFL)
        if hasattr(signal, 'pthread_sigmask'):
            signal.pthread_sigmask(signal.SIG_UNBLOCK, [signum])
        if hasattr(signal, 'raise_signal'):
            signal.raise_signal(signum)     # to this thread, which has it unblocked
        else:
            os.kill(os.getpid(), signum)
    except (OSError, ValueError, RuntimeError):
        pass
    os._exit(128 + signum)


def on_terminating_signal(signum, frame):
    """Removes the partial output file, then does what the signal would
    have done without the command's handler: for SIGINT, the interpreter's
    KeyboardInterrupt (which the command's entry point turns into a death
    by SIGINT), for every other signal a death by it."""
    PARTIAL.remove_all()
    handling = SignalsHandled.active
    if handling is not None and handling.previous(signum) is signal.default_int_handler:
        handling.__exit__()
        raise KeyboardInterrupt
    die_by(signum)


class SignalsHandled(object):
    """While a partial output file exists: every terminating signal whose
    handling is still the default one (for SIGINT, the interpreter's
    KeyboardInterrupt) ends the command through on_terminating_signal. A
    signal the caller ignores (nohup ignores SIGHUP) stays ignored, and one
    the caller's own program handles stays handled; the old handling is
    back at the end. Outside that time the default handling ends the
    command at once, with nothing to clean up.

    The interpreter runs a handler between two steps of the program, not in
    the middle of a system call: a signal that comes just before a read
    starts to wait would wait with it, for as long as the input is silent.
    So the handler's arrival also writes a byte on a pipe (the interpreter's
    wakeup descriptor), and the input waits for that pipe and itself
    together (wait_readable)."""

    active = None       # the handling in force, whose pipe reads wait on

    def __init__(self):
        self.saved = []
        self.wake = self.old_wakeup = None

    def __enter__(self):
        for signum in terminating_signals():
            try:
                old = signal.getsignal(signum)
                if old is signal.SIG_DFL or old is signal.default_int_handler:
                    signal.signal(signum, on_terminating_signal)
                    self.saved.append((signum, old))
            except (ValueError, OSError, RuntimeError):     # not the main thread; reserved
                pass
        if self.saved:
            r, w = os.pipe()
            for fd in (r, w):
                fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
            self.old_wakeup = signal.set_wakeup_fd(w)
            self.wake = (r, w)
            SignalsHandled.active = self
        return self

    def previous(self, signum):
        """The handling of signum before this one."""
        for number, old in self.saved:
            if number == signum:
                return old
        return None

    def __exit__(self, *exc):
        if self.wake:
            SignalsHandled.active = None
            signal.set_wakeup_fd(self.old_wakeup)
            for fd in self.wake:
                os.close(fd)
            self.wake = None
        for signum, old in self.saved:
            signal.signal(signum, old)
        self.saved = []


def wait_readable(fd):
    """Returns once fd has something to read, or at its end; while signals
    are handled, a signal's handler runs meanwhile, and so ends the
    command, even when the signal came just before the wait began."""
    handling = SignalsHandled.active
    if handling is None:
        return
    wake = handling.wake[0]
    while True:
        try:
            ready = select.select([fd, wake], [], [])[0]
        except (select.error, OSError, ValueError) as e:   # EINTR: the handler has run
            if getattr(e, 'errno', None) == errno.EINTR or (e.args and e.args[0] == errno.EINTR):
                continue
            return
        if fd in ready:
            return
        try:
            os.read(wake, 512)      # the handler runs before the next wait
        except OSError:
            pass


# ---------------------------------------------------------------- secrets

def unhex(text, what):
    """Bytes from hex digits; whitespace (line breaks included) is ignored."""
    digits = bytes(bytearray(text)).translate(None, WHITESPACE)
    if len(digits) % 2:
        raise ToolError('%s is not valid hex: it has an odd number of digits.' % what)
    try:
        return bytearray(binascii.unhexlify(digits))
    except (TypeError, ValueError, binascii.Error):
        raise ToolError('%s is not valid hex: only the digits %s are allowed.'
                        % (what, HEX_NAMED))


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


def first_line(data):
    """The first line of data without its line ending (a line feed, or a
    carriage return and a line feed), as password files are read."""
    line = data.split(b'\n', 1)[0] if b'\n' in data else data
    if b'\n' in data and line.endswith(b'\r'):
        line = line[:-1]
    return bytearray(line)


def read_secret_file(path, label, whole):
    """The bytes of a key or challenge file ("-": standard input): all of
    them, or the first line without its line ending."""
    what = '%s file %r' % (label, path)
    try:
        if path == '-':
            what = 'the %s from standard input' % label
            f = io.open(stdin_fd(what), 'rb', closefd=False)
        else:
            f = io.open(path, 'rb')
        with f:
            data = f.read() if whole else f.readline()
    except (IOError, OSError) as e:
        raise ToolError('cannot read %s: %s.' % (what, message_of(e)))
    return bytearray(data) if whole else first_line(data)


def secret(args, name, label):
    """The key or challenge from whichever of --NAME, --NAME-hex,
    --NAME-file, --NAME-raw-file or --NAME-env was given, as a bytearray."""
    text = getattr(args, name)
    if text is not None:
        return encoded(text)
    hex_text = getattr(args, name + '_hex')
    if hex_text is not None:
        return unhex(encoded(hex_text), '--%s-hex' % name)
    env = getattr(args, name + '_env')
    if env is not None:
        return from_environment(env, label)
    raw = getattr(args, name + '_raw_file')
    if raw is not None:
        return read_secret_file(raw, label, whole=True)
    return read_secret_file(getattr(args, name + '_file'), label, whole=False)


def secrets(args):
    key = secret(args, 'key', 'key')
    challenge = secret(args, 'challenge', 'challenge')
    try:
        return checked_secrets(key, challenge)
    except ValueError as e:
        raise ToolError(str(e))


# ---------------------------------------------------------------- input

def input_path(args):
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
                self.raw = io.open(stdin_fd(self.what), 'rb', buffering=0, closefd=False)
            else:
                self.raw = io.open(path, 'rb', buffering=0)
            info = os.fstat(self.raw.fileno())
        except (IOError, OSError) as e:
            raise ToolError('cannot read %s: %s.' % (self.what, message_of(e)))
        self.regular = stat.S_ISREG(info.st_mode)
        self.size = info.st_size if self.regular else None

    def chunks(self):
        read = self.raw.read
        fd = self.raw.fileno()
        while True:
            try:
                if not self.regular:    # a pipe, a terminal: may wait for ever
                    wait_readable(fd)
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
                    '(%s) nor whitespace.' % (shown, offset + i, HEX_NAMED))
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


def new_file_mode():
    """The mode a program gets for a new file under the current umask."""
    umask = os.umask(0o077)
    os.umask(umask)
    return 0o666 & ~umask


def temporary_name(directory, name):
    return os.path.join(directory, '.%s.%s' % (
        name, binascii.hexlify(os.urandom(6)).decode('ascii')))


def make_temporary(directory, name):
    """A new file beside the target, readable and writable by the owner
    alone: (descriptor, path). The path is among the partial files before
    the file exists, so that a signal never leaves it behind."""
    for _ in range(100):
        path = temporary_name(directory, name)
        PARTIAL.paths.append(path)
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        except OSError as e:
            PARTIAL.paths.remove(path)
            if e.errno == errno.EEXIST:
                continue
            raise
        return fd, path
    raise OSError(errno.EEXIST, 'no unused temporary name')


# An unnamed file in a directory (Linux 3.11 and later, on most local file
# systems): what is written to it cannot be seen, and nothing is left of it
# when the process ends, however it ends, until it is linked in by name.
# Python 2.7 has no name for the flag nor a linkat that follows
# /proc/self/fd, so there it is taken from the C library where the flag's
# value is known (x86: __O_TMPFILE | O_DIRECTORY).
O_TMPFILE = getattr(os, 'O_TMPFILE', None)
if O_TMPFILE is None and sys.platform.startswith('linux') and \
        os.uname()[4] in ('x86_64', 'i386', 'i486', 'i586', 'i686'):
    O_TMPFILE = 0o20000000 | 0o200000
AT_FDCWD = -100
AT_SYMLINK_FOLLOW = 0x400


def link_descriptor(fd, path):
    """Gives the unnamed file open as fd the name path (which must not
    exist), through linkat of /proc/self/fd/FD, following that link."""
    source = '/proc/self/fd/%d' % fd
    if sys.version_info[0] >= 3:
        directory = os.open(os.path.dirname(path) or '.', os.O_RDONLY)
        try:                # a directory descriptor makes os.link call linkat
            os.link(source, os.path.basename(path), dst_dir_fd=directory,
                    follow_symlinks=True)
        finally:
            os.close(directory)
        return
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    if not isinstance(path, bytes):     # a name made here, or one given as unicode
        path = path.encode(sys.getfilesystemencoding() or 'utf-8')
    if libc.linkat(AT_FDCWD, source.encode('ascii'), AT_FDCWD, path, AT_SYMLINK_FOLLOW):
        code = ctypes.get_errno()
        raise OSError(code, os.strerror(code))


def make_unnamed(directory):
    """An unnamed file in directory, readable and writable by the owner
    alone, that /proc/self/fd can link in: its descriptor, or None where
    the system or the file system makes none."""
    if O_TMPFILE is None:
        return None
    if sys.version_info[0] < 3:
        try:
            import ctypes
            ctypes.CDLL(None).linkat
        except (ImportError, OSError, AttributeError):
            return None
    try:
        fd = os.open(directory, O_TMPFILE | os.O_WRONLY, 0o600)
    except OSError as e:
        if e.errno in (errno.EISDIR, errno.ENOTDIR, errno.EOPNOTSUPP, errno.EINVAL,
                       errno.ENOENT, errno.ENOSYS):
            return None     # an older kernel, or a file system without them
        raise
    if not os.path.exists('/proc/self/fd/%d' % fd):
        os.close(fd)        # no /proc to link it in through
        return None
    return fd


class Output(object):
    """Standard output, or a file. A regular file is written unnamed in the
    target's directory where the system makes such files (else under a
    temporary name beside the target, readable by the owner alone) and put
    in place only when the command succeeds, given then the target's mode
    (or a new file's), so that a failure leaves what was there before and
    no one else reads a partial result. A target that is a symbolic link
    stays one: the file it names is the one written."""

    def __init__(self, path, binary, force):
        self.path = path
        self.real = path        # the file a symbolic link names, or path itself
        self.temp = None        # the temporary file's name, while it has one
        self.unnamed = False    # written to an unnamed file, linked in at the end
        self.signals = None     # handled while the temporary file has a name
        if path == '-':
            self.stream = stdout_binary()
            self.where = 'standard output'
            try:
                terminal = binary and not force and self.stream.isatty()
            except ValueError:
                raise closed('write standard output')
            if terminal:
                raise ToolError('refusing to write a binary message to a terminal; '
                                'use -o FILE, --hex-out or a redirection, or --force.')
            return
        self.where = 'output file %r' % path
        try:
            info = self.target()
            if info is None or stat.S_ISREG(info.st_mode):
                self.real = os.path.realpath(path)
                directory = os.path.dirname(self.real)
                fd = make_unnamed(directory)
                if fd is not None:
                    self.unnamed = True
                else:
                    self.signals = SignalsHandled().__enter__()
                    try:
                        fd, self.temp = make_temporary(directory, os.path.basename(self.real))
                    except BaseException:
                        self.end_signals()
                        raise
                try:
                    self.stream = io.open(fd, 'wb')
                except BaseException:
                    os.close(fd)
                    self.discard_temporary()
                    raise
            else:               # a device or a pipe: written as it is
                self.stream = io.open(path, 'wb')
        except (IOError, OSError) as e:
            raise ToolError('cannot write %s: %s.' % (self.where, message_of(e)))

    def target(self):
        """The status of the target (of the file it names, for a link),
        None when there is none yet."""
        try:
            return os.stat(self.path)
        except OSError as e:
            if e.errno != errno.ENOENT:
                raise
            return None

    def write(self, data):
        try:
            self.stream.write(data)
        except (ValueError, IOError, OSError) as e:
            failure = self.write_failure(e)
            if failure is None:
                raise
            raise failure

    def write_failure(self, e):
        """The ToolError a write of the output that raised e gives instead,
        or None for a broken pipe, which goes on as it is."""
        if isinstance(e, ValueError):       # a closed file object
            return closed('write %s' % self.where)
        if broken_pipe(e):
            return None
        return ToolError('cannot write %s: %s.' % (self.where, message_of(e)))

    def commit(self):
        try:
            self.stream.flush()
            if self.path != '-':
                if self.temp or self.unnamed:
                    info = self.target()
                    if info is not None and stat.S_ISREG(info.st_mode):
                        mode = stat.S_IMODE(info.st_mode)
                    else:
                        mode = new_file_mode()
                    os.fchmod(self.stream.fileno(), mode)
                if self.unnamed:
                    self.link_in()
                self.stream.close()
                if self.temp:
                    os.rename(self.temp, self.real)
                    PARTIAL.paths.remove(self.temp)
                    self.temp = None
                    self.end_signals()
        except (ValueError, IOError, OSError) as e:
            failure = self.write_failure(e)
            if failure is None:
                raise
            raise failure

    def link_in(self):
        """Gives the finished unnamed file the target's name: at once for a
        new target; beside an existing one, to be renamed over it, so that
        the target is the old file or the new one at every moment."""
        fd = self.stream.fileno()
        if self.target() is None:
            try:
                link_descriptor(fd, self.real)
                self.unnamed = False
                return
            except OSError as e:
                if e.errno != errno.EEXIST:     # made meanwhile: replace it
                    raise
        directory, name = os.path.split(self.real)
        self.signals = SignalsHandled().__enter__()
        for _ in range(100):
            path = temporary_name(directory, name)
            PARTIAL.paths.append(path)
            try:
                link_descriptor(fd, path)
            except OSError as e:
                PARTIAL.paths.remove(path)
                if e.errno == errno.EEXIST:
                    continue
                self.end_signals()
                raise
            self.temp = path
            self.unnamed = False
            return
        self.end_signals()
        raise OSError(errno.EEXIST, 'no unused temporary name')

    def discard(self):
        if self.path == '-':
            return
        try:
            self.stream.close()
        except (IOError, OSError, ValueError):
            pass
        self.discard_temporary()

    def discard_temporary(self):
        if self.temp:
            try:
                os.unlink(self.temp)
            except OSError:
                pass
            PARTIAL.paths.remove(self.temp)
            self.temp = None
        self.end_signals()

    def end_signals(self):
        if self.signals:
            self.signals.__exit__()
            self.signals = None


class HexOut(object):
    """Writes hex digits for the bytes it is given, in lines of `wrap`
    digits (0: all on one line), and a line feed at the end."""

    def __init__(self, out, wrap=0):
        self.out = out
        self.wrap = wrap
        self.column = 0         # digits on the line being written

    def write(self, data):
        if not data:
            return
        digits = binascii.hexlify(data)
        wrap = self.wrap
        if not wrap:
            self.out.write(digits)
            return
        pieces = []
        i = 0
        while i < len(digits):
            if self.column == wrap:
                pieces.append(b'\n')
                self.column = 0
            take = min(wrap - self.column, len(digits) - i)
            pieces.append(digits[i:i + take])
            i += take
            self.column += take
        self.out.write(b''.join(pieces))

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
        say('\r' + line + end)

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
    return HexOut(out, args.wrap or 0) if args.hex_out else out


def cmd_encrypt(args):
    key, challenge = secrets(args)

    def transform(chunks, out):
        enc = None          # made when the input begins: its clock is read then
        for chunk in chunks:
            if enc is None:
                enc = Encryptor(key, challenge, args.clock)
            out.write(enc.update(chunk))
        if enc is None:     # no input at all: a message of the header alone
            enc = Encryptor(key, challenge, args.clock)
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
        write_stdout('%s %s\n' % (PROG, version()))
        parser.exit()


# ---------------------------------------------------------------- arguments

DESCRIPTION = """\
Encrypts and decrypts enctypex messages, and shows the header of a message.

A message is a header (length byte, filler bytes, start byte, random bytes)
followed by the encoded body. encrypt writes a 23-byte header whose random
bytes come from the clock; decrypt needs the same key and the same first eight
challenge bytes. Every command streams: input of any length goes through in
constant memory, and output leaves as the input arrives."""

EXAMPLES = [
    "varkel encrypt --key 'my key' --challenge 'my challenge' plain.txt -o msg.bin",
    "varkel decrypt --key 'my key' --challenge 'my challenge' msg.bin",
    "varkel inspect msg.bin",
    "printf hello | varkel encrypt --key k --challenge-hex 0001020304050607 --hex-out",
    "tar c dir | varkel encrypt --key-env KEY --challenge-env CHALLENGE > dir.tar.msg",
]

EXIT_STATUSES = [
    (0, 'success, --help and --version included'),
    (1, 'a malformed message, a bad key, challenge, hex digit or file, a standard stream '
        'that is closed or a full disk: one sentence on standard error'),
    (2, 'a command line that cannot be used: one sentence and a pointer to --help'),
    (EXIT_PIPE, 'the reader of the output went away early (a closed pipe); nothing is '
                'printed'),
]

SIGNALS = """\
A signal that ends the command ends it as that signal, so that a shell shows
128 + N and Ctrl-C stops a loop around it; no partial output file of -o is
left behind. A signal that the command was started with ignored (nohup)
stays ignored."""


def epilog():
    status = '; '.join('%d: %s' % item for item in EXIT_STATUSES)
    return ('examples:\n' + ''.join('  %s\n' % line for line in EXAMPLES) + '\n' +
            textwrap.fill("Run 'varkel COMMAND --help' for the options of one command. Exit "
                          "status: %s." % status, 78) + '\n\n' + SIGNALS)


COMMAND_EPILOGS = {
    'encrypt': """\
examples:
  varkel encrypt --key 'my key' --challenge 'my challenge' plain.txt -o msg.bin
  varkel encrypt --key-file key.txt --challenge-hex 0001020304050607 --hex-out < plain.txt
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


def colour_allowed():
    """Whether argparse may ask standard output if it is a terminal, as it
    does from Python 3.14 to colour help: not when standard output is
    missing or closed, where its asking would raise."""
    out = sys.stdout
    if out is None or getattr(out, 'closed', False):
        return False
    try:
        os.isatty(out.fileno())     # what argparse's check calls
    except (AttributeError, ValueError, OSError, io.UnsupportedOperation):
        return False
    return True


# From Python 3.14 argparse colours help on a terminal: its parsers take a
# `color` (on by default) and ask whether standard output is one when they
# format help. 3.14's formatters take it too, when they are made; 3.15's are
# given the parser's when it formats.
COLOUR = 'color' in argparse.ArgumentParser.__init__.__code__.co_varnames
FORMATTER_COLOUR = 'color' in argparse.HelpFormatter.__init__.__code__.co_varnames


class HelpFormatter(argparse.RawDescriptionHelpFormatter):
    """Help laid out as written, coloured only where standard output can be
    asked whether it is a terminal."""

    def __init__(self, prog, **kwargs):
        if FORMATTER_COLOUR:
            kwargs.setdefault('color', colour_allowed())
        argparse.RawDescriptionHelpFormatter.__init__(self, prog, **kwargs)


class Parser(argparse.ArgumentParser):
    """argparse's parser, with help, usage and errors written as the rest of
    the command writes: help on standard output, flushed at once, a failure
    to write it one sentence and status 1; a usage error one sentence and a
    pointer to --help on standard error, when there is one, and status 2."""

    def __init__(self, *args, **kwargs):
        if COLOUR:
            kwargs.setdefault('color', colour_allowed())
        kwargs.setdefault('formatter_class', HelpFormatter)
        argparse.ArgumentParser.__init__(self, *args, **kwargs)

    def error(self, message):
        if self.prog == PROG and message in ('too few arguments',    # Python 2.7's words
                                             'the following arguments are required: COMMAND'):
            message = 'name a command: encrypt, decrypt or inspect'
        sentence = message if message.endswith('.') else message + '.'
        say("%s: %s\nTry '%s --help' for more information.\n" % (self.prog, sentence,
                                                                 self.prog))
        sys.exit(2)

    def print_help(self, file=None):
        self.print_text(self.format_help(), file)

    def print_usage(self, file=None):
        self.print_text(self.format_usage(), file)

    @staticmethod
    def print_text(text, file):
        if file is None or file is sys.stdout:
            write_stdout(text)
        elif file is sys.stderr:
            say(text)
        else:
            file.write(text)

    def exit(self, status=0, message=None):
        if message:
            say(message)
        sys.exit(status)


class EncryptOnly(argparse.Action):
    """An option of encrypt given to another command: a usage error that
    says where it belongs."""

    def __call__(self, parser, namespace, values, option_string=None):
        parser.error('%s belongs to encrypt: the clock makes the random bytes of a new '
                     'header, and %s reads them from the message.'
                     % (option_string, parser.prog.split()[-1]))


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
                       help='%s read from the first line of a file, without its line '
                            'ending, as password files are read; "-": standard input, '
                            'when the input is a file (example: --%s-file %s.txt)'
                            % (label, name, name))
    group.add_argument('--%s-raw-file' % name, metavar='PATH',
                       help='%s read from a file, every byte of it, a trailing line feed '
                            'too; "-": standard input, when the input is a file '
                            '(example: --%s-raw-file %s.bin)' % (label, name, name))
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
                            help='write hex digits and a line feed instead of raw bytes '
                                 '(example: --hex-out -o %s.hex)' % file_out.split('.')[0])
        parser.add_argument('-w', '--wrap', metavar='N', type=int,
                            help='with --hex-out, end a line after every N digits; 0, '
                                 'the default: all on one line (example: --hex-out -w 64)')
    if binary_out:
        parser.add_argument('-f', '--force', action='store_true',
                            help='write the binary message to standard output even when it '
                                 'is a terminal (example: -f)')
    else:
        parser.set_defaults(force=False)


def build_parser():
    parser = Parser(
        prog=PROG, description=DESCRIPTION, epilog=epilog())
    parser.add_argument('--version', action=VersionAction,
                        help='show the version and exit (example: varkel --version)')
    commands = parser.add_subparsers(dest='command', metavar='COMMAND')
    commands.required = True

    def command(name, summary, run, more=''):
        sub = commands.add_parser(name, help=summary, description=summary + more,
                                  epilog=COMMAND_EPILOGS[name])
        sub.set_defaults(run=run, parser=sub)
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
                  cmd_decrypt,
                  '\n\nA message carries no checksum, so nothing tells a wrong key or\n'
                  'challenge: decrypt then writes wrong bytes, as many as the right ones\n'
                  'would be, and exits with status 0. Only the first 8 bytes of the\n'
                  'challenge count.')
    add_secret(dec, 'key', 'the key (the one the message was encrypted with)', "'my key'",
               '6b6579')
    add_secret(dec, 'challenge', 'the challenge (at least 8 bytes, only the first 8 count)',
               "'my challenge'", '0001020304050607')
    add_io(dec, 'message', 'msg.bin', 'plain bytes', 'plain.txt')

    ins = command('inspect', 'Show the header fields of a message without decrypting it.',
                  cmd_inspect)
    add_io(ins, 'message', 'msg.bin')
    for sub in (dec, ins):
        sub.add_argument('--clock', action=EncryptOnly, nargs='?', help=argparse.SUPPRESS)
    return parser


def check_usage(args):
    """The usage errors that the parser cannot see one option at a time."""
    error = args.parser.error
    if args.input is not None and args.input_option is not None:
        error('give the input once: as FILE or as -i, not both.')
    wrap = getattr(args, 'wrap', None)
    if wrap is not None:
        if not args.hex_out:
            error('--wrap sets the line length of --hex-out; give --hex-out too.')
        if wrap < 0:
            error('--wrap takes a line length of 0 or more digits, not %d.' % wrap)
    from_stdin = [option for option in ('--key-file', '--key-raw-file', '--challenge-file',
                                        '--challenge-raw-file')
                  if getattr(args, option[2:].replace('-', '_'), None) == '-']
    if len(from_stdin) > 1:
        error('%s and %s cannot both read standard input.' % tuple(from_stdin[:2]))
    if from_stdin and input_path(args) == '-':
        error('%s - reads standard input, which is already the input: name the input '
              'file (FILE or -i PATH).' % from_stdin[0])


def quiet_stdout():
    """After a failed write: standard output goes nowhere, so that nothing
    flushed at exit fails again."""
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
    except (AttributeError, OSError, ValueError):
        pass


def main(argv=None):
    open_standard_fds()
    try:
        parser = build_parser()
        args, extra = parser.parse_known_args(argv)
        if extra:           # named by the command they were given to
            getattr(args, 'parser', parser).error('unrecognized arguments: %s'
                                                  % ' '.join(extra))
        check_usage(args)
        args.run(args)
    except ToolError as e:
        say('%s: %s\n' % (PROG, e))
        return 1
    except (IOError, OSError) as e:
        if not broken_pipe(e):
            raise
        quiet_stdout()
        return EXIT_PIPE
    return 0


def command(argv=None):
    """The command's entry point, as installed and as `python -m
    varkel_tools` runs it: main's status, and for an interrupt (SIGINT,
    once the partial output file is gone) a death by SIGINT, as a program
    that does not handle it dies."""
    try:
        return main(argv)
    except KeyboardInterrupt:
        die_by(signal.SIGINT)
