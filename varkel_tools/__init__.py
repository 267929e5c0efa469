"""Tools around the varkel module: messages in pieces, the header reader and
the `varkel` command.

    from varkel_tools import Encryptor, Decryptor, read_header

`Encryptor` and `Decryptor` take a message in chunks of any size, as they
come from a socket or a file, and keep only the key table and at most one
header's worth of bytes between chunks, so a message of any length goes
through in constant memory. What they produce, joined, is what
`EncTypeX().encrypt` and `EncTypeX().decrypt` give for the whole message.
A chunk is anything with the buffer interface (`str`/`bytes`, `bytearray`,
`buffer`, `memoryview`, `array.array`, `mmap`), taken as the bytes of its
memory in C order whatever its item size or shape, as every function of the
package takes bytes (a view whose memory is not contiguous is gathered into
a copy). A stream takes one call at a time: a call made from inside another
(from a chunk's buffer export, a signal handler) or from another thread
raises RuntimeError and changes nothing. A call that raises, a signal
handler's exception included, changes nothing either: made again, it gives
what it would have given.

The streams, the header reader and the batches are the package's native
part, `varkel_tools._native`, on the core's own functions.

The package runs on Python 2.7 and Python 3; the command is
`varkel_tools.cli` (`python -m varkel_tools`).
"""
from __future__ import absolute_import, division, print_function

import collections
import os
import sys

import varkel  # noqa: F401  (the clock the streams and batches read is varkel.time)


def _join_parts_on_path():
    """Adds the directories varkel_tools/ on sys.path to the package's
    path, after its own, where the package takes what a source tree lacks."""
    for entry in sys.path:
        part = os.path.join(entry or os.curdir, 'varkel_tools')
        if part not in __path__ and os.path.isdir(part):
            __path__.append(part)


try:
    from varkel_tools._version import __version__  # noqa: F401  (written by the build)
except ImportError:
    # A source tree that the build did not write into (pip 19 on 2.7 builds a
    # copy of it) has no _version.py: the package imported from it then takes
    # the one of the varkel_tools installed or built on the path, as
    # it does for the native part below.
    _join_parts_on_path()
    from varkel_tools._version import __version__  # noqa: F401

__all__ = ['Encryptor', 'Decryptor', 'read_header', 'Header', 'HeaderReader',
           'MalformedMessage', 'checked_secrets', 'encrypt_header',
           'decrypt_many', 'encrypt_many']

if sys.version_info[0] >= 3:
    _TEXT = str
else:
    _TEXT = unicode     # noqa: F821


# ---------------------------------------------------------------- what the native part takes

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


def _type_name(obj):
    """How a message names what it was given instead."""
    if obj is None:
        return 'None'
    return "'%s'" % type(obj).__name__


def _secret_bytes(value, name):
    """A new bytearray of the bytes of `value`, a key or challenge: anything
    bytearray() takes as bytes (a bytes-like object, a sequence of integers
    0 to 255). TypeError naming the parameter for what bytearray() would
    refuse obscurely or take as a size instead: None, text and integers."""
    if value is None or isinstance(value, _TEXT) or _native.is_integer(value):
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


# ---------------------------------------------------------------- the native part

try:
    from varkel_tools import _native
except ImportError:
    # Installed, the native part sits in this package's directory. In a
    # build tree it is built for each interpreter into <dir>/varkel_tools/,
    # beside that interpreter's varkel module in <dir>, while the package
    # comes from the source tree: such directories on the path join the
    # package's, after its own.
    _join_parts_on_path()
    from varkel_tools import _native

# The layout's constants, from the core: the key table; the challenge bytes
# the key setup reads; the largest header_len + data_start; the header encrypt
# writes (header_len 7, data_start 16); the masks of the length and the start
# byte (docs/internals.md, "Message layout", has the layout of a message).
from varkel_tools._native import (  # noqa: E402,F401
    TABLE_SIZE, MIN_CHALLENGE, MAX_HEADER, HEADER_SIZE, LENGTH_MASK, START_MASK)
from varkel_tools._native import (  # noqa: E402,F401
    Encryptor, Decryptor, read_header, encrypt_header, header_needs as _header_needs)
# Many messages with one key in one call, for servers (varkel_tools.batch).
from varkel_tools._native import decrypt_many, encrypt_many  # noqa: E402,F401


# ---------------------------------------------------------------- the header, in chunks

def _release(view):
    """Gives a view's hold on its exporter back now rather than when the
    view is collected: on Python 3.12 the exporter's __release_buffer__
    runs then. Python 2.7's views hold nothing to give back early."""
    if type(view) is memoryview and hasattr(view, 'release'):
        view.release()


def _byte_view(data, what):
    """A memoryview of the bytes of `data`, as every function of the
    package takes them: over its own memory when that is already one
    dimension of bytes in order, otherwise over a copy; TypeError naming
    `what` for what no function takes."""
    kind = type(data)
    if kind is bytes or kind is bytearray:
        return memoryview(data)
    if kind is memoryview and data.ndim == 1 and data.itemsize == 1 and \
            data.strides in ((1,), None) and not data.suboffsets:
        return data
    return memoryview(_native.bytes_of(data, what))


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
        memoryview of bytes (over the chunk's own memory where that is one
        dimension of bytes in order), empty when the chunk ended with the
        header."""
        view = _byte_view(chunk, 'HeaderReader.feed()')
        head = self.head
        taken = 0
        while True:
            missing = _header_needs(head) - len(head)
            if missing <= 0:
                break
            if taken == len(view):
                if view is not chunk:
                    _release(view)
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
        try:
            read_header(self.head)
        except MalformedMessage as e:
            return e
        raise ValueError('the header is whole; the message is not malformed.')
