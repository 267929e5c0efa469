"""varkel_tools.Encryptor, Decryptor and read_header: a message in chunks
gives what the module gives for the whole message, whatever the chunking
(every cut of the header included) and whatever kind of bytes-like object
each chunk is, counted in bytes whatever its item size or shape; a call made
while another runs is refused and changes nothing; and each way a stream can
be misused fails with a clear error."""

import array
import ctypes
import mmap
import random
import signal
import sys
import time
import unittest

import varkel
from fixtures import PY3, IntSub, installed_clock, long_int, no_unraisable
import paths  # noqa: F401  (puts the package at the repository root on sys.path)
import varkel_tools
from varkel_tools import (Decryptor, Encryptor, MalformedMessage, checked_secrets,
                          decrypt_many, encrypt_header, encrypt_many, read_header)

# The whole suite fails on an error reported without being raised.
_reported = no_unraisable()
setUpModule = _reported.__enter__


def tearDownModule():
    _reported.__exit__(None, None, None)


KEY = b'stream key \x00\xff'
CHALLENGE = b'challenge!'


def encrypt_at(clock, key, challenge, data):
    with installed_clock(varkel, clock):
        return varkel.EncTypeX().encrypt(key, challenge, data)


def random_bytes(rng, n):
    return bytearray(rng.getrandbits(8) for _ in range(n))


def random_cuts(rng, n, pieces):
    return sorted(rng.randint(0, n) for _ in range(pieces))


def split(data, cuts):
    """data cut at the given positions (sorted, repeats give empty chunks)."""
    bounds = [0] + list(cuts) + [len(data)]
    return [data[a:b] for a, b in zip(bounds, bounds[1:])]


def joined(stream, chunks):
    """The outputs of stream.update for each chunk and of stream.finalize,
    joined; each must be a bytearray."""
    out = bytearray()
    for got in [stream.update(chunk) for chunk in chunks] + [stream.finalize()]:
        assert type(got) is bytearray, type(got)
        out += got
    return out


def decrypt_chunks(chunks):
    return joined(Decryptor(KEY, CHALLENGE), chunks)


def encrypt_chunks(chunks, clock):
    return joined(Encryptor(KEY, CHALLENGE, clock), chunks)


def framed(header_len, data_start, body, filler=0x5a, rnd=0x33):
    """A message with a header encrypt never writes: any header_len (2 to
    257) and data_start (0 to 255)."""
    return (bytearray([(header_len - 2) ^ 236]) + bytearray([filler]) * (header_len - 2) +
            bytearray([data_start ^ 234]) + bytearray([rnd]) * data_start + body)


