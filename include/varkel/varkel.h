// varkel: the enctypex cipher on raw bytes, for C++ programs.
//
// This one header gives the whole core, the same code the Python module runs:
//
//   varkel::framing  whole messages and their header
//     encrypt_message(key, keylen, validate, vallen, clock, data, len, out, out_cap)
//         writes kHeaderSize (23) + len bytes: a header generated from
//         `clock`, then the encoded data.
//     decrypt_message(key, keylen, validate, vallen, msg, len, out, out_cap, &body_len)
//         decodes the body of msg into out.
//     read_header, mix_challenge, setup_key, make_header: the steps beneath.
//     decrypt_many / encrypt_many (batch.h): many messages with one key,
//         every item checked before any is written.
//   varkel::cipher   the key table (kTableSize = 261 bytes) and its transforms
//     schedule(table, id, idlen)   key schedule: fills the whole table
//     draw_index(...)              one index draw of the schedule
//     encode_byte / decode_byte    one byte each way, advancing the table
//     encode / decode              a buffer each way (in place allowed)
//   varkel::Encryptor, varkel::Decryptor (<varkel/stream.h>)
//     a message in pieces of any size, in constant memory.
//   varkel::Status   what the checked functions return: kOk or the failed
//     check (kEmptyKey, kShortChallenge, kShortMessage, kShortOutput, ...);
//     status_text(s) describes it.
//
// C programs and other languages include <varkel/varkel_c.h> instead.
//
// The message layout (length byte, filler, start byte, random bytes, body)
// is in docs/internals.md under "Message layout".
//
// Messages need a key of at least one byte and a challenge of at least eight
// (only the first eight take part in the key setup); the functions check
// this, the room in their output and the length of a message, and a refused
// call writes nothing but the room it needs (decrypt_message's body_len). Every pointer given with
// a length must address at least that many bytes. Nothing here allocates, throws, keeps global
// state or is constant time; a key table serves one message at a time.
//
// Link the CMake target varkel::core (add_subdirectory, FetchContent, or
// find_package(varkel CONFIG) after an install), which carries the include
// directories, or use pkg-config --cflags --libs varkel.
#ifndef VARKEL_VARKEL_H
#define VARKEL_VARKEL_H

#include <varkel/batch.h>
#include <varkel/cipher.h>
#include <varkel/framing.h>
#include <varkel/status.h>
#include <varkel/stream.h>
#include <varkel/version.h>

#endif
