"""Many messages with one key in one call, for servers: `decrypt_many` and
`encrypt_many`, from the package's native part `varkel_tools._native`.

    decrypt_many(key, validates, messages) -> list
    encrypt_many(key, validates, datas, clock=None) -> list

Item for item the list holds what one `varkel.EncTypeX().decrypt` or
`encrypt` call on a bytearray of the item returns: a bytearray, or None for
an empty item. `validates` is one challenge for all or a sequence of one per
item. encrypt_many reads its clock once per call (`varkel.time.time()`,
unless `clock` is given). An item one call would refuse makes the whole call
raise that call's exception, its text naming the item's index.
"""
from __future__ import absolute_import

from varkel_tools import decrypt_many, encrypt_many  # noqa: F401

__all__ = ['decrypt_many', 'encrypt_many']
