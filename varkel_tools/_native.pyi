# Types of varkel_tools._native, the package's native part (streams, the
# header reader, batches); the package exports them (see __init__.pyi).
from typing import Iterable, List, Optional, SupportsIndex, Tuple, Union

from array import array
from mmap import mmap

from varkel_tools import Header

# What the key and the challenge may be given as.
_ByteSource = Union[bytes, bytearray, memoryview, array[int], mmap, Iterable[SupportsIndex]]
# A chunk of a message or of data: anything with the buffer interface.
_Chunk = Union[bytes, bytearray, memoryview, array[int], mmap]

TABLE_SIZE: int
MIN_CHALLENGE: int
MAX_HEADER: int
HEADER_SIZE: int
LENGTH_MASK: int
START_MASK: int

class Encryptor:
    header: bytearray
    def __init__(self, key: _ByteSource, validate: _ByteSource,
                 clock: Optional[float] = ...) -> None: ...
    def update(self, data: _Chunk) -> bytearray: ...
    def finalize(self) -> bytearray: ...

class Decryptor:
    header: Optional[Header]
    def __init__(self, key: _ByteSource, validate: _ByteSource) -> None: ...
    def update(self, chunk: _Chunk) -> bytearray: ...
    def finalize(self) -> bytearray: ...

def read_header(message: Union[_Chunk, Iterable[int]]) -> Header: ...
def header_needs(head: _Chunk, /) -> int: ...
def bytes_of(data: _Chunk, what: str, /) -> bytes: ...
def is_integer(value: object, /) -> bool: ...
def encrypt_header(key: _ByteSource, validate: _ByteSource, clock: float) -> bytearray: ...
def decrypt_many(key: _Chunk, validates: Union[_Chunk, Iterable[_Chunk]],
                 messages: Iterable[_Chunk]) -> List[Optional[bytearray]]: ...
def encrypt_many(key: _Chunk, validates: Union[_Chunk, Iterable[_Chunk]],
                 datas: Iterable[_Chunk],
                 clock: Optional[float] = ...) -> List[Optional[bytearray]]: ...
