"""Tools around the varkel module: messages in pieces, the header reader and
the `varkel` command.

    from varkel_tools import Encryptor, Decryptor, read_header

`Encryptor` and `Decryptor` take a message in chunks of any size, as they
come from a socket or a file, and keep only the key table and at most one
header's worth of bytes between chunks, so a message of any length goes
through in constant memory. What they produce, joined, is what
`EncTypeX().encrypt` and `EncTypeX().decrypt` give for the whole message.
A chunk is anything with the buffer interface (`str`/`bytes`, `bytearray`,
`buffer`, `memoryview`, `array.array`), taken as the bytes of its memory
whatever its item size or shape; a view whose memory is not contiguous is
refused with TypeError. A stream takes one call at a time: a call made from
inside another (from a chunk's buffer export, a tracer, a signal handler)
raises RuntimeError and changes nothing. A call that raises, a signal
handler's exception included, changes nothing either: made again, it gives
what it would have given.

The package runs on Python 2.7 and Python 3; the command is
`varkel_tools.cli` (`python -m varkel_tools`).
"""
from __future__ import absolute_import, division, print_function

import collections
import sys

import varkel
try:
    from varkel_tools._version import __version__  # noqa: F401  (written by the build)
except ImportError:
    # A source tree that the build did not write into (pip 19 on 2.7 builds a
    # copy of it) has no _version.py: the package imported from it then takes
    # the one of the varkel_tools installed or built on the path, as
    # varkel_tools.batch does for the native part.
    import os
    for _entry in sys.path:
        _part = os.path.join(_entry or os.curdir, 'varkel_tools')
        if _part not in __path__ and os.path.isdir(_part):
            __path__.append(_part)
    from varkel_tools._version import __version__  # noqa: F401

__all__ = ['Encryptor', 'Decryptor', 'read_header', 'Header', 'HeaderReader',
           'MalformedMessage', 'checked_secrets', 'encrypt_header']

TABLE_SIZE = 261        # key table: a permutation of 256 bytes, five state cells
MIN_CHALLENGE = 8       # the key setup reads challenge bytes 0 to 7
MAX_HEADER = 257 + 255  # the largest header_len and data_start
HEADER_SIZE = 23        # what encrypt writes: header_len 7, data_start 16
LENGTH_MASK = 236       # the masks of the length and the start byte: docs/internals.md,
START_MASK = 234        # "Message layout", has the layout of a message

if sys.version_info[0] >= 3:
    _TEXT = str
    _CLASSIC = None
else:
    import types
    _TEXT = unicode     # noqa: F821
    _CLASSIC = types.InstanceType   # an instance of a classic class


class MalformedMessage(ValueError):
    """A message that ends before the header it announces is complete."""


Header = collections.namedtuple('Header', [
    'header_len',       # length byte, filler bytes and start byte: 2 to 257
    'data_start',       # number of random bytes after them: 0 to 255
    'body_offset',      # header_len + data_start: where the body begins
    'length_byte',      # byte 0
    'start_byte',       # byte header_len - 1
    'filler',           # bytes 1 to header_len - 2, as a bytearray
    'random',           # the data_start random bytes, as a bytearray
])


def _header_needs(head):
    """How many bytes the header at the front of `head` takes, as far as its
    first bytes tell: 1 for nothing yet, header_len while the start byte is
    missing, header_len + data_start from then on."""
    n = len(head)
    if n == 0:
        return 1
    header_len = (head[0] ^ LENGTH_MASK) + 2
    if n < header_len:
        return header_len
    return header_len + (head[header_len - 1] ^ START_MASK)


def _too_short(head):
    """The sentence for a message that ended inside its header."""
    n = len(head)
    if n == 0:
        return 'malformed message: it is empty.'
    length_byte = head[0]
    header_len = (length_byte ^ LENGTH_MASK) + 2
    if n < header_len:
        return ('malformed message: its length byte %d announces a header of %d '
                'bytes, but the message has only %d.' % (length_byte, header_len, n))
    start_byte = head[header_len - 1]
    return ('malformed message: its start byte %d announces %d random bytes '
            'after a %d-byte header, but only %d bytes follow it.'
            % (start_byte, start_byte ^ START_MASK, header_len, n - header_len))


