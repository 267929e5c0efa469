"""Tools around the varkel module: messages in pieces, the header reader and
the `varkel` command.

    from varkel_tools import Encryptor, Decryptor, read_header

`Encryptor` and `Decryptor` take a message in chunks of any size, as they
come from a socket or a file, and keep only the key table and at most one
header's worth of bytes between chunks, so a message of any length goes
through in constant memory. What they produce, joined, is what
`EncTypeX().encrypt` and `EncTypeX().decrypt` give for the whole message.
Chunks may be `str`/`bytes`, `bytearray`, `buffer` or `memoryview` objects.

The package runs on Python 2.7 and Python 3; the command is
`varkel_tools.cli` (`python -m varkel_tools`).
"""
from __future__ import absolute_import, division, print_function

import collections

import varkel
from varkel_tools._version import __version__  # noqa: F401  (written by the build)

__all__ = ['Encryptor', 'Decryptor', 'read_header', 'Header', 'HeaderReader',
           'MalformedMessage', 'checked_secrets', 'encrypt_header']

TABLE_SIZE = 261        # key table: a permutation of 256 bytes, five state cells
MIN_CHALLENGE = 8       # the key setup reads challenge bytes 0 to 7
MAX_HEADER = 257 + 255  # the largest header_len and data_start
HEADER_SIZE = 23        # what encrypt writes: header_len 7, data_start 16
LENGTH_MASK = 236       # length byte = (header_len - 2) ^ 236
START_MASK = 234        # start byte = data_start ^ 234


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


def read_header(message):
    """Reads the header at the front of `message` (any bytes-like object, or
    a sequence of integers) exactly as the cipher reads it, and returns it as
    a `Header`. The message may be cut after the header: the body is not
    needed. A message too short for the header it announces raises
    `MalformedMessage` (a ValueError) with a sentence saying what is
    missing."""
    head = message if isinstance(message, bytearray) else bytearray(message[:MAX_HEADER])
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
        """Takes the header bytes that `chunk` (bytes-like) holds. Returns
        None while the header is still incomplete; once it is whole, sets
        `header` and returns the rest of the chunk as a memoryview (no copy),
        empty when the chunk ended with the header."""
        view = memoryview(chunk)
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
        self.header = read_header(head)
        return view[taken:]

    def malformed(self):
        """The MalformedMessage for a message that ends here, inside its
        header."""
        return MalformedMessage(_too_short(self.head))


def checked_secrets(key, validate):
    """bytearray copies of key and challenge; ValueError, with a sentence
    saying why, for a key or challenge the cipher cannot key a table with."""
    key = bytearray(key)
    validate = bytearray(validate)
    if not key:
        raise ValueError('the key is empty; give at least one byte.')
    if len(validate) < MIN_CHALLENGE:
        raise ValueError('the challenge must be at least %d bytes long, this one has %d.'
                         % (MIN_CHALLENGE, len(validate)))
    return key, validate


def encrypt_header(key, validate, clock):
    """The 23-byte header that `encrypt` writes for this key and challenge
    with its clock at `clock` (whole seconds), as a new bytearray."""
    key = bytearray(key)
    validate = bytearray(validate)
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


class _Stream(object):
    """What both directions share: one key table, keyed once, and the
    transform bound once for every chunk. A chunk is copied once, into the
    bytearray that the transform runs over in place and that update returns,
    by extending an empty one: that takes any bytes-like object at the same
    cost and refuses the rest (bytearray(chunk) would take an integer as a
    size, and is slower for a memoryview)."""

    def __init__(self):
        self._cipher = varkel.EncTypeX()
        self._table = bytearray(TABLE_SIZE)
        self._done = False

    def _finalized(self):
        return ValueError('%s is finalized; start a new one for the next message.'
                          % type(self).__name__)


class Encryptor(_Stream):
    """Encrypts a message in pieces.

    `update(data)` returns the next bytes of the message as a bytearray (the
    first call's begin with the 23-byte header); `finalize()` returns what is
    left: the header alone when no `update` came before, otherwise nothing.
    For data of at least one byte the outputs joined are what
    `EncTypeX().encrypt(key, validate, data)` returns with its clock at
    `clock`; `clock=None` reads the module's clock (`varkel.time.time()`)
    once, here."""

    def __init__(self, key, validate, clock=None):
        _Stream.__init__(self)
        key, validate = checked_secrets(key, validate)
        if clock is None:
            clock = varkel.time.time()
        self.header = encrypt_header(key, validate, clock)
        # The header keys the table; the body it returns is empty.
        self._cipher.init(self._table, key, validate, self.header)
        self._encode = self._cipher.func6e
        self._pending_header = True

    def update(self, data):
        """Encodes `data` (bytes-like); returns a new bytearray."""
        if self._done:
            raise self._finalized()
        body = bytearray()
        body += data
        n = len(body)
        if n:
            self._encode(self._table, body, n)
        if self._pending_header:
            self._pending_header = False
            return self.header + body
        return body

    def finalize(self):
        """Ends the message; returns the header if nothing was sent yet."""
        if self._done:
            raise self._finalized()
        self._done = True
        if self._pending_header:
            self._pending_header = False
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
        _Stream.__init__(self)
        self._key, self._validate = checked_secrets(key, validate)
        self._decode = self._cipher.func6
        self._reader = HeaderReader()
        self.header = None          # a Header, once the header is whole

    def update(self, chunk):
        """Decodes the body bytes in `chunk` (bytes-like); returns a new
        bytearray."""
        if self._done:
            raise self._finalized()
        if self.header is None:
            chunk = self._reader.feed(chunk)
            if chunk is None:
                return bytearray()
            self.header = self._reader.header
            # The whole header keys the table; the body it returns is empty.
            self._cipher.init(self._table, self._key, self._validate, self._reader.head)
            self._reader = self._key = self._validate = None
        body = bytearray()
        body += chunk
        n = len(body)
        if n:
            self._decode(self._table, body, n)
        return body

    def finalize(self):
        """Ends the message; returns an empty bytearray, or raises
        `MalformedMessage` when it ended inside its header."""
        if self._done:
            raise self._finalized()
        self._done = True
        if self.header is None:
            raise self._reader.malformed()
        return bytearray()


# Many messages with one key in one call, for servers (the native part,
# varkel_tools._batch).
from varkel_tools.batch import decrypt_many, encrypt_many  # noqa: E402

__all__ += ['decrypt_many', 'encrypt_many']
