// Reasons the I/O component leaves in ReadError / WriteError when it cannot reach a format's reader or
// writer at all. Loads, saves and parameter-only reads share them, so a caller sees one text for one cause.
#pragma once

#include <string>

#include "imaging/foundation/types.h"

// A format whose codec lives in a library the caller never registered.
inline constexpr const char* kQxNoCodecText = "No codec is registered for this file format";
// Nothing known matches what the load was given.
inline constexpr const char* kQxUnknownFormatText = "Unknown or unsupported file format";
// A stream written with headers whose header names another format (or none).
inline constexpr const char* kQxWrongStreamHeaderText = "The stream header does not name this file format";
// A format the registry knows but nothing here writes (a cursor, say): a save leaves WriteError with it.
inline constexpr const char* kQxNoWriterText = "This file format can be read but not written";
// A reader stopped without a reason of its own.
inline constexpr const char* kQxNotReadWholeText = "The file could not be read whole";

// A built-in format whose reader is not part of the program.
inline std::string QxNoReaderText(TQxFileFormatId Format) {
  return "No reader for file format " + std::to_string(Format) + " is part of the program";
}
