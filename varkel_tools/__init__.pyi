# Types of varkel_tools, for type checkers and editors: what the package
# takes from its native part is typed there (_native.pyi).
from typing import NamedTuple, Optional, Tuple

from varkel_tools._native import _ByteSource, _Chunk

__version__: str

# The layout's constants, from the core.
from varkel_tools._native import (
    TABLE_SIZE as TABLE_SIZE, MIN_CHALLENGE as MIN_CHALLENGE, MAX_HEADER as MAX_HEADER,
    HEADER_SIZE as HEADER_SIZE, LENGTH_MASK as LENGTH_MASK, START_MASK as START_MASK)

class MalformedMessage(ValueError): ...

class Header(NamedTuple):
    header_len: int
    data_start: int
    body_offset: int
    length_byte: int
    start_byte: int
    filler: bytearray
    random: bytearray

class HeaderReader:
    head: bytearray
    header: Optional[Header]
    def __init__(self) -> None: ...
    def feed(self, chunk: _Chunk) -> Optional[memoryview]: ...
    def malformed(self) -> MalformedMessage: ...

def checked_secrets(key: _ByteSource, validate: _ByteSource) -> Tuple[bytearray, bytearray]: ...

# The native part's streams and header functions, which the package exports.
from varkel_tools._native import Decryptor as Decryptor, Encryptor as Encryptor
from varkel_tools._native import read_header as read_header, encrypt_header as encrypt_header

# Many messages with one key in one call (the native part, varkel_tools._native).
from varkel_tools._native import decrypt_many as decrypt_many, encrypt_many as encrypt_many
