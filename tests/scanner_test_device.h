// The scanner library's own test device for tests that make a device manager: nothing probes the machine
// for real scanners, and the device's back end stays loaded until the process ends.
#pragma once

#include <dlfcn.h>
#include <sane/sane.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qvtest {

// The scanner library loads its back ends at run time and unloads them at its exit; a leak a back end
// leaves behind is then reported from an unknown module. Loaded once more here, never to be unloaded, the
// test device's back end is named in such a report, which tests/lsan.supp matches.
inline void PinScannerTestBackend() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&sane_init), &info) || !info.dli_fname) return;
  const std::filesystem::path lib = std::filesystem::path(info.dli_fname).parent_path() / "sane" / "libsane-test.so.1";
  dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

// While it lives, the scanner library started from here offers the test device alone.
class TScannerTestDevice {
 public:
  explicit TScannerTestDevice(int Devices = 2) {
    char name[] = "/tmp/qv_sane_XXXXXX";
    if (!mkdtemp(name)) return;
    Dir = name;
    std::ofstream(Dir + "/dll.conf") << "test\n";
    std::ofstream(Dir + "/test.conf") << "number_of_devices " << Devices << "\n";
    if (const char* old = getenv("SANE_CONFIG_DIR")) Old = old, HadOld = true;
    setenv("SANE_CONFIG_DIR", Dir.c_str(), 1);
    PinScannerTestBackend();
  }
  ~TScannerTestDevice() {
    if (Dir.empty()) return;
    if (HadOld) setenv("SANE_CONFIG_DIR", Old.c_str(), 1);
    else unsetenv("SANE_CONFIG_DIR");
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
  TScannerTestDevice(const TScannerTestDevice&) = delete;
  TScannerTestDevice& operator=(const TScannerTestDevice&) = delete;
  std::string Dir;

 private:
  std::string Old;
  bool HadOld = false;
};

}  // namespace qvtest