class EncryptorAgreesWithEncrypt(unittest.TestCase):

    def test_header_for_each_clock_key_and_challenge(self):
        # the generator reads key[i % keylen] and challenge[i % vallen] for
        # 23 positions: lengths around 23 show an index off by one
        cases = [(0, b'k', b'12345678'), (1700000000, b'abc', b'x' * 23),
                 (-5, bytearray(range(1, 24)), bytearray(range(40))),
                 (2 ** 40 + 7, b'\xff' * 30, b'12345678\x00'), (255, b'kk', b'a' * 22),
                 (256, b'kk', b'a' * 22)]
        for clock, key, challenge in cases:
            self.assertEqual(encrypt_header(key, challenge, clock),
                             encrypt_at(clock, key, challenge, b'x')[:23], clock)

    def test_random_chunkings_join_to_the_whole_message(self):
        rng = random.Random(11)
        for n in (1, 2, 5, 1000, 70000):
            data = random_bytes(rng, n)
            clock = rng.randint(0, 2 ** 32)
            whole = encrypt_at(clock, KEY, CHALLENGE, bytes(data))
            for pieces in (0, 1, 3, 20):
                chunks = split(data, random_cuts(rng, n, pieces))
                self.assertEqual(encrypt_chunks(chunks, clock), whole, (n, pieces))

    def test_first_output_begins_with_the_header_even_for_an_empty_chunk(self):
        e = Encryptor(KEY, CHALLENGE, 9)
        first = e.update(b'')
        self.assertEqual(first, encrypt_header(KEY, CHALLENGE, 9))
        out = first + e.update(b'body') + e.finalize()
        self.assertEqual(out, encrypt_at(9, KEY, CHALLENGE, b'body'))

    def test_no_data_at_all_gives_the_header_alone(self):
        self.assertEqual(Encryptor(KEY, CHALLENGE, 3).finalize(),
                         encrypt_header(KEY, CHALLENGE, 3))
        decoded = varkel.EncTypeX().decrypt(KEY, CHALLENGE, encrypt_header(KEY, CHALLENGE, 3))
        self.assertEqual(decoded, bytearray())

    def test_clock_in_whole_seconds_and_the_modules_clock_by_default(self):
        self.assertEqual(encrypt_chunks([b'abc'], 1700000000.9),
                         encrypt_at(1700000000, KEY, CHALLENGE, b'abc'))
        with installed_clock(varkel, 424242) as clock:
            e = Encryptor(KEY, CHALLENGE)
            self.assertEqual(clock.calls, 1)
            out = e.update(b'abc') + e.finalize()
            self.assertEqual(out, varkel.EncTypeX().encrypt(KEY, CHALLENGE, b'abc'))
            self.assertEqual(clock.calls, 2)


class DecryptorAgreesWithDecrypt(unittest.TestCase):

    MESSAGES = [
        ('encrypt writes', encrypt_at(5, KEY, CHALLENGE, b'a body of some length')),
        ('bare header', bytearray([236, 234])),
        ('no random bytes', framed(2, 0, b'xyz')),
        ('odd lengths', framed(3, 2, b'body')),
        ('largest header', framed(257, 255, b'end')),
        ('header only, largest', framed(257, 255, b'')),
    ]

    def test_every_two_cuts_of_the_header(self):
        # two cuts anywhere in or just past the header, the body in one
        # piece after them: every way the header can arrive in three chunks
        for name, message in self.MESSAGES:
            expected = varkel.EncTypeX().decrypt(KEY, CHALLENGE, message)
            h = read_header(message)
            reach = min(len(message), h.body_offset + 1)
            if reach <= 40:
                cuts = range(reach + 1)
            else:       # around each byte the reader looks at
                cuts = sorted(set(c for p in (0, h.header_len - 1, h.body_offset)
                                  for c in range(p - 2, p + 3) if 0 <= c <= reach))
            for i in cuts:
                for j in cuts[cuts.index(i):]:
                    got = decrypt_chunks(split(message, [i, j]))
                    self.assertEqual(got, expected, (name, i, j))

    def test_one_byte_at_a_time(self):
        for name, message in self.MESSAGES:
            self.assertEqual(decrypt_chunks(split(message, range(1, len(message)))),
                             varkel.EncTypeX().decrypt(KEY, CHALLENGE, message), name)

    def test_random_chunkings_of_long_messages(self):
        rng = random.Random(7)
        for n in (1, 300, 70000):
            message = encrypt_at(rng.randint(0, 2 ** 32), KEY, CHALLENGE,
                                 bytes(random_bytes(rng, n)))
            expected = varkel.EncTypeX().decrypt(KEY, CHALLENGE, message)
            for pieces in (1, 4, 50):
                chunks = split(message, random_cuts(rng, len(message), pieces))
                self.assertEqual(decrypt_chunks(chunks), expected, (n, pieces))

    def test_decrypts_what_the_encryptor_writes(self):
        data = bytearray(range(256)) * 300
        message = encrypt_chunks(split(data, [1, 100, 65536]), 77)
        self.assertEqual(decrypt_chunks(split(message, [10, 23, 24, 40000])), data)

    def test_header_is_read_as_the_cipher_reads_it(self):
        d = Decryptor(KEY, CHALLENGE)
        self.assertIsNone(d.header)
        d.update(framed(3, 2, b'')[:4])
        self.assertIsNone(d.header)
        d.update(b'\x33')
        self.assertEqual((d.header.header_len, d.header.data_start, d.header.body_offset),
                         (3, 2, 5))