# ---------------------------------------------------------------- bytes in

def _type_name(obj):
    """How a message names what it was given instead."""
    if obj is None:
        return 'None'
    return "'%s'" % type(obj).__name__


def _release(view):
    """Gives a view's hold on its exporter back now rather than when the
    view is collected: on Python 3.12 the exporter's __release_buffer__
    runs then, and it must run while the call that took the view is still
    in charge of its stream. Python 2.7's views hold nothing to give back
    early."""
    if type(view) is memoryview and hasattr(view, 'release'):
        view.release()


def _c_contiguous(view):
    """Whether the items of `view` lie one after the other in memory in the
    order of its indices (Python 2.7's views do not say it themselves)."""
    if hasattr(view, 'c_contiguous'):
        return view.c_contiguous
    if view.suboffsets:
        return False
    expected = view.itemsize
    for size, stride in reversed(list(zip(view.shape or (), view.strides or ()))):
        if size > 1 and stride != expected:
            return False
        expected *= size
    return True


def _byte_view(data, what):
    """The memory of `data` as a sequence of bytes, whatever the item size
    and shape of its buffer: an exact `bytes` or `bytearray` as it is,
    anything else as a one-dimensional memoryview of unsigned bytes over the
    same memory (copied only for a Python 2.7 view of items wider than a
    byte, which cannot be cast). None when `data` has no buffer interface;
    TypeError naming `what` for text and for a view whose memory is not
    contiguous.

    Taking the view is the one step that may run the caller's code (the
    buffer export: __buffer__ on Python 3.12); hand the view to _release
    when done with it."""
    kind = type(data)
    if kind is bytes or kind is bytearray:
        return data
    if isinstance(data, _TEXT):
        raise TypeError('%s takes bytes, not text (%s); encode it first.'
                        % (what, _type_name(data)))
    try:
        view = memoryview(data)
    except TypeError:
        if bytes is not str or isinstance(data, memoryview):
            return None
        try:    # Python 2.7: array.array and mmap have only the old interface
            return memoryview(buffer(data))     # noqa: F821
        except TypeError:
            return None
    if not _c_contiguous(view):
        shape, strides = view.shape, view.strides
        _release(view)
        raise TypeError('%s cannot take a view whose memory is not contiguous (shape %s, '
                        'strides %s); pass a copy, for example bytes(view).'
                        % (what, tuple(shape or ()), tuple(strides or ())))
    if view.itemsize == 1 and view.ndim == 1:
        return view
    if hasattr(view, 'cast'):
        flat = view.cast('B')
    else:
        flat = memoryview(view.tobytes())
    _release(view)
    return flat


def _bytes_only(data, what):
    """_byte_view for a parameter that takes nothing but bytes."""
    view = _byte_view(data, what)
    if view is None:
        raise TypeError('%s takes a bytes-like object (bytes, bytearray, memoryview, '
                        'array), not %s.' % (what, _type_name(data)))
    return view


def read_header(message):
    """Reads the header at the front of `message` (any bytes-like object,
    counted in bytes whatever the item size of its buffer, or a sequence of
    integers) exactly as the cipher reads it, and returns it as a `Header`.
    The message may be cut after the header: the body is not needed. A
    message too short for the header it announces raises `MalformedMessage`
    (a ValueError) with a sentence saying what is missing."""
    if type(message) is bytearray:
        head = message
    else:
        view = _byte_view(message, 'read_header()')
        if view is None:
            if message is None or _is_integer(message):
                raise TypeError('read_header() takes a message: a bytes-like object or a '
                                'sequence of integers, not %s.' % _type_name(message))
            head = bytearray(message[:MAX_HEADER])
        else:
            head = bytearray(view[:MAX_HEADER])
            _release(view)
    body_offset = _header_needs(head)
    if len(head) < body_offset:
        raise MalformedMessage(_too_short(head))
    header_len = (head[0] ^ LENGTH_MASK) + 2
    return Header(header_len=header_len,
                  data_start=body_offset - header_len,
                  body_offset=body_offset,
                  length_byte=head[0],
                  start_byte=head[header_len - 1],
                  filler=head[1:header_len - 1],
                  random=head[header_len:body_offset])


