// The library's file version: the fixed file information of the VERSIONINFO
// resource that the build links into the library (cmake/windows/dbwire.rc.in),
// read back from the file on disk through the version API, as any other
// program inspecting the DLL would see it.
#include "platform/win32/win32.h"

#include <winver.h>

#include <new>

#include "platform/platform.h"

namespace dbwire::platform {

bool ReadFileVersion(const char* path, std::uint32_t* versionMs, std::uint32_t* versionLs) noexcept {
  if (path == nullptr || path[0] == '\0') return false;
  DWORD ignored = 0;
  DWORD size = ::GetFileVersionInfoSizeA(path, &ignored);
  if (size == 0) return false;
  auto* block = new (std::nothrow) unsigned char[size];
  if (block == nullptr) return false;
  bool found = false;
  if (::GetFileVersionInfoA(path, 0, size, block)) {
    void* info = nullptr;
    UINT length = 0;
    // The root block "\" holds the VS_FIXEDFILEINFO.
    if (::VerQueryValueA(block, "\\", &info, &length) && info != nullptr && length >= sizeof(VS_FIXEDFILEINFO)) {
      const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(info);
      if (fixed->dwSignature == 0xFEEF04BDu) {
        *versionMs = fixed->dwFileVersionMS;
        *versionLs = fixed->dwFileVersionLS;
        found = true;
      }
    }
  }
  delete[] block;
  return found;
}

}  // namespace dbwire::platform