class ChunkTypes(unittest.TestCase):
    """What socket.recv, file.read and recv_into give: str, bytearray,
    buffer and memoryview; the caller's chunk is never changed."""

    KINDS = [
        ('str', bytes),
        ('bytearray', bytearray),
        ('memoryview of str', lambda b: memoryview(bytes(b))),
        ('memoryview of bytearray', lambda b: memoryview(bytearray(b))),
        ('slice of a memoryview', lambda b: memoryview(b'..' + bytes(b) + b'..')[2:-2]),
    ]
    if not PY3:
        KINDS.append(('buffer', lambda b: buffer(b'..' + bytes(b), 2)))  # noqa: F821

    def test_each_kind_of_chunk(self):
        data = bytearray(range(256)) * 4
        message = encrypt_at(21, KEY, CHALLENGE, bytes(data))
        for name, kind in self.KINDS:
            chunks = [kind(c) for c in split(data, [0, 7, 500])]
            self.assertEqual(encrypt_chunks(chunks, 21), message, name)
            chunks = [kind(c) for c in split(message, [3, 23, 30, 600])]
            before = [bytes(bytearray(c)) for c in chunks]
            self.assertEqual(decrypt_chunks(chunks), data, name)
            self.assertEqual([bytes(bytearray(c)) for c in chunks], before, name)

    def test_text_and_integer_lists_are_refused(self):
        for chunk, detail in ((u'text', 'not text'), ([1, 2, 3], "not 'list'"),
                              (5, "not 'int'"), (None, 'not None')):
            for stream in (Encryptor(KEY, CHALLENGE, 0), Decryptor(KEY, CHALLENGE)):
                name = type(stream).__name__
                self.assertRaisesRegex(TypeError, r'^%s\.update\(\) takes .*%s'
                                       % (name, detail), stream.update, chunk)


def padded(data, width=4):
    """data with zero bytes after it up to a multiple of width."""
    return bytes(bytearray(data) + bytearray(-len(data) % width))


def uint_array(data):
    """An array('I') whose memory holds the bytes of data (padded)."""
    a = array.array('I')
    getattr(a, 'frombytes', getattr(a, 'fromstring', None))(padded(data, a.itemsize))
    return a


