/*
 * Gives each thread its own draw-work counts, created on first use.
 */
#include "platform/graphics/draw_work.h"

TQvDrawWork& QvDrawWork() {
  thread_local TQvDrawWork W;
  return W;
}
