/* varkel: the enctypex cipher on raw bytes, for C programs and for other
 * languages' foreign-function interfaces (ctypes, cffi, Rust, Go, Node).
 *
 * The same core as the C++ interface of <varkel/varkel.h>, with the same
 * checks: whole messages each way, and each way in pieces (the streams,
 * init, update and final over a state of the caller's), header reading, key
 * setup, the key schedule and the two buffer transforms. Every function
 * returns a status, VARKEL_OK (0) or the code of the one check that failed,
 * and a refused call writes nothing (but the room the body needs, from
 * varkel_decrypt) and leaves a stream as it was. Every pointer given with a
 * length must address at least that many bytes; a null pointer is refused
 * with VARKEL_NULL_POINTER where bytes are to be read or written, and
 * accepted with a length of 0. Nothing allocates, keeps global state or is
 * constant time; the functions may run on any number of threads at once,
 * each with its own key table or stream.
 *
 * Overlapping buffers: each function reads all it needs but its main input
 * before it writes, and moves that input into place first where it overlaps
 * the output otherwise than exactly, so the bytes in and the bytes out (key,
 * challenge, message, data, header, output) may overlap in any way. What a
 * function changes in place, a key table or a stream's state, must not
 * overlap the bytes in or out: VARKEL_OVERLAP.
 *
 * Link with -lvarkel (pkg-config --cflags --libs varkel), or the CMake
 * target varkel::core. C99 and later, and C++. */
#ifndef VARKEL_VARKEL_C_H
#define VARKEL_VARKEL_C_H

#include <stddef.h>
#include <stdint.h>

#include <varkel/export.h>
#include <varkel/version.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the functions return: VARKEL_OK, or the check that failed, with the
 * number of its varkel::Status in the C++ interface, or one of C's own
 * below 0. 5, 6 and 9 are C++ codes (the index draw's and the batches') that
 * no C function returns; varkel_status_text still names them. */
enum {
  VARKEL_OVERLAP = -2,        /* a key table or stream state overlapping the bytes in or out */
  VARKEL_NULL_POINTER = -1,   /* a null pointer for bytes to read or write */
  VARKEL_OK = 0,              /* done */
  VARKEL_EMPTY_KEY = 1,       /* a key of zero bytes where a key byte is to be read */
  VARKEL_SHORT_CHALLENGE = 2, /* fewer challenge bytes than needed (8 for a message) */
  VARKEL_SHORT_MESSAGE = 3,   /* a message shorter than the header it announces */
  VARKEL_SHORT_OUTPUT = 4,    /* an output buffer with less room than the result needs */
  VARKEL_FINALIZED = 7,       /* a stream used again after its final call */
  VARKEL_STOPPED = 8,         /* a stream update stopped by its caller's check */
};

#define VARKEL_TABLE_SIZE 261      /* bytes of a key table */
#define VARKEL_HEADER_SIZE 23      /* header bytes varkel_encrypt writes */
#define VARKEL_CHALLENGE_CELLS 8   /* challenge bytes that take part in the key setup */
#define VARKEL_MAX_HEADER_SIZE 512 /* the largest header a message can announce */

/* A short English description of a status code; never null. */
VARKEL_API const char* varkel_status_text(int status);

/* The version of the library linked at run time, as "0.1.0"; compare it with
 * VARKEL_VERSION_STRING, the version of the headers. */
VARKEL_API const char* varkel_version(void);

/* The header at the front of a message, as docs/internals.md lays it out under
 * "Message layout"; the body starts at body_offset = header_len +
 * data_start. */
typedef struct varkel_header {
  size_t header_len; /* 2 .. 257 */
  size_t data_start; /* 0 .. 255 */
  size_t body_offset;
} varkel_header;

/* Reads the header of msg[0..len) into *out: VARKEL_SHORT_MESSAGE when the
 * message is empty, shorter than header_len, or shorter than header_len +
 * data_start. Reads only bytes 0 and header_len - 1. */
VARKEL_API int varkel_read_header(const uint8_t* msg, size_t len, varkel_header* out);

