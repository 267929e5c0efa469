// What the checked functions of the core return: kOk, or the one check that
// failed.
#ifndef VARKEL_STATUS_H
#define VARKEL_STATUS_H

namespace varkel {

enum class Status : int {
  kOk = 0,
  kEmptyKey,         // a key of zero bytes where a key byte is to be read
  kShortChallenge,   // fewer challenge bytes than needed (8 for a message)
  kShortMessage,     // a message shorter than the header it announces
  kShortOutput,      // an output buffer with less room than the result needs
  kEmptyIdentifier,  // an index draw with an identifier of zero bytes
  kBadPosition,      // an index draw whose read position is not inside the identifier
  kFinalized,        // a stream used again after its finalize
  kStopped,          // a transform stopped between two slices by its caller's check
  kBadCount,         // a batch with neither one challenge nor one per message
};

// A short English description of a status, for messages; never null.
inline const char* status_text(Status s) noexcept {
  switch (s) {
    case Status::kOk:
      return "ok";
    case Status::kEmptyKey:
      return "the key is empty";
    case Status::kShortChallenge:
      return "the challenge is too short";
    case Status::kShortMessage:
      return "the message is shorter than its header";
    case Status::kShortOutput:
      return "the output buffer is too small";
    case Status::kEmptyIdentifier:
      return "the identifier is empty";
    case Status::kBadPosition:
      return "the read position is outside the identifier";
    case Status::kFinalized:
      return "the stream is finalized";
    case Status::kStopped:
      return "stopped by the caller";
    case Status::kBadCount:
      return "the challenges are neither one nor one per message";
  }
  return "unknown status";
}

}  // namespace varkel

#endif
