# Types of varkel_tools, for type checkers and editors.
from typing import Iterable, NamedTuple, Optional, SupportsIndex, Tuple, Union

from array import array

# What the key and the challenge may be given as.
_ByteSource = Union[bytes, bytearray, memoryview, array[int], Iterable[SupportsIndex]]
# A chunk of a message or of data: anything with the buffer interface.
_Chunk = Union[bytes, bytearray, memoryview, array[int]]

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

class Encryptor:
    header: bytearray
    def __init__(self, key: _ByteSource, validate: _ByteSource, clock: Optional[float] = ...) -> None: ...
    def update(self, data: _Chunk) -> bytearray: ...
    def finalize(self) -> bytearray: ...

class Decryptor:
    header: Optional[Header]
    def __init__(self, key: _ByteSource, validate: _ByteSource) -> None: ...
    def update(self, chunk: _Chunk) -> bytearray: ...
    def finalize(self) -> bytearray: ...

# Many messages with one key in one call (the native part, varkel_tools._batch).
from typing import List as _List

def decrypt_many(key: _Chunk, validates: Union[_Chunk, Iterable[_Chunk]],
                 messages: Iterable[_Chunk]) -> _List[Optional[bytearray]]: ...
def encrypt_many(key: _Chunk, validates: Union[_Chunk, Iterable[_Chunk]],
                 datas: Iterable[_Chunk],
                 clock: Optional[float] = ...) -> _List[Optional[bytearray]]: ...
