/* Encrypts a message through the C interface, shows its header, and
 * decrypts it again: first whole, then the body step by step (key setup, then
 * decoding in two pieces), as a program would that reads it from a socket.
 * Every call returns a status; anything but VARKEL_OK names the failed check.
 *
 *   cc -std=c99 -o roundtrip roundtrip.c $(pkg-config --cflags --libs varkel)
 */
#include <stdio.h>
#include <string.h>

#include <varkel/varkel_c.h>

static int failed(const char* what, int status) {
  if (status == VARKEL_OK) return 0;
  fprintf(stderr, "%s: %s\n", what, varkel_status_text(status));
  return 1;
}

int main(void) {
  const char key[] = "an example key";
  const char challenge[] = "8bytes!!"; /* at least eight bytes */
  const char plain[] = "Hello from varkel: a round trip through the cipher.";
  const size_t keylen = strlen(key), vallen = strlen(challenge), len = strlen(plain);
  const uint8_t* k = (const uint8_t*)key;
  const uint8_t* v = (const uint8_t*)challenge;
  uint8_t message[VARKEL_HEADER_SIZE + sizeof plain];
  uint8_t restored[sizeof plain];
  uint8_t table[VARKEL_TABLE_SIZE];
  varkel_header header;
  size_t restored_len = 0;
  const size_t msglen = VARKEL_HEADER_SIZE + len;

  if (strcmp(varkel_version(), VARKEL_VERSION_STRING) != 0) {
    fprintf(stderr, "headers %s, library %s\n", VARKEL_VERSION_STRING, varkel_version());
    return 1;
  }
  /* A fixed clock gives the same message on every run; pass time(NULL) for
   * fresh random bytes. */
  if (failed("encrypt", varkel_encrypt(k, keylen, v, vallen, 1700000000u, (const uint8_t*)plain,
                                       len, message, sizeof message)))
    return 1;
  if (failed("read header", varkel_read_header(message, msglen, &header))) return 1;
  printf("message:      %zu bytes\n", msglen);
  printf("length byte:  %d (header length %zu)\n", message[0], header.header_len);
  printf("start byte:   %d (%zu random bytes)\n", message[header.header_len - 1],
         header.data_start);
  printf("body:         %zu bytes at offset %zu\n", msglen - header.body_offset,
         header.body_offset);

  /* Without room, varkel_decrypt writes nothing and says how much it needs. */
  if (varkel_decrypt(k, keylen, v, vallen, message, msglen, NULL, 0, &restored_len) !=
          VARKEL_SHORT_OUTPUT ||
      restored_len != len) {
    fprintf(stderr, "unexpected answer without room\n");
    return 1;
  }
  if (failed("decrypt", varkel_decrypt(k, keylen, v, vallen, message, msglen, restored,
                                       sizeof restored, &restored_len)))
    return 1;
  if (restored_len != len || memcmp(restored, plain, len) != 0) {
    fprintf(stderr, "round trip failed\n");
    return 1;
  }
  printf("decrypted:    %.*s\n", (int)restored_len, (const char*)restored);

  /* The same body step by step: the header's random bytes key the table,
   * then the body decodes in pieces of any size, in order. */
  if (failed("key setup", varkel_setup_key(table, k, keylen, v, vallen, message + header.header_len,
                                           header.data_start)))
    return 1;
  memcpy(restored, message + header.body_offset, len);
  if (failed("decode", varkel_decode(table, restored, restored, 10)) ||
      failed("decode", varkel_decode(table, restored + 10, restored + 10, len - 10)))
    return 1;
  if (memcmp(restored, plain, len) != 0) {
    fprintf(stderr, "step-by-step decryption failed\n");
    return 1;
  }
  printf("step by step: the same %zu bytes\n", len);

  /* What a refused call looks like. */
  if (varkel_encrypt(k, keylen, v, 7, 0, (const uint8_t*)plain, len, message, sizeof message) !=
      VARKEL_SHORT_CHALLENGE) {
    fprintf(stderr, "a 7-byte challenge was taken\n");
    return 1;
  }
  printf("refused:      %s\n", varkel_status_text(VARKEL_SHORT_CHALLENGE));
  return 0;
}
