/* The streams of the C interface as a C program uses them: a message
 * encrypted and decrypted in pieces of every size from 1 to 64 bytes equals
 * the one-shot calls' bytes, in place as well, and an update stopped by its
 * checkpoint is given again. Prints "c streams: ok" or the first fault. */
#include <stdio.h>
#include <string.h>

#include <varkel/varkel_c.h>

static const uint8_t key[] = "a C key";
static const uint8_t challenge[] = "a C challenge";
#define DATA_LEN 200
#define MSG_LEN (VARKEL_HEADER_SIZE + DATA_LEN)

static int fault(const char* what, int status) {
  printf("%s: %s\n", what, varkel_status_text(status));
  return 1;
}

/* Says stop once, at its first check. */
static int stop_once(void* context) {
  int* stopped = (int*)context;
  if (*stopped) return 1;
  *stopped = 1;
  return 0;
}

static int encrypt_in_pieces(const uint8_t* data, size_t piece, uint8_t* msg) {
  varkel_encryptor e;
  size_t at = 0, done = 0, n = 0;
  int s = varkel_encryptor_init(&e, key, sizeof key, challenge, sizeof challenge, 42);
  while (s == VARKEL_OK && at < DATA_LEN) {
    const size_t len = DATA_LEN - at < piece ? DATA_LEN - at : piece;
    s = varkel_encryptor_update(&e, data + at, len, msg + done, MSG_LEN - done, &n, NULL);
    at += len;
    done += n;
  }
  if (s == VARKEL_OK) s = varkel_encryptor_final(&e, msg + done, MSG_LEN - done, &n);
  return s;
}

/* Decrypts msg in place, piece after piece: the body ends up at its front. */
static int decrypt_in_pieces(uint8_t* msg, size_t piece, size_t* body_len) {
  varkel_decryptor d;
  size_t at = 0, n = 0;
  int s = varkel_decryptor_init(&d, key, sizeof key, challenge, sizeof challenge);
  *body_len = 0;
  while (s == VARKEL_OK && at < MSG_LEN) {
    const size_t len = MSG_LEN - at < piece ? MSG_LEN - at : piece;
    s = varkel_decryptor_update(&d, msg + at, len, msg + *body_len, len, &n, NULL);
    at += len;
    *body_len += n;
  }
  if (s == VARKEL_OK) s = varkel_decryptor_final(&d);
  return s;
}

static int stopped_and_given_again(const uint8_t* data, const uint8_t* want) {
  varkel_encryptor e;
  uint8_t msg[MSG_LEN];
  int stopped = 0;
  const varkel_checkpoint checkpoint = {stop_once, &stopped, 16};
  size_t n = 0;
  int s = varkel_encryptor_init(&e, key, sizeof key, challenge, sizeof challenge, 42);
  if (s != VARKEL_OK) return fault("init", s);
  s = varkel_encryptor_update(&e, data, DATA_LEN, msg, sizeof msg, &n, &checkpoint);
  if (s != VARKEL_STOPPED) return fault("a stopped update", s);
  s = varkel_encryptor_update(&e, data, DATA_LEN, msg, sizeof msg, &n, &checkpoint);
  if (s != VARKEL_OK) return fault("the update given again", s);
  if (n != MSG_LEN || memcmp(msg, want, MSG_LEN) != 0) return fault("the message given again", s);
  return varkel_encryptor_final(&e, NULL, 0, &n) != VARKEL_OK;
}

int main(void) {
  uint8_t data[DATA_LEN], want[MSG_LEN], msg[MSG_LEN];
  size_t i, piece, body_len;
  int s;
  for (i = 0; i < DATA_LEN; ++i) data[i] = (uint8_t)(i * 7 + 3);
  s = varkel_encrypt(key, sizeof key, challenge, sizeof challenge, 42, data, DATA_LEN, want,
                     MSG_LEN);
  if (s != VARKEL_OK) return fault("encrypt", s);
  for (piece = 1; piece <= 64; ++piece) {
    memset(msg, 0, sizeof msg);
    s = encrypt_in_pieces(data, piece, msg);
    if (s != VARKEL_OK) return fault("encryptor", s);
    if (memcmp(msg, want, MSG_LEN) != 0) return fault("the encryptor's message", s);
    s = decrypt_in_pieces(msg, piece, &body_len);
    if (s != VARKEL_OK) return fault("decryptor", s);
    if (body_len != DATA_LEN || memcmp(msg, data, DATA_LEN) != 0) {
      return fault("the decryptor's body", s);
    }
  }
  if (stopped_and_given_again(data, want)) return 1;
  printf("c streams: ok\n");
  return 0;
}
