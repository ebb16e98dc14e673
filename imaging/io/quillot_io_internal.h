#pragma once
// What the files carrying TQuillotIO's per-format members share.
#include <cstdint>
#include <string>

#include "imaging/foundation/types.h"
#include "imaging/io/io_reasons.h"
#include "platform/base/streams.h"

namespace qxio_members {

constexpr uint16_t kOpenRead = fmOpenRead | fmShareDenyWrite;

// Whether the service is there. A missing codec (one its caller never registered) leaves Aborting set and
// says so, rather than pass for a file that could not be read or written.
template <class Fn>
bool Have(Fn f, TQxProgressInfo& P, std::string& Why) {
  if (f) return true;
  Why = kQxNoCodecText;
  P.Abort();
  return false;
}

}  // namespace qxio_members

using qxio_members::Have;
using qxio_members::kOpenRead;
