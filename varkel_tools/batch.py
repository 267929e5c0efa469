"""Many messages with one key in one call, for servers: `decrypt_many` and
`encrypt_many`, from the package's native part `varkel_tools._batch`.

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

import os
import sys

import varkel_tools

try:
    from varkel_tools._batch import decrypt_many, encrypt_many
except ImportError:
    # Installed, the native part sits in this package's directory. In a
    # build tree it is built for each interpreter into <dir>/varkel_tools/,
    # beside that interpreter's varkel module in <dir>, while the package
    # comes from the source tree: such directories on the path join the
    # package's, after its own.
    for _entry in sys.path:
        _part = os.path.join(_entry or os.curdir, 'varkel_tools')
        if _part not in varkel_tools.__path__ and os.path.isdir(_part):
            varkel_tools.__path__.append(_part)
    from varkel_tools._batch import decrypt_many, encrypt_many  # noqa: F401

__all__ = ['decrypt_many', 'encrypt_many']
