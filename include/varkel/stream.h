// Messages in pieces: an Encryptor and a Decryptor that take a message in
// chunks of any size, as they come from a socket or a file, and give the
// encrypted message or the decoded body as it goes. Joined, what they write
// is what framing::encrypt_message and framing::decrypt_message write for the
// whole message.
//
// Each keeps one key table and at most one header (512 bytes) inside the
// object: no allocation, no exception, memory constant in the length of the
// message. A stream serves one message; key tables, key copies and header
// bytes are held in Wiped<> and wiped when the stream is done with them and
// when it is destroyed. A stream cannot be copied; it can be moved, which
// leaves the stream moved from finalized.
//
// A stream that cannot run says so through status(): kEmptyKey or
// kShortChallenge from the constructor (a key of no bytes, a challenge under
// eight), kFinalized after finalize. update and finalize return that status
// and do nothing while it is not kOk. A refused call (that status, or
// kShortOutput) writes nothing, takes nothing in and leaves the stream as it
// was. In every call the input and the output may overlap in any way.
//
// An update may be paused between slices of its chunk (framing::Checkpoint;
// null: one pass). When a check says stop the update returns kStopped and
// leaves the stream as it was before the call, so that the same chunk can be
// given again; out then holds bytes of no use, and so does the input where
// out overlaps it.
#ifndef VARKEL_STREAM_H
#define VARKEL_STREAM_H

#include <cstddef>
#include <cstdint>

#include <varkel/cipher.h>
#include <varkel/export.h>
#include <varkel/framing.h>
#include <varkel/status.h>
#include <varkel/wipe.h>

namespace varkel {

class VARKEL_API Encryptor {
 public:
  // Makes the 23-byte header from clock (whole seconds; pass the current
  // time for fresh random bytes) and keys the table with it. The key and
  // challenge need not outlive the constructor.
  Encryptor(const std::uint8_t* key, std::size_t keylen, const std::uint8_t* validate,
            std::size_t vallen, std::uint32_t clock) noexcept;
  Encryptor(Encryptor&& from) noexcept;
  Encryptor& operator=(Encryptor&&) = delete;

  Status status() const noexcept { return status_; }

  // What update(data, len, ...) writes: len bytes, and the header before them
  // on the first call.
  std::size_t output_size(std::size_t len) const noexcept {
    return header_pending_ ? framing::kHeaderSize + len : len;
  }

  // Encodes data[0..len) into out, after the header on the first call (len
  // may be 0), and sets *written (if not null) to output_size(len);
  // kShortOutput when out_cap is smaller than that, kStopped as above.
  Status update(const std::uint8_t* data, std::size_t len, std::uint8_t* out, std::size_t out_cap,
                std::size_t* written, const framing::Checkpoint* checkpoint = nullptr) noexcept;

  // Ends the message: writes the header if no update came before (the whole
  // message of empty data), otherwise nothing; *written (if not null)
  // receives 23 or 0. kShortOutput when out_cap is under what it writes.
  Status finalize(std::uint8_t* out, std::size_t out_cap, std::size_t* written) noexcept;

  // The message header (kHeaderSize bytes), valid while the stream lives.
  const std::uint8_t* header() const noexcept { return header_; }

 private:
  cipher::KeyTable table_;
  std::uint8_t header_[framing::kHeaderSize];
  bool header_pending_;
  Status status_;
};

class VARKEL_API Decryptor {
 public:
  // Keeps what the key setup needs of key and challenge until the header is
  // whole; they need not outlive the constructor.
  Decryptor(const std::uint8_t* key, std::size_t keylen, const std::uint8_t* validate,
            std::size_t vallen) noexcept;
  Decryptor(Decryptor&& from) noexcept;
  Decryptor& operator=(Decryptor&&) = delete;

  Status status() const noexcept { return status_; }

  // Takes chunk[0..len): header bytes until the header is whole (the header
  // may be split across any number of chunks), then decodes the body bytes
  // into out and sets *written (if not null) to their count, 0 while the
  // header is incomplete. Room for len bytes always suffices; kShortOutput
  // when out_cap is under the count of body bytes in the chunk, kStopped as
  // above.
  Status update(const std::uint8_t* chunk, std::size_t len, std::uint8_t* out, std::size_t out_cap,
                std::size_t* written, const framing::Checkpoint* checkpoint = nullptr) noexcept;

  // Ends the message: kShortMessage when it ended inside its header (the
  // stream is finalized all the same), kOk otherwise. Writes nothing.
  Status finalize() noexcept;

  // Whether the header is whole, and then its fields.
  bool has_header() const noexcept { return keyed_; }
  framing::Header header() const noexcept { return header_; }

 private:
  // update while the header is incomplete: its bytes, then the key setup
  // and the body bytes after them once it is whole.
  Status update_in_header(const std::uint8_t* chunk, std::size_t len, std::uint8_t* out,
                          std::size_t out_cap, std::size_t* written,
                          const framing::Checkpoint* checkpoint) noexcept;
  void forget_secrets() noexcept;

  cipher::KeyTable table_;
  Wiped<framing::kMaxHeaderSize> head_;
  std::size_t head_len_;
  // The key setup reads key byte i % keylen for i below data_start (at most
  // 255), so the first 255 bytes of a longer key, taken as its whole
  // length, key the table the same way.
  Wiped<framing::kMaxRandomBytes> key_;
  std::size_t keylen_;
  Wiped<framing::kChallengeCells> validate_;
  framing::Header header_;
  bool keyed_;
  Status status_;
};

}  // namespace varkel

#endif
