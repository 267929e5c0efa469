/* varkel: the enctypex cipher on raw bytes, for C programs and for other
 * languages' foreign-function interfaces (ctypes, cffi, Rust, Go, Node).
 *
 * The same core as the C++ interface of <varkel/varkel.h>, with the same
 * checks: whole messages each way, header reading, key setup, the key
 * schedule and the two buffer transforms. Every function returns a status,
 * VARKEL_OK (0) or the code of the one check that failed, and a refused call
 * writes nothing (but the room the body needs, from varkel_decrypt). Every
 * pointer given with a length must address at least that many bytes; a null
 * pointer is refused with VARKEL_NULL_POINTER where bytes are to be read or
 * written, and accepted with a length of 0. Nothing allocates, keeps global
 * state or is constant time; the functions may run on any number of threads
 * at once, each with its own key table.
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

/* What the functions return: VARKEL_OK, or the check that failed, one code
 * for each varkel::Status of the C++ interface and one of C's own. */
enum {
  VARKEL_NULL_POINTER = -1,    /* a null pointer for bytes to read or write */
  VARKEL_OK = 0,               /* done */
  VARKEL_EMPTY_KEY = 1,        /* a key of zero bytes where a key byte is to be read */
  VARKEL_SHORT_CHALLENGE = 2,  /* fewer challenge bytes than needed (8 for a message) */
  VARKEL_SHORT_MESSAGE = 3,    /* a message shorter than the header it announces */
  VARKEL_SHORT_OUTPUT = 4,     /* an output buffer with less room than the result needs */
  VARKEL_EMPTY_IDENTIFIER = 5, /* an index draw with an identifier of zero bytes */
  VARKEL_BAD_POSITION = 6,     /* an index draw whose read position is outside the identifier */
  VARKEL_FINALIZED = 7,        /* a C++ stream used again after its finalize */
  VARKEL_STOPPED = 8,          /* a C++ body transform stopped by its caller's check */
  VARKEL_BAD_COUNT = 9,        /* a C++ batch with neither one challenge nor one per message */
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
 * out_cap 0 asks how much room to give. out may be the body's own place in
 * msg (in place). */
VARKEL_API int varkel_decrypt(const uint8_t* key, size_t keylen, const uint8_t* validate,
                              size_t vallen, const uint8_t* msg, size_t len, uint8_t* out,
                              size_t out_cap, size_t* body_len);

/* Writes VARKEL_HEADER_SIZE + len bytes to out[0..out_cap): the header made
 * from clock (whole seconds: pass time(NULL) for fresh random bytes, a fixed
 * value for the same message every time), then the encoded data. Checks as
 * varkel_decrypt, then VARKEL_SHORT_OUTPUT. data may be out +
 * VARKEL_HEADER_SIZE (in place) and must not otherwise overlap out. */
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
 * body. */
VARKEL_API int varkel_setup_key(uint8_t* table, const uint8_t* key, size_t keylen,
                                const uint8_t* validate, size_t vallen, const uint8_t* rnd,
                                size_t rndlen);

/* Key schedule: fills the whole table from id[0..idlen); idlen 0 leaves it
 * untouched. id must not overlap the table. */
VARKEL_API int varkel_schedule(uint8_t* table, const uint8_t* id, size_t idlen);

/* A buffer each way, byte after byte, advancing the table: out[i] is in[i]
 * decoded (encoded). A table serves one message: call these for the pieces
 * of a body in order to decode (encode) it in pieces. in may equal out (in
 * place); neither may overlap the table. */
VARKEL_API int varkel_decode(uint8_t* table, const uint8_t* in, uint8_t* out, size_t len);
VARKEL_API int varkel_encode(uint8_t* table, const uint8_t* in, uint8_t* out, size_t len);

#ifdef __cplusplus
}
#endif

#endif
