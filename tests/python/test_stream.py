"""varkel_tools.Encryptor, Decryptor and read_header: a message in chunks
gives what the module gives for the whole message, whatever the chunking
(every cut of the header included) and whatever kind of bytes-like object
each chunk is; and each way a stream can be misused fails with ValueError."""

import random
import unittest

import varkel
from fixtures import PY3, installed_clock
import paths  # noqa: F401  (puts the package at the repository root on sys.path)
from varkel_tools import (Decryptor, Encryptor, MalformedMessage,
                          encrypt_header, read_header)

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
        for chunk in (u'text', [1, 2, 3], 5):
            self.assertRaises(TypeError, Encryptor(KEY, CHALLENGE, 0).update, chunk)
            self.assertRaises(TypeError, Decryptor(KEY, CHALLENGE).update, chunk)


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
            self.assertRaises(TypeError, make, u'key', CHALLENGE)
            make(KEY, b'12345678')      # eight bytes are enough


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


if __name__ == '__main__':
    unittest.main()
