"""Round-trips a message through the installed shared library with ctypes,
as a program in another language would use it: ctypes_roundtrip.py LIBRARY.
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
print('ctypes round trip through %s (version %s): ok'
      % (sys.argv[1], lib.varkel_version().decode('ascii')))
