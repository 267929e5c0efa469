# Types of varkel_tools, for type checkers and editors.
from typing import Iterable, NamedTuple, Optional, SupportsIndex, Tuple, Union

from array import array
from mmap import mmap

# What the key and the challenge may be given as.
_ByteSource = Union[bytes, bytearray, memoryview, array[int], mmap, Iterable[SupportsIndex]]
# A chunk of a message or of data: anything with the buffer interface.
_Chunk = Union[bytes, bytearray, memoryview, array[int], mmap]

__version__: str

TABLE_SIZE: int
MIN_CHALLENGE: int
MAX_HEADER: int
HEADER_SIZE: int
LENGTH_MASK: int
START_MASK: int

class MalformedMessage(ValueError): ...

class Header(NamedTuple):
    header_len: int
    data_start: int
    body_offset: int
    length_byte: int
    start_byte: int
    filler: bytearray
    random: bytearray

def read_header(message: Union[_Chunk, Iterable[int]]) -> Header: ...

class HeaderReader:
    head: bytearray
    header: Optional[Header]
    def __init__(self) -> None: ...
    def feed(self, chunk: _Chunk) -> Optional[memoryview]: ...
    def malformed(self) -> MalformedMessage: ...

def checked_secrets(key: _ByteSource, validate: _ByteSource) -> Tuple[bytearray, bytearray]: ...
def encrypt_header(key: _ByteSource, validate: _ByteSource, clock: float) -> bytearray: ...

# The native part's streams and batches, which the package exports.
from varkel_tools._native import Decryptor as Decryptor, Encryptor as Encryptor

# Many messages with one key in one call (the native part, varkel_tools._native).
from varkel_tools._native import decrypt_many as decrypt_many, encrypt_many as encrypt_many
