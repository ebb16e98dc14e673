// Reading back what a test saved: a file's bytes, and the bytes without what carries the day the file was
// written (the CreationDate lines of PostScript and PDF, a Targa file's date stamp), so that saves made on
// different days can be compared.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

inline std::string ReadWholeFile(const std::filesystem::path& P) {
  std::string S;
  if (FILE* F = std::fopen(P.string().c_str(), "rb")) {
    char Buf[65536];
    for (size_t N; (N = std::fread(Buf, 1, sizeof Buf, F)) > 0;) S.append(Buf, N);
    std::fclose(F);
  }
  return S;
}

// A Targa file that ends in the new-format footer holds its date stamp in its extension area, 367 bytes in:
// six 16-bit fields, zeroed here.
inline std::string WithoutTargaDate(std::string Bytes) {
  static const char kSignature[] = "TRUEVISION-XFILE.";
  if (Bytes.size() < 26 || Bytes.compare(Bytes.size() - 18, 18, kSignature, 18) != 0) return Bytes;
  const unsigned char* F = reinterpret_cast<const unsigned char*>(Bytes.data()) + Bytes.size() - 26;
  const size_t Ext = F[0] | F[1] << 8 | F[2] << 16 | size_t(F[3]) << 24;
  if (Ext == 0 || Ext + 379 > Bytes.size() - 26) return Bytes;
  std::fill(Bytes.begin() + Ext + 367, Bytes.begin() + Ext + 379, '\0');
  return Bytes;
}

inline std::string WithoutDates(const std::string& Whole) {
  const std::string Bytes = WithoutTargaDate(Whole);
  std::string Out;
  size_t From = 0;
  while (From < Bytes.size()) {
    size_t End = Bytes.find('\n', From);
    End = End == std::string::npos ? Bytes.size() : End + 1;
    const std::string Line = Bytes.substr(From, End - From);
    if (Line.find("CreationDate") == std::string::npos) Out += Line;
    From = End;
  }
  return Out;
}