/* Decodes the body of msg[0..len) into out[0..out_cap). Checks, in this
 * order: VARKEL_EMPTY_KEY (keylen 0), VARKEL_SHORT_CHALLENGE (vallen under
 * 8), VARKEL_SHORT_MESSAGE, then VARKEL_SHORT_OUTPUT when the body is longer
 * than out_cap. On VARKEL_OK and on VARKEL_SHORT_OUTPUT *body_len (if not
 * null) receives the length of the body, so that a call with out NULL and
 * out_cap 0 asks how much room to give. out may overlap msg in any way; the
 * body's own place in msg decodes it in place. */
VARKEL_API int varkel_decrypt(const uint8_t* key, size_t keylen, const uint8_t* validate,
                              size_t vallen, const uint8_t* msg, size_t len, uint8_t* out,
                              size_t out_cap, size_t* body_len);

/* Writes VARKEL_HEADER_SIZE + len bytes to out[0..out_cap): the header made
 * from clock (whole seconds: pass time(NULL) for fresh random bytes, a fixed
 * value for the same message every time), then the encoded data. Checks as
 * varkel_decrypt, then VARKEL_SHORT_OUTPUT. data may overlap out in any way;
 * at out + VARKEL_HEADER_SIZE it is encoded in place. */
VARKEL_API int varkel_encrypt(const uint8_t* key, size_t keylen, const uint8_t* validate,
                              size_t vallen, uint32_t clock, const uint8_t* data, size_t len,
                              uint8_t* out, size_t out_cap);

/* The header varkel_encrypt writes, into header[0..VARKEL_HEADER_SIZE):
 * VARKEL_EMPTY_KEY when keylen is 0, VARKEL_SHORT_CHALLENGE when vallen is
 * 0. */
VARKEL_API int varkel_make_header(uint8_t* header, uint32_t clock, const uint8_t* key,
                                  size_t keylen, const uint8_t* validate, size_t vallen);

/* Key setup: mixes the key and the rndlen random bytes of a header into a
 * copy of the first 8 challenge bytes and runs the key schedule with it,
 * filling the whole table (VARKEL_TABLE_SIZE bytes). VARKEL_EMPTY_KEY when
 * keylen is 0 and rndlen is not, then VARKEL_SHORT_CHALLENGE when vallen is
 * under 8. The table is then ready for varkel_decode or varkel_encode of the
 * body. It is written only after key, challenge and random bytes are read,
 * and may overlap them. */
VARKEL_API int varkel_setup_key(uint8_t* table, const uint8_t* key, size_t keylen,
                                const uint8_t* validate, size_t vallen, const uint8_t* rnd,
                                size_t rndlen);

/* Key schedule: fills the whole table from id[0..idlen); idlen 0 leaves it
 * untouched. VARKEL_OVERLAP when id overlaps the table. */
VARKEL_API int varkel_schedule(uint8_t* table, const uint8_t* id, size_t idlen);

/* A buffer each way, byte after byte, advancing the table: out[i] is in[i]
 * decoded (encoded). A table serves one message: call these for the pieces
 * of a body in order to decode (encode) it in pieces. in and out may overlap
 * in any way (in == out: in place); VARKEL_OVERLAP when either overlaps the
 * table. */
VARKEL_API int varkel_decode(uint8_t* table, const uint8_t* in, uint8_t* out, size_t len);
VARKEL_API int varkel_encode(uint8_t* table, const uint8_t* in, uint8_t* out, size_t len);

/* ---- Streams: a message in pieces ----------------------------------------
 *
 * An encryptor takes the data in chunks and gives the message as it goes;
 * a decryptor takes the message in chunks, its header split anywhere, and
 * gives the body as it goes. Joined, what they write is what varkel_encrypt
 * and varkel_decrypt write for the whole message. Memory is constant in the
 * length of the message.
 *
 * The state is the caller's, on the stack or in a structure of its own, and
 * serves one message: init, update as often as there are chunks, final. Its
 * size is fixed here; what it holds is not part of the interface (it holds
 * the key table and, until the header is whole, what the key setup needs of
 * key and challenge). final wipes those, and so does a decryptor once the
 * header is whole; do not copy a state, since a copy is not wiped.
 *
 * A state whose init failed, or that final has ended, refuses every later
 * call: with the init's code (VARKEL_EMPTY_KEY, VARKEL_SHORT_CHALLENGE),
 * VARKEL_FINALIZED after final or after an init refused with
 * VARKEL_NULL_POINTER or VARKEL_OVERLAP. Any other refused call, among them
 * VARKEL_SHORT_OUTPUT, writes nothing and leaves the stream as it was. A
 * state used before its init is undefined. */