class HeaderReader(object):
    """Collects the header at the front of a message that arrives in
    chunks, keeping nothing but the header's own bytes."""

    def __init__(self):
        self.head = bytearray()     # the header bytes so far
        self.header = None          # a Header, once they are all there

    def feed(self, chunk):
        """Takes the header bytes that `chunk` (bytes-like, counted in bytes)
        holds. Returns None while the header is still incomplete; once it is
        whole, sets `header` and returns the rest of the chunk as a
        memoryview of bytes (no copy), empty when the chunk ended with the
        header."""
        view = _bytes_only(chunk, 'HeaderReader.feed()')
        rest = self._take(view if type(view) is memoryview else memoryview(view))
        if rest is None:
            _release(view)
        return rest

    def _take(self, view):
        """feed() on a memoryview of bytes; the view it returns is a slice
        of `view`."""
        head = self.head
        taken = 0
        while True:
            missing = _header_needs(head) - len(head)
            if missing <= 0:
                break
            if taken == len(view):
                return None
            part = view[taken:taken + missing]
            head += part
            taken += len(part)
            _release(part)
        self.header = read_header(head)
        return view[taken:]

    def malformed(self):
        """The MalformedMessage for a message that ends here, inside its
        header."""
        return MalformedMessage(_too_short(self.head))


# ---------------------------------------------------------------- secrets

def _is_integer(value):
    """Whether bytearray() takes `value` as a size."""
    kind = type(value)
    if kind is _CLASSIC:
        return hasattr(value, '__index__')
    return hasattr(kind, '__index__')


def _secret_bytes(value, name):
    """A new bytearray of the bytes of `value`, a key or challenge: anything
    bytearray() takes as bytes (a bytes-like object, a sequence of integers
    0 to 255). TypeError naming the parameter for what bytearray() would
    refuse obscurely or take as a size instead: None, text and integers."""
    if value is None or isinstance(value, _TEXT) or _is_integer(value):
        if isinstance(value, _TEXT):
            hint = '; encode the text first'
        else:
            hint = ''
        raise TypeError('%s must be bytes, a bytearray or a list of integers 0 to 255, '
                        'not %s%s.' % (name, _type_name(value), hint))
    return bytearray(value)


def checked_secrets(key, validate):
    """bytearray copies of key and challenge. TypeError naming the parameter
    for None, text or an integer; ValueError, with a sentence saying why,
    for a key or challenge the cipher cannot key a table with."""
    key = _secret_bytes(key, 'key')
    validate = _secret_bytes(validate, 'validate (the challenge)')
    if not key:
        raise ValueError('the key is empty; give at least one byte.')
    if len(validate) < MIN_CHALLENGE:
        raise ValueError('the challenge must be at least %d bytes long, this one has %d.'
                         % (MIN_CHALLENGE, len(validate)))
    return key, validate


def encrypt_header(key, validate, clock):
    """The 23-byte header that `encrypt` writes for this key and challenge
    with its clock at `clock` (whole seconds), as a new bytearray; key and
    challenge are checked as checked_secrets checks them."""
    key, validate = checked_secrets(key, validate)
    keylen, vallen = len(key), len(validate)
    # Only bits 0 to 7 of the generator's state reach a byte, and they
    # depend only on bits 0 to 7 of what came before: 32 bits suffice.
    rnd = ~int(clock) & 0xffffffff
    header = bytearray(HEADER_SIZE)
    for i in range(HEADER_SIZE):
        rnd = (rnd * 214013 + 2531011) & 0xffffffff
        header[i] = (rnd ^ key[i % keylen] ^ validate[i % vallen]) & 255
    header[0] = (7 - 2) ^ LENGTH_MASK
    header[1] = header[2] = 0
    header[6] = (HEADER_SIZE - 7) ^ START_MASK
    return header


# ---------------------------------------------------------------- streams