def ctypes_uints(data):
    """A ctypes array of 32-bit integers holding the bytes of data (padded):
    a buffer of 4-byte items on Python 2.7 as on 3."""
    raw = padded(data)
    return (ctypes.c_uint32 * (len(raw) // 4)).from_buffer_copy(raw)


def memory_of(obj):
    """The bytes in the memory of a buffer, as a bytearray."""
    try:
        return bytearray(memoryview(obj).tobytes())
    except TypeError:   # 2.7: an array has only the old buffer interface
        return bytearray(buffer(obj))   # noqa: F821


class WideViews(unittest.TestCase):
    """A buffer of items wider than a byte, or of more than one dimension,
    counts in bytes: its memory is the message, as bytes(view) gives it."""

    KINDS = [
        ('array of uint', uint_array),
        ('ctypes array of uint32', ctypes_uints),
        ('memoryview of ctypes uint32', lambda b: memoryview(ctypes_uints(b))),
    ]
    if PY3:
        KINDS += [
            ('memoryview of array(I)', lambda b: memoryview(uint_array(b))),
            ("cast('I')", lambda b: memoryview(padded(b)).cast('I')),
            ('two dimensions', lambda b: memoryview(padded(b)).cast('B', (len(padded(b)) // 4, 4))),
            ('two dimensions of uint', lambda b: memoryview(padded(b)).cast('I', (len(padded(b)) // 4, 1))),
        ]
    else:
        KINDS.append(('array of bytes', lambda b: array.array('B', bytearray(b))))

    def test_streams_and_header_reader_count_bytes(self):
        data = bytearray(range(256)) * 3 + bytearray(b'odd')
        message = encrypt_at(17, KEY, CHALLENGE, bytes(data))
        for name, kind in self.KINDS:
            whole = kind(message)
            raw = memory_of(whole)      # the message, then zero bytes up to whole items
            self.assertEqual(raw[:len(message)], message, name)
            self.assertEqual(decrypt_chunks([whole]),
                             varkel.EncTypeX().decrypt(KEY, CHALLENGE, raw), name)
            # the header cut after 4 and 20 bytes, each piece a buffer of its own
            pieces = [kind(p) for p in split(message, [4, 20, 44])]
            self.assertEqual(decrypt_chunks(pieces)[:len(data)], data, name)
            self.assertEqual(read_header(whole), read_header(message), name)
            plain = kind(data)
            self.assertEqual(encrypt_chunks([plain], 17),
                             encrypt_at(17, KEY, CHALLENGE, bytes(memory_of(plain))), name)



class OneBytesRule(unittest.TestCase):
    """Every function of the package gives the same object the same answer:
    a buffer of any shape, contiguous or not, is taken as the bytes of its
    items in C order (as bytearray() reads a buffer), and what is no buffer
    is refused with TypeError by all."""

    @staticmethod
    def objects(raw):
        """Buffers holding raw, as (name, object) pairs."""
        doubled = bytes(bytearray(x for c in bytearray(raw) for x in (c, 0)))
        found = [('bytes', raw), ('bytearray', bytearray(raw))]
        if PY3:
            found += [('strided view', memoryview(doubled)[::2]),
                      ('reversed view', memoryview(raw[::-1])[::-1])]
        found.append(('array of bytes', array.array('B', bytearray(raw))))
        mm = mmap.mmap(-1, len(raw))
        mm.write(raw)
        found.append(('mmap', mm))
        return found

    def calls(self):
        """Each function of the package on one bytes-like argument, as
        (name, call)."""
        message = encrypt_at(4, KEY, CHALLENGE, b'the one rule')

        def decrypted(m):
            d = Decryptor(KEY, CHALLENGE)
            return d.update(m) + d.finalize()

        def fed(m):
            r = varkel_tools.HeaderReader()
            rest = r.feed(m)
            return r.header, rest.tobytes() if rest is not None else None

        return message, [
            ('Decryptor.update', decrypted),
            ('Encryptor.update', lambda d: Encryptor(KEY, CHALLENGE, 4).update(d)),
            ('read_header', read_header),
            ('HeaderReader.feed', fed),
            ('decrypt_many', lambda m: decrypt_many(KEY, CHALLENGE, [m])),
            ('encrypt_many', lambda d: encrypt_many(KEY, CHALLENGE, [d], clock=4)),
            ('decrypt_many key', lambda k: decrypt_many(k, CHALLENGE, [message])),
            ('decrypt_many challenge', lambda v: decrypt_many(KEY, v, [message])),
        ]

    def test_every_buffer_is_taken_the_same_way_everywhere(self):
        message, calls = self.calls()
        for name, call in calls:
            expected = call(bytes(message))
            for kind, obj in self.objects(bytes(message)):
                self.assertEqual(call(obj), expected, (name, kind))

    def test_a_buffer_that_cannot_be_read_is_refused_alike(self):
        _, calls = self.calls()
        closed = mmap.mmap(-1, 10)
        closed.close()
        answers = set()
        for name, call in calls:
            try:
                call(closed)
            except (TypeError, ValueError) as e:
                answers.add((type(e), str(e)))
            else:
                self.fail(name)
        self.assertEqual(len(answers), 1, answers)     # the interpreter's own refusal

    def test_what_is_no_buffer_is_refused_everywhere(self):
        _, calls = self.calls()
        for bad in (u'text', None, 7, [1, 2, 3], object()):
            for name, call in calls:
                if isinstance(bad, list) and name in ('read_header', 'decrypt_many challenge'):
                    continue        # a message as integers; one challenge per message
                self.assertRaises(TypeError, call, bad)


class Errors(unittest.TestCase):

    def test_header_that_never_arrived_whole(self):
        message = encrypt_at(0, KEY, CHALLENGE, b'x')
        cases = [
            (b'', 'it is empty'),
            (b'\xec', 'announces a header of 2 bytes, but the message has only 1'),
            (b'\xff\x00\x00', 'announces a header of 21 bytes, but the message has only 3'),
            (message[:22], 'announces 16 random bytes after a 7-byte header, but only 15'),
        ]
        for received, detail in cases:
            d = Decryptor(KEY, CHALLENGE)
            self.assertEqual(d.update(received), bytearray())
            with self.assertRaises(MalformedMessage) as caught:
                d.finalize()
            self.assertIsInstance(caught.exception, ValueError)
            self.assertIn(detail, str(caught.exception))
            self.assertRaises(MalformedMessage, read_header, received)

    def test_parameters_by_keyword_as_by_position(self):
        message = encrypt_at(0, KEY, CHALLENGE, b'by name')
        self.assertEqual(Encryptor(key=KEY, validate=CHALLENGE, clock=0).update(data=b'by name'),
                         message)
        self.assertEqual(Decryptor(validate=CHALLENGE, key=KEY).update(chunk=message),
                         bytearray(b'by name'))
        self.assertEqual(read_header(message=message), read_header(message))
        for call in (lambda: Decryptor(KEY, CHALLENGE).update(data=message),
                     lambda: Decryptor(KEY, CHALLENGE).update(message, message),
                     lambda: Encryptor(KEY, CHALLENGE, 0).update(),
                     lambda: Encryptor(KEY, CHALLENGE, 0).finalize(1)):
            self.assertRaises(TypeError, call)

    def test_nothing_after_finalize(self):
        for stream in (Encryptor(KEY, CHALLENGE, 0), Decryptor(KEY, CHALLENGE)):
            stream.update(encrypt_at(0, KEY, CHALLENGE, b'x'))
            stream.finalize()
            self.assertRaisesRegex(ValueError, 'finalized', stream.update, b'more')
            self.assertRaisesRegex(ValueError, 'finalized', stream.finalize)

    def test_key_and_challenge_the_cipher_cannot_key_a_table_with(self):
        for make in (lambda k, v: Encryptor(k, v, 0), Decryptor):
            self.assertRaisesRegex(ValueError, 'key is empty', make, b'', CHALLENGE)
            self.assertRaisesRegex(ValueError, 'this one has 7', make, KEY, b'1234567')
            make(KEY, b'12345678')      # eight bytes are enough

    def test_none_text_and_integers_are_refused_naming_the_parameter(self):
        # bytearray() would take an integer as a size (5 zero bytes), and
        # refuse None and text with messages that name no parameter
        makers = [('Encryptor', lambda k, v: Encryptor(k, v, 0)),
                  ('Decryptor', Decryptor),
                  ('encrypt_header', lambda k, v: encrypt_header(k, v, 0)),
                  ('checked_secrets', checked_secrets)]
        bad = [(None, 'not None'), (5, "not 'int'"), (IntSub(9), "not 'IntSub'"),
               (True, "not 'bool'"), (long_int(12), 'not'), (u'text', 'encode the text first')]
        for name, make in makers:
            for value, detail in bad:
                for args, parameter in (((value, CHALLENGE), 'key'),
                                        ((KEY, value), 'validate')):
                    with self.assertRaises(TypeError) as caught:
                        make(*args)
                    message = str(caught.exception)
                    self.assertTrue(message.startswith(parameter + ' '), (name, message))
                    self.assertIn(detail, message, name)
        # what bytearray() takes as bytes still goes through
        for key in (bytearray(b'k'), [107], (107,), memoryview(b'k'), array.array('B', [107])):
            self.assertEqual(encrypt_header(key, CHALLENGE, 0), encrypt_header(b'k', CHALLENGE, 0))


class Reentry(unittest.TestCase):
    """A call on a stream made while another call on it runs, from code the
    running call reaches (a chunk's buffer export, a signal handler: see
    Interrupted), is refused with RuntimeError and changes nothing: the
    running call finishes as if it had not come, and nothing it takes is
    lost."""

    MESSAGE = encrypt_at(3, KEY, CHALLENGE, b'the body of the message')
    FIRST, SECOND = MESSAGE[:10], MESSAGE[10:]      # the header cut in two

    @staticmethod
    def streams():
        return [(Decryptor, lambda: Decryptor(KEY, CHALLENGE)),
                (Encryptor, lambda: Encryptor(KEY, CHALLENGE, 3))]

    @staticmethod
    def result(call):
        try:
            return bytes(call())
        except Exception as e:
            return (type(e).__name__, str(e))

    @unittest.skipUnless(sys.version_info >= (3, 12), 'buffer exports in Python from 3.12')
    def test_calls_from_a_chunks_own_buffer_export(self):
        class Exporter(object):
            def __init__(self, data, on_export=None, on_release=None):
                self.data = bytearray(data)
                self.on_export, self.on_release, self.seen = on_export, on_release, []

            def __buffer__(self, flags):
                if self.on_export:
                    self.seen.append(self.try_(self.on_export))
                return memoryview(self.data)

            def __release_buffer__(self, view):
                view.release()
                if self.on_release:
                    self.seen.append(self.try_(self.on_release))

            @staticmethod
            def try_(call):
                try:
                    return call()
                except RuntimeError as e:
                    return e

        for kind, make in self.streams():
            expected = joined(make(), [self.FIRST, self.SECOND])
            for hook in ('on_export', 'on_release'):
                for inner in ('update', 'finalize'):
                    stream = make()
                    call = (lambda: stream.update(self.SECOND)) if inner == 'update' \
                        else stream.finalize
                    chunk = Exporter(self.FIRST, **{hook: call})
                    out = stream.update(chunk)
                    self.assertEqual(len(chunk.seen), 1, (kind, hook, inner))
                    self.assertIsInstance(chunk.seen[0], RuntimeError, (kind, hook, inner))
                    self.assertIn('%s.%s() was called while' % (kind.__name__, inner),
                                  str(chunk.seen[0]))
                    out += stream.update(self.SECOND) + stream.finalize()
                    self.assertEqual(out, expected, (kind, hook, inner))


class Timeout(Exception):
    """What the alarm's handler raises, as a timeout would."""


@unittest.skipUnless(hasattr(signal, 'setitimer'), 'needs interval timers')
class Interrupted(unittest.TestCase):
    """A signal handler that raises inside an update (an alarm-based
    timeout, Ctrl-C) ends the call with its exception and leaves the stream
    as it was: the call made again gives what it would have given, and the
    rest of the message follows. A chunk past the slices that long calls
    pause in between for due handlers (16 MiB) lets the alarm land midway
    as well as before and after the transform."""

    SIZE = 2 * (16 << 20) + 5
    TAIL = b'the last bytes'

    def setUp(self):
        saved = signal.signal(signal.SIGALRM, signal.SIG_IGN)
        self.addCleanup(signal.signal, signal.SIGALRM, saved)
        self.addCleanup(signal.setitimer, signal.ITIMER_REAL, 0)

    @staticmethod
    def raise_inside(chunk):
        """Makes the alarm raise Timeout while an update holds chunk, a
        bytearray, which cannot be resized meanwhile. A handler that raises
        once the call has returned (the interpreter runs handlers after a
        call of a native function too) takes its result from the caller as
        it would any function's: no stream can answer for that."""
        def handler(signum, frame):
            try:
                chunk.append(0)
            except BufferError:
                raise Timeout()
            chunk.pop()
        signal.signal(signal.SIGALRM, handler)

    def cases(self):
        """(name, a new stream with what comes before the long chunk fed to
        it, the long chunk, what the long chunk, the tail and finalize give)."""
        block = random_bytes(random.Random(29), 4099)
        data = bytes((block * (self.SIZE // len(block) + 1))[:self.SIZE])
        message = encrypt_at(5, KEY, CHALLENGE, data)
        decrypted = varkel.EncTypeX().decrypt(KEY, CHALLENGE, message + self.TAIL)
        encrypted = encrypt_at(5, KEY, CHALLENGE, data + self.TAIL)

        def fed(stream, prefix):
            if prefix is not None:
                stream.update(prefix)
            return stream

        return [
            ('Decryptor, header in the chunk',
             lambda: fed(Decryptor(KEY, CHALLENGE), message[:10]), message[10:], decrypted),
            ('Decryptor, body alone',
             lambda: fed(Decryptor(KEY, CHALLENGE), message[:23]), message[23:], decrypted),
            ('Encryptor, first call',
             lambda: fed(Encryptor(KEY, CHALLENGE, 5), None), data, encrypted),
            ('Encryptor, later call',
             lambda: fed(Encryptor(KEY, CHALLENGE, 5), b''), data, encrypted[23:]),
        ]

    def test_an_update_interrupted_anywhere_can_be_made_again(self):
        for name, make, chunk, expected in self.cases():
            chunk = bytearray(chunk)
            start = time.time()
            make().update(chunk)
            duration = time.time() - start
            self.raise_inside(chunk)
            interrupted = 0
            for point in range(1, 6):
                stream = make()
                signal.setitimer(signal.ITIMER_REAL, duration * point / 6)
                try:
                    got = stream.update(chunk)
                except Timeout:
                    interrupted += 1
                    got = stream.update(chunk)
                signal.setitimer(signal.ITIMER_REAL, 0)
                got += stream.update(self.TAIL) + stream.finalize()
                self.assertTrue(got == expected, (name, point))
            self.assertTrue(interrupted, name)


    def test_a_handler_calling_the_stream_midway_is_refused(self):
        # The handler calls update on the stream it interrupted, once: while
        # the long update runs that is refused and changes nothing; after
        # it, it comes wholly after.
        refused = 0
        for name, make, chunk, expected in self.cases()[1::2]:
            start = time.time()
            make().update(chunk)
            duration = time.time() - start
            for point in range(1, 4):
                stream, seen = make(), []

                def handler(signum, frame):
                    try:
                        seen.append(bytes(stream.update(self.TAIL)))
                    except RuntimeError as e:
                        seen.append(e)
                signal.signal(signal.SIGALRM, handler)
                signal.setitimer(signal.ITIMER_REAL, duration * point / 4)
                got = stream.update(chunk)
                signal.setitimer(signal.ITIMER_REAL, 0)
                if seen and isinstance(seen[0], RuntimeError):
                    refused += 1
                    self.assertIn('Decryptor.update() was called while another call'
                                  .replace('Decryptor', type(stream).__name__), str(seen[0]))
                    got += stream.update(self.TAIL)
                elif seen:
                    got += seen[0]
                else:
                    got += stream.update(self.TAIL)
                self.assertTrue(got + stream.finalize() == expected, (name, point))
        self.assertTrue(refused)

class SharedBetweenThreads(unittest.TestCase):
    """Threads calling one stream at once, as they may with the lock
    released over long chunks or without the GIL: each call is made wholly
    or refused with RuntimeError, never interleaved with another."""

    def test_calls_from_many_threads(self):
        import threading
        chunk = b'x' * 70000       # long enough to release the lock
        stream = Encryptor(KEY, CHALLENGE, 3)
        outputs, refusals, failures = [], [], []

        def hammer():
            for _ in range(30):
                try:
                    outputs.append(stream.update(chunk))
                except RuntimeError as e:
                    refusals.append(str(e))
                except Exception as e:  # noqa: B902
                    failures.append(e)

        threads = [threading.Thread(target=hammer) for _ in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        for text in refusals:
            self.assertIn('Encryptor.update() was called while another call', text)
        # Every accepted call gave its chunk and the header once: the output
        # of n calls, whatever their order, has the length of n chunks; and
        # the stream goes on from there.
        sizes = sorted(len(o) for o in outputs)
        self.assertEqual(sizes, sorted([len(chunk) + 23] + [len(chunk)] * (len(outputs) - 1)))
        self.assertEqual(len(outputs) + len(refusals), 180)
        self.assertEqual(stream.finalize(), bytearray())


class Lifetime(unittest.TestCase):

    def test_a_stream_goes_with_its_last_reference(self):
        # no cycle through the stream itself: its key table and its copies
        # of key and challenge are freed at once, not at a later collection
        import gc
        import weakref
        gc.disable()
        self.addCleanup(gc.enable)
        message = encrypt_at(0, KEY, CHALLENGE, b'x')
        for make, chunks in ((lambda: Decryptor(KEY, CHALLENGE), []),
                             (lambda: Decryptor(KEY, CHALLENGE), [message[:5]]),
                             (lambda: Decryptor(KEY, CHALLENGE), [message]),
                             (lambda: Encryptor(KEY, CHALLENGE, 0), []),
                             (lambda: Encryptor(KEY, CHALLENGE, 0), [b'data'])):
            stream = make()
            for chunk in chunks:
                stream.update(chunk)
            gone = weakref.ref(stream)
            del stream
            self.assertIsNone(gone(), chunks)


class TheCipherItself(unittest.TestCase):
    """The streams and the batches run the cipher as the core has it: a step
    replaced on EncTypeX, which one decrypt or encrypt call would then run,
    changes nothing they give."""

    STEPS = ['init', 'enctypex_funcx', 'func4', 'func5', 'func6', 'func7', 'func6e', 'func7e']

    def test_a_step_replaced_on_the_class_is_not_theirs(self):
        data = b'the cipher itself' * 20
        message = encrypt_at(7, KEY, CHALLENGE, data)

        def results():
            enc, dec = Encryptor(KEY, CHALLENGE, clock=7), Decryptor(KEY, CHALLENGE)
            return (enc.update(data) + enc.finalize(), dec.update(message) + dec.finalize(),
                    encrypt_many(KEY, CHALLENGE, [data], clock=7),
                    decrypt_many(KEY, CHALLENGE, [message]))

        own = results()
        self.assertEqual(own[:2], (message, bytearray(data)))
        for step in self.STEPS:
            saved = varkel.EncTypeX.__dict__[step]
            setattr(varkel.EncTypeX, step, lambda self, *args: 0)
            try:
                self.assertEqual(results(), own, step)
            finally:
                setattr(varkel.EncTypeX, step, saved)


class ReadHeader(unittest.TestCase):

    def test_fields_of_headers_of_every_shape(self):
        cases = [
            # message, header_len, data_start, filler, random
            (framed(2, 0, b'body'), 2, 0, b'', b''),
            (framed(3, 2, b'', filler=1, rnd=2), 3, 2, b'\x01', b'\x02\x02'),
            (framed(257, 255, b'b'), 257, 255, b'\x5a' * 255, b'\x33' * 255),
        ]
        for message, header_len, data_start, filler, rnd in cases:
            for kind in (bytearray, bytes, list):
                h = read_header(kind(message))
                self.assertEqual((h.header_len, h.data_start, h.body_offset, h.filler, h.random),
                                 (header_len, data_start, header_len + data_start,
                                  bytearray(filler), bytearray(rnd)))
                self.assertEqual((h.length_byte, h.start_byte),
                                 (message[0], message[header_len - 1]))

    def test_what_is_no_message_is_refused(self):
        for message, detail in ((None, 'not None'), (5, "not 'int'"), (u'text', 'not text')):
            self.assertRaisesRegex(TypeError, r'^read_header\(\) takes .*%s' % detail,
                                   read_header, message)


if __name__ == '__main__':
    unittest.main()
