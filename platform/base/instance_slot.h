#pragma once
// The place of one running copy of a program among the others of the same user: copy 0, copy 1 ...
// A copy takes the lowest number no running copy holds, and holds it until it ends; the system lets go
// of it however the process ends, so a copy that crashed leaves no number taken.

#include <cstdint>
#include <string>

class TInstanceSlot {
 public:
  // Takes the lowest free number below MaxSlots in Dir (made, private to the user, when missing). Index
  // is -1 when none could be taken: the folder cannot be used safely, or every number is held.
  explicit TInstanceSlot(const std::string& Dir, int32_t MaxSlots = 64);
  ~TInstanceSlot();
  TInstanceSlot(const TInstanceSlot&) = delete;
  TInstanceSlot& operator=(const TInstanceSlot&) = delete;
  int32_t Index() const { return FIndex; }

 private:
  int FFd = -1;
  int32_t FIndex = -1;
};

// The user's folder for the copies of Program: under $XDG_RUNTIME_DIR when it is set, else in the
// temporary folder with the user's id in its name.
std::string InstanceSlotDir(const std::string& Program);