class _Stream(object):
    """What both directions share: one key table, keyed once, and the
    transform bound once for every chunk; one call at a time.

    A chunk is copied once, into the bytearray that the transform runs over
    in place and that update returns, by extending an empty one with the
    chunk's bytes: that takes any contiguous buffer as its bytes, whatever
    its item size or shape (bytearray(chunk) would take an integer as a
    size), and what it refuses goes through _byte_view for the sentence
    that says why (or, on Python 2.7, the old buffer interface). Until the
    header has gone out (Encryptor) or come in whole (Decryptor),
    `_at_start` is true and the class's own `_first` does a chunk's work.
    Each class writes update out under its own parameter name rather than
    call a shared one: a call more would cost a small update a fifth of its
    time on Python 2.7.

    `_busy` is set while a call runs: set before the call takes the chunk's
    buffer (which may run the caller's code: __buffer__ on Python 3.12, a
    tracer, a signal handler) and cleared once the call has made its last
    change, so that a call from that code is refused with RuntimeError and
    changes nothing. A call that comes in between the test of the flag and
    its setting runs wholly before the one it interrupted; that one then
    looks at `_done` again, so that a finalize there ends the stream for it
    too. finalize leaves the flag set: every later call is refused as
    finalized. A flag rather than a lock, which would double the cost of a
    small update on Python 2.7: a stream shared between threads needs a
    lock of its own.

    A call that raises leaves the stream as it was, whatever raised (a
    signal handler's exception, between the slices of a long transform or
    anywhere else): the transform runs on a copy of the table, and a call
    replaces what it changes only once its work is done."""

    def __init__(self, transform):
        self._cipher = varkel.EncTypeX()
        self._table = bytearray(TABLE_SIZE)
        self._transform = transform(self._cipher)
        self._at_start = True
        self._done = False
        self._busy = False

    def finalize(self):
        """Ends the message; returns the last bytes out, as a new bytearray."""
        if self._busy:
            raise self._refused('finalize')
        self._busy = True
        if self._done:      # a finalize that came in just before the flag
            raise self._refused('finalize')
        at_start = self._at_start
        try:
            self._done = True
            return self._finalize()
        except MalformedMessage:
            raise           # the message ended inside its header: finalized all the same
        except BaseException:
            self._at_start = at_start
            self._done = self._busy = False
            raise

    def _copy(self, data):
        """A new bytearray of the bytes of a chunk, or TypeError saying why
        there are none."""
        body = bytearray()
        try:
            body += data
        except TypeError:
            view = _bytes_only(data, '%s.update()' % type(self).__name__)
            try:
                body += view
            finally:
                _release(view)
        return body

    def _refused(self, method):
        """The error for a call made while another runs, or after the end."""
        name = type(self).__name__
        if self._done:
            return ValueError('%s is finalized; start a new one for the next message.' % name)
        return RuntimeError('%s.%s() was called while another call on the same %s was '
                            'running, from inside it; it took nothing and changed '
                            'nothing.' % (name, method, name))


class Encryptor(_Stream):
    """Encrypts a message in pieces.

    `update(data)` returns the next bytes of the message as a bytearray (the
    first call's begin with the 23-byte header); `finalize()` returns what is
    left: the header alone when no `update` came before, otherwise nothing.
    The outputs joined are what `EncTypeX().encrypt(key, validate, data)`
    returns with its clock at `clock` (for data of at least one byte; for
    none, the header alone); `clock=None` reads the module's clock
    (`varkel.time.time()`) once, here."""

    def __init__(self, key, validate, clock=None):
        _Stream.__init__(self, lambda cipher: cipher.func6e)
        key, validate = checked_secrets(key, validate)
        if clock is None:
            clock = varkel.time.time()
        self.header = encrypt_header(key, validate, clock)
        # The header keys the table; the body it returns is empty.
        self._cipher.init(self._table, key, validate, self.header)

    def update(self, data):
        """Encodes `data` (bytes-like, counted in bytes); returns a new
        bytearray."""
        if self._busy:
            raise self._refused('update')
        self._busy = True
        table, at_start = self._table, self._at_start
        try:
            if self._done:      # a finalize that came in just before the flag
                raise self._refused('update')
            if at_start:
                body = self._first(data)
            else:
                body = bytearray()
                try:
                    body += data
                except TypeError:
                    body = self._copy(data)
                n = len(body)
                if n:
                    work = table[:]
                    self._transform(work, body, n)
                    self._table = work
        except BaseException:
            # Whatever raised (the chunk's export, a signal handler between
            # the slices of a long transform or after it), the stream is as
            # it was: the transform ran on a copy of the table.
            self._table, self._at_start = table, at_start
            self._busy = False
            raise
        self._busy = False
        return body

    def _first(self, data):
        """update() for the first chunk: the header, then the chunk encoded."""
        body = self._copy(data)
        n = len(body)
        if n:
            table = self._table[:]
            self._transform(table, body, n)
            self._table = table
        self._at_start = False
        return self.header + body

    def _finalize(self):
        if self._at_start:
            self._at_start = False
            return bytearray(self.header)
        return bytearray()


