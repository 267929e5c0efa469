"""The batch calls of an installed varkel_tools against one EncTypeX call
per message: an odd number of items, each with a challenge of its own, so
that the native part's two-at-a-time key setups and its interleaved
transforms all run, as the install built them.

    python batch_check.py DIR   (the modules must come from under DIR)
"""
import sys

import varkel
import varkel_tools

for module in (varkel, varkel_tools):
    assert module.__file__.startswith(sys.argv[1]), module.__file__
k = varkel.EncTypeX()
challenges = [b'challenge' + bytes(bytearray([i])) for i in range(5)]
datas = [b'message %d' % i * (1 + 40 * i) for i in range(5)]
messages = [k.encrypt(b'key', c, d) for c, d in zip(challenges, datas)]
assert varkel_tools.decrypt_many(b'key', challenges, messages) == [
    k.decrypt(b'key', c, bytearray(m)) for c, m in zip(challenges, messages)]
assert varkel_tools.decrypt_many(
    b'key', challenges, varkel_tools.encrypt_many(b'key', challenges, datas)) == [
        bytearray(d) for d in datas]
print('batch calls: ok (%s)' % varkel_tools.__file__)
