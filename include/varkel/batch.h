// Many messages with one key: the whole-message functions of framing.h over
// arrays of spans, every item checked before any is written.
#ifndef VARKEL_BATCH_H
#define VARKEL_BATCH_H

#include <cstddef>
#include <cstdint>

#include <varkel/export.h>
#include <varkel/framing.h>
#include <varkel/status.h>

namespace varkel {
namespace framing {

struct ByteSpan {
  const std::uint8_t* data;
  std::size_t size;
};
struct OutSpan {
  std::uint8_t* data;
  std::size_t size;
};

// How many messages decrypt_many and encrypt_many work side by side, each
// way (the width of the core's interleaved kernels): a caller that passes a
// batch in parts gives each part at least this many, so that long messages
// still run interleaved.
constexpr std::size_t kBatchWays = 4;

// Decrypts count messages with one key. validates holds one challenge for
// all (nvalidates == 1) or one per message (nvalidates == count); any other
// nvalidates is kBadCount (a new Status value, added at the end of the enum).
// Every item is checked before anything is written, in the order
// decrypt_message checks one message (key, challenge, header, room in
// outs[i]), item by item from index 0. On the first refusal the call returns
// that Status, sets *failed (when failed is not null) to the item's index, and
// writes nothing. On kOk, message i's body is decoded into outs[i].data and
// body_lens[i] receives its length; item for item the bytes equal
// decrypt_message's. outs[i].data may be the body's own place in messages[i]
// (in place), as for decrypt_message. An empty message is refused with
// kShortMessage like decrypt_message does (callers that map empty items to
// None leave them out of the batch).
//
// kBadCount is checked before any item and leaves *failed as it was; count 0
// (with nvalidates 0 or 1) is kOk and does nothing. body_lens may be null.
// An output must not overlap any other item's message, data or output. Of
// the key and the challenges, as much is read as decrypt_message and
// encrypt_message read.
//
// checkpoint (null, or a slice of 0: no checks) is asked once every
// checkpoint->slice bytes transformed, counted over the whole batch, and
// never after the last: the messages run a few at a time, as many as the
// kernels transform side by side, and the streams of such a group advance
// together, each by its share of the slice. Checks come only once every item passed
// its checks. kStopped when a check said stop: each outs[i] then holds the
// first bytes, 0 or more, of what kOk writes there, the rest of it as it
// was (in place: the message's own bytes); body_lens[i] is as it was or the
// body's length; *failed is as it was.
VARKEL_API Status decrypt_many(const std::uint8_t* key, std::size_t keylen,
                               const ByteSpan* validates, std::size_t nvalidates,
                               const ByteSpan* messages, std::size_t count, const OutSpan* outs,
                               std::size_t* body_lens, std::size_t* failed,
                               const Checkpoint* checkpoint = nullptr) noexcept;

// Encrypts count data items with one key and one clock: item i becomes
// kHeaderSize + datas[i].size bytes in outs[i].data (kShortOutput when
// outs[i].size is smaller), equal byte for byte to encrypt_message with the
// same key, challenge and clock. Checks, refusals and the checkpoint as
// decrypt_many (a stop leaves each outs[i] holding the first bytes of its
// message, header first, the rest as it was). datas[i].data may be
// outs[i].data + kHeaderSize (in place).
VARKEL_API Status encrypt_many(const std::uint8_t* key, std::size_t keylen,
                               const ByteSpan* validates, std::size_t nvalidates,
                               std::uint32_t clock, const ByteSpan* datas, std::size_t count,
                               const OutSpan* outs, std::size_t* failed,
                               const Checkpoint* checkpoint = nullptr) noexcept;

}  // namespace framing
}  // namespace varkel

#endif