class Decryptor(_Stream):
    """Decrypts a message that arrives in pieces.

    `update(chunk)` returns the body bytes decoded so far, as a bytearray;
    the header may be split across any number of chunks (the calls return
    nothing until it is whole). `finalize()` ends the message and raises
    `MalformedMessage` (a ValueError) when the header never arrived whole.
    The outputs joined are what `EncTypeX().decrypt(key, validate, message)`
    returns for the whole message."""

    def __init__(self, key, validate):
        _Stream.__init__(self, lambda cipher: cipher.func6)
        self._key, self._validate = checked_secrets(key, validate)
        self._reader = HeaderReader()
        self.header = None          # a Header, once the header is whole

    def update(self, chunk):
        """Decodes the body bytes in `chunk` (bytes-like, counted in bytes);
        returns a new bytearray."""
        if self._busy:
            raise self._refused('update')
        self._busy = True
        table, at_start, reader = self._table, self._at_start, self._reader
        try:
            if self._done:      # a finalize that came in just before the flag
                raise self._refused('update')
            if at_start:
                body = self._first(chunk)
            else:
                body = bytearray()
                try:
                    body += chunk
                except TypeError:
                    body = self._copy(chunk)
                n = len(body)
                if n:
                    work = table[:]
                    self._transform(work, body, n)
                    self._table = work
        except BaseException:
            # As Encryptor.update: the stream as it was. _first changed
            # nothing that was there before it but by replacing it.
            self._table, self._at_start, self._reader = table, at_start, reader
            if at_start:
                self.header = None
            self._busy = False
            raise
        self._busy = False
        return body

    def _first(self, chunk):
        """update() while the header is not whole: takes the header bytes of
        the chunk into a new reader, and once they are all there keys a new
        table and decodes the rest; the stream keeps the new reader and table
        only when the call succeeds. The chunk's buffer is taken once, as a
        view of its bytes, and every view of it is given back before the call
        ends."""
        reader = HeaderReader()
        reader.head += self._reader.head
        view = _bytes_only(chunk, 'Decryptor.update()')
        rest = None
        try:
            rest = reader._take(view if type(view) is memoryview else memoryview(view))
            if rest is None:
                self._reader = reader
                return bytearray()
            body = bytearray()
            body += rest
        finally:
            if rest is not None:
                _release(rest)
            _release(view)
        # The whole header keys the table; the body init returns is empty.
        table = bytearray(TABLE_SIZE)
        self._cipher.init(table, self._key, self._validate, reader.head)
        n = len(body)
        if n:
            self._transform(table, body, n)
        self._table, self._reader, self.header = table, reader, reader.header
        self._at_start = False
        return body

    def _finalize(self):
        if self.header is None:
            raise self._reader.malformed()
        self._key = self._validate = None
        return bytearray()


# Many messages with one key in one call, for servers (the native part,
# varkel_tools._batch).
from varkel_tools.batch import decrypt_many, encrypt_many  # noqa: E402

__all__ += ['decrypt_many', 'encrypt_many']
