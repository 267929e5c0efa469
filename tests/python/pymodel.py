"""Pure-Python model of the varkel module.

The class below performs the same steps as the extension module, in the same
order of reads, writes and masks, on the same interpreter objects.  The tests
use it as the oracle for differential checks, and the benchmarks use it as
the pure-Python baseline.  It is kept plain on purpose: every method body is
the step list of the method, one statement per step where possible.

Two behaviours are fixed here where the step lists alone would not end:

* func5 with a negative cnt raises ValueError instead of looping forever.
* func7 and func7e refuse an integer d outside 0..255 with ValueError before
  the first step when the table is not a bytearray (a bytearray table refuses
  such a d itself, at the store, after the earlier steps have run).

On Python 3, decrypt reads a bytes or memoryview message into a new bytearray
before its steps, as the module does: it never writes into the caller's
memory.
"""

import sys
import time

try:
    _INTEGERS = (int, long)
except NameError:  # Python 3: one integer type
    _INTEGERS = (int,)

_PY3 = sys.version_info[0] >= 3


class EncTypeX:

    def __init__(self):
        pass

    def decrypt(self, key, validate, data):
        if not key:
            return None
        if not validate:
            return None
        if not data:
            return None
        if _PY3 and type(data) in (bytes, memoryview):
            data = bytearray(data)
        encxkey = bytearray([0] * 261)
        data = self.init(encxkey, key, validate, data)
        self.func6(encxkey, data, len(data))
        return data

    def encrypt(self, key, validate, data):
        if not key:
            return None
        if not validate:
            return None
        if not data:
            return None
        key = bytearray(key)
        validate = bytearray(validate)
        tmp_len = 23
        data = bytearray([0] * tmp_len) + data
        keylen = len(key)
        vallen = len(validate)
        rnd = ~int(time.time())
        for i in range(tmp_len):
            rnd = rnd * 214013 + 2531011
            data[i] = ((rnd ^ key[i % keylen]) ^ validate[i % vallen]) & 255
        header_len = 7
        data[0] = (header_len - 2) ^ 236
        data[1] = 0
        data[2] = 0
        data[header_len - 1] = (tmp_len - header_len) ^ 234
        header = bytearray(data[:tmp_len])
        encxkey = bytearray([0] * 261)
        data = self.init(encxkey, key, validate, data)
        self.func6e(encxkey, data, len(data))
        return header + data

    def init(self, encxkey, key, validate, data):
        data_len = len(data)
        if data_len < 1:
            return None
        header_len = (data[0] ^ 236) + 2
        if data_len < header_len:
            return None
        data_start = data[header_len - 1] ^ 234
        if data_len < header_len + data_start:
            return None
        return self.enctypex_funcx(encxkey, bytearray(key), bytearray(validate),
                                   data[header_len:], data_start)[data_start:]

    def enctypex_funcx(self, encxkey, key, validate, data, datalen):
        keylen = len(key)
        for i in range(datalen):
            validate[(key[i % keylen] * i) & 7] ^= (validate[i & 7] ^ data[i])
        self.func4(encxkey, validate, 8)
        return data

    def func4(self, encxkey, id, idlen):
        if idlen < 1:
            return None
        for i in range(256):
            encxkey[i] = i
        n1 = 0
        n2 = 0
        for i in range(255, -1, -1):
            t1, n1, n2 = self.func5(encxkey, i, id, idlen, n1, n2)
            t2 = encxkey[i]
            encxkey[i] = encxkey[t1]
            encxkey[t1] = t2
        encxkey[256] = encxkey[1]
        encxkey[257] = encxkey[3]
        encxkey[258] = encxkey[5]
        encxkey[259] = encxkey[7]
        encxkey[260] = encxkey[n1 & 255]
        return None

    def func5(self, encxkey, cnt, id, idlen, n1, n2):
        if cnt == 0:
            return (0, n1, n2)
        if cnt < 0:
            raise ValueError("cnt must not be negative")
        mask = 1
        doLoop = True
        if cnt > 1:
            while doLoop:
                mask = (mask << 1) + 1
                doLoop = mask < cnt
        i = 0
        tmp = 0
        doLoop = True
        while doLoop:
            n1 = encxkey[n1 & 255] + id[n2]
            n2 = n2 + 1
            if n2 >= idlen:
                n2 = 0
                n1 = n1 + idlen
            tmp = n1 & mask
            i = i + 1
            if i > 11:
                tmp = tmp % cnt
            doLoop = tmp > cnt
        return (tmp, n1, n2)

    def func6(self, encxkey, data, data_len):
        for i in range(data_len):
            data[i] = self.func7(encxkey, data[i])
        return len(data)

    def func7(self, encxkey, d):
        _refuse_wide_byte(encxkey, d)
        b, c = _keystream(encxkey)
        encxkey[260] = d
        c ^= (b ^ d)
        encxkey[259] = c
        return c

    def func6e(self, encxkey, data, data_len):
        for i in range(data_len):
            data[i] = self.func7e(encxkey, data[i])
        return len(data)

    def func7e(self, encxkey, d):
        _refuse_wide_byte(encxkey, d)
        b, c = _keystream(encxkey)
        c ^= (b ^ d)
        encxkey[260] = c
        encxkey[259] = d
        return c


def _refuse_wide_byte(encxkey, d):
    """A table that is no bytearray would take a byte outside 0 to 255 into
    its state; such a d is refused before the first step, as the module
    refuses it."""
    if (not isinstance(encxkey, bytearray) and isinstance(d, _INTEGERS)
            and not 0 <= d <= 255):
        raise ValueError("byte must be in range(0, 256)")


def _keystream(encxkey):
    """Steps 1 to 23 of both byte transforms: advance the running indices,
    rotate four cells, advance K[258], and return the two values whose
    exclusive or is the keystream byte, as (b, c)."""
    a = encxkey[256]
    b = encxkey[257]
    c = encxkey[a]
    encxkey[256] = (a + 1) & 255
    encxkey[257] = (b + c) & 255
    a = encxkey[260]
    b = encxkey[257]
    b = encxkey[b]
    c = encxkey[a]
    encxkey[a] = b
    a = encxkey[259]
    b = encxkey[257]
    a = encxkey[a]
    encxkey[b] = a
    a = encxkey[256]
    b = encxkey[259]
    a = encxkey[a]
    encxkey[b] = a
    a = encxkey[256]
    encxkey[a] = c
    b = encxkey[258]
    a = encxkey[c]
    c = encxkey[259]
    b = (a + b) & 255
    encxkey[258] = b
    a = b
    c = encxkey[c]
    b = encxkey[257]
    b = encxkey[b]
    a = encxkey[a]
    c = (b + c) & 255
    b = encxkey[260]
    b = encxkey[b]
    c = (b + c) & 255
    b = encxkey[c]
    c = encxkey[256]
    c = encxkey[c]
    a = (a + c) & 255
    c = encxkey[b]
    b = encxkey[a]
    return b, c