typedef struct varkel_encryptor {
  uint64_t opaque[48]; /* 384 bytes */
} varkel_encryptor;
typedef struct varkel_decryptor {
  uint64_t opaque[160]; /* 1280 bytes */
} varkel_decryptor;

/* A pause between slices of a long update: check(context) runs after each
 * slice bytes of the chunk but the last, and returns nonzero to go on, 0 to
 * stop. An update that stops returns VARKEL_STOPPED and leaves the stream as
 * it was before the call, so that the chunk can be given again; out then
 * holds bytes of no use (and so does the chunk, where out overlaps it). */
typedef struct varkel_checkpoint {
  int (*check)(void* context);
  void* context;
  size_t slice; /* bytes between two checks; 0 never checks */
} varkel_checkpoint;

/* Makes the header from clock as varkel_encrypt does and keys the stream:
 * VARKEL_EMPTY_KEY, VARKEL_SHORT_CHALLENGE as varkel_encrypt checks them;
 * VARKEL_OVERLAP when key or challenge lies in the state. Key and challenge
 * need not outlive the call. */
VARKEL_API int varkel_encryptor_init(varkel_encryptor* state, const uint8_t* key, size_t keylen,
                                     const uint8_t* validate, size_t vallen, uint32_t clock);

/* Encodes data[0..len) into out, after the header on the first call (len may
 * be 0), and sets *written (if not null) to the count: len, and
 * VARKEL_HEADER_SIZE more on the first call. VARKEL_SHORT_OUTPUT when out_cap
 * is under that count (len + VARKEL_HEADER_SIZE always suffices). data and
 * out may overlap in any way. checkpoint may be null (one pass). */
VARKEL_API int varkel_encryptor_update(varkel_encryptor* state, const uint8_t* data, size_t len,
                                       uint8_t* out, size_t out_cap, size_t* written,
                                       const varkel_checkpoint* checkpoint);

/* Ends the message and wipes the state: writes the header if no update came
 * before (the whole message of empty data), otherwise nothing; *written (if
 * not null) receives VARKEL_HEADER_SIZE or 0. VARKEL_SHORT_OUTPUT when out_cap
 * is under what it writes, the stream then not ended: room for
 * VARKEL_HEADER_SIZE bytes always ends it. */
VARKEL_API int varkel_encryptor_final(varkel_encryptor* state, uint8_t* out, size_t out_cap,
                                      size_t* written);

/* Keeps what the key setup needs of key and challenge until the header is
 * whole: VARKEL_EMPTY_KEY, VARKEL_SHORT_CHALLENGE as varkel_decrypt checks
 * them; VARKEL_OVERLAP when key or challenge lies in the state. */
VARKEL_API int varkel_decryptor_init(varkel_decryptor* state, const uint8_t* key, size_t keylen,
                                     const uint8_t* validate, size_t vallen);

/* Takes chunk[0..len): header bytes until the header is whole, then decodes
 * the body bytes into out and sets *written (if not null) to their count, 0
 * while the header is incomplete. VARKEL_SHORT_OUTPUT when out_cap is under
 * the count of body bytes in the chunk (room for len bytes always
 * suffices). chunk and out may overlap in any way. checkpoint may be null
 * (one pass). */
VARKEL_API int varkel_decryptor_update(varkel_decryptor* state, const uint8_t* chunk, size_t len,
                                       uint8_t* out, size_t out_cap, size_t* written,
                                       const varkel_checkpoint* checkpoint);

/* The header's fields once it is whole (after final too); VARKEL_SHORT_MESSAGE
 * while it is not, *out then untouched. */
VARKEL_API int varkel_decryptor_header(const varkel_decryptor* state, varkel_header* out);

/* Ends the message and wipes the state: VARKEL_SHORT_MESSAGE when the message
 * ended inside its header (the stream is ended all the same), VARKEL_OK
 * otherwise. */
VARKEL_API int varkel_decryptor_final(varkel_decryptor* state);

#ifdef __cplusplus
}
#endif

#endif
