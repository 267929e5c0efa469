"""Round-trips a message through the installed shared library with ctypes,
as a program in another language would use it, whole and in pieces through
the streams: ctypes_roundtrip.py LIBRARY.
Runs on Python 2.7 and 3; exits non-zero with a sentence on the first fault."""
from __future__ import print_function

import ctypes
import sys

lib = ctypes.CDLL(sys.argv[1])
u8p = ctypes.POINTER(ctypes.c_uint8)
size_t = ctypes.c_size_t


class Header(ctypes.Structure):
    _fields_ = [('header_len', size_t), ('data_start', size_t), ('body_offset', size_t)]


lib.varkel_encrypt.argtypes = [u8p, size_t, u8p, size_t, ctypes.c_uint32, u8p, size_t, u8p,
                               size_t]
lib.varkel_decrypt.argtypes = [u8p, size_t, u8p, size_t, u8p, size_t, u8p, size_t,
                               ctypes.POINTER(size_t)]
lib.varkel_read_header.argtypes = [u8p, size_t, ctypes.POINTER(Header)]
lib.varkel_status_text.argtypes = [ctypes.c_int]
lib.varkel_status_text.restype = ctypes.c_char_p
lib.varkel_version.restype = ctypes.c_char_p
for f in (lib.varkel_encrypt, lib.varkel_decrypt, lib.varkel_read_header):
    f.restype = ctypes.c_int

OK, SHORT_CHALLENGE, SHORT_MESSAGE, SHORT_OUTPUT, NULL_POINTER = 0, 2, 3, 4, -1
FINALIZED, STOPPED = 7, 8


def buf(data):
    return (ctypes.c_uint8 * len(data)).from_buffer_copy(bytes(data)) if data else None


def expect(what, got, want):
    if got != want:
        sys.exit('%s: %r, expected %r' % (what, got, want))


key, challenge = buf(b'k'), buf(bytearray(range(8)))
plain = b'hello'
# The message the module and the command write for these, at clock 0.
known = bytearray.fromhex('e900001b05ebfa4b25b351731d031123bd2b69ab153ba90f06dd85ca')

out = (ctypes.c_uint8 * (23 + len(plain)))()
expect('encrypt', lib.varkel_encrypt(key, 1, challenge, 8, 0, buf(plain), len(plain), out,
                                     len(out)), OK)
expect('the message', bytearray(out), known)

header = Header()
expect('read_header', lib.varkel_read_header(out, len(out), ctypes.byref(header)), OK)
expect('header fields', (header.header_len, header.data_start, header.body_offset), (7, 16, 23))

body_len = size_t(0)
expect('decrypt without room', lib.varkel_decrypt(key, 1, challenge, 8, out, len(out), None, 0,
                                                  ctypes.byref(body_len)), SHORT_OUTPUT)
expect('body length', body_len.value, len(plain))
restored = (ctypes.c_uint8 * body_len.value)()
expect('decrypt', lib.varkel_decrypt(key, 1, challenge, 8, out, len(out), restored,
                                     len(restored), ctypes.byref(body_len)), OK)
expect('decrypted', bytes(bytearray(restored)), plain)

expect('short challenge', lib.varkel_encrypt(key, 1, challenge, 7, 0, buf(plain), 5, out,
                                             len(out)), SHORT_CHALLENGE)
expect('cut message', lib.varkel_decrypt(key, 1, challenge, 8, out, 22, restored, 5, None),
       SHORT_MESSAGE)
expect('None for bytes', lib.varkel_decrypt(None, 1, challenge, 8, out, len(out), restored, 5,
                                            None), NULL_POINTER)
expect('status text', lib.varkel_status_text(SHORT_CHALLENGE), b'the challenge is too short')

# The streams, their states as opaque blocks of the sizes the header gives.
Encryptor, Decryptor = ctypes.c_uint64 * 48, ctypes.c_uint64 * 160
CHECK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)


class Checkpoint(ctypes.Structure):
    _fields_ = [('check', CHECK), ('context', ctypes.c_void_p), ('slice', size_t)]


lib.varkel_encryptor_init.argtypes = [ctypes.POINTER(Encryptor), u8p, size_t, u8p, size_t,
                                      ctypes.c_uint32]
lib.varkel_encryptor_update.argtypes = [ctypes.POINTER(Encryptor), u8p, size_t, u8p, size_t,
                                        ctypes.POINTER(size_t), ctypes.POINTER(Checkpoint)]
lib.varkel_encryptor_final.argtypes = [ctypes.POINTER(Encryptor), u8p, size_t,
                                       ctypes.POINTER(size_t)]
lib.varkel_decryptor_init.argtypes = [ctypes.POINTER(Decryptor), u8p, size_t, u8p, size_t]
lib.varkel_decryptor_update.argtypes = [ctypes.POINTER(Decryptor), u8p, size_t, u8p, size_t,
                                        ctypes.POINTER(size_t), ctypes.POINTER(Checkpoint)]
lib.varkel_decryptor_header.argtypes = [ctypes.POINTER(Decryptor), ctypes.POINTER(Header)]
lib.varkel_decryptor_final.argtypes = [ctypes.POINTER(Decryptor)]

e, n = Encryptor(), size_t(0)
expect('encryptor init', lib.varkel_encryptor_init(e, key, 1, challenge, 8, 0), OK)
pieces = bytearray()
for piece in (b'he', b'', b'llo'):
    room = (ctypes.c_uint8 * (23 + len(piece)))()
    expect('encryptor update', lib.varkel_encryptor_update(e, buf(piece), len(piece), room,
                                                           len(room), ctypes.byref(n), None), OK)
    pieces += bytearray(room)[:n.value]
expect('encryptor final', lib.varkel_encryptor_final(e, None, 0, ctypes.byref(n)), OK)
expect('the message in pieces', pieces, known)
expect('encryptor after final', lib.varkel_encryptor_final(e, None, 0, None), FINALIZED)

# The decryptor: the header byte by byte, then the body in one update that a
# checkpoint of Python's stops once, given again.
stops = []


def stop_once(context):
    stops.append(context)
    return len(stops) > 1


check = CHECK(stop_once)
d = Decryptor()
expect('decryptor init', lib.varkel_decryptor_init(d, key, 1, challenge, 8), OK)
message = bytes(known)
for i in range(23):
    expect('decryptor update', lib.varkel_decryptor_update(d, buf(message[i:i + 1]), 1, None, 0,
                                                           ctypes.byref(n), None), OK)
body, room = buf(message[23:]), (ctypes.c_uint8 * 5)()
pause = Checkpoint(check, None, 2)
expect('stopped', lib.varkel_decryptor_update(d, body, 5, room, 5, ctypes.byref(n),
                                              ctypes.byref(pause)), STOPPED)
expect('given again', lib.varkel_decryptor_update(d, body, 5, room, 5, ctypes.byref(n),
                                                  ctypes.byref(pause)), OK)
plain_again = bytearray(room)[:n.value]
expect('the body in pieces', bytes(plain_again), plain)
expect('the checks', len(stops), 3)
expect('decryptor header', lib.varkel_decryptor_header(d, ctypes.byref(header)), OK)
expect('decryptor header fields', (header.header_len, header.data_start), (7, 16))
expect('decryptor final', lib.varkel_decryptor_final(d), OK)
print('ctypes round trip through %s (version %s): ok'
      % (sys.argv[1], lib.varkel_version().decode('ascii')))
