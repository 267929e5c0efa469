"""Encrypts a message, shows its header, and decrypts it again."""
from __future__ import print_function

import binascii

import varkel

key = bytearray(b'an example key')
challenge = bytearray(b'8bytes!!')      # at least eight bytes
plain = bytearray(b'Hello from varkel: a round trip through the cipher.')

cipher = varkel.EncTypeX()
message = cipher.encrypt(key, challenge, plain)

header_len = (message[0] ^ 236) + 2
data_start = message[header_len - 1] ^ 234
print('message:      %d bytes' % len(message))
print('length byte:  %d (header length %d)' % (message[0], header_len))
print('start byte:   %d (%d random bytes)' % (message[header_len - 1], data_start))
print('random bytes: %s' % binascii.hexlify(message[header_len:header_len + data_start]).decode())
print('body:         %s' % binascii.hexlify(message[header_len + data_start:]).decode())

restored = cipher.decrypt(key, challenge, message)
print('decrypted:    %s' % restored.decode('ascii'))
assert restored == plain
