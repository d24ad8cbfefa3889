// The environment on Windows: the wide environment block in UTF-8, names
// compared without regard to letter case.
#include "platform/wide_win32.h"

#include <cwchar>

#include "platform/environ.h"

namespace platform {

using win::narrow;
using win::widen;

Environ Environ::current() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block) {
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) entries.push_back(narrow(p));
    ::FreeEnvironmentStringsW(block);
  }
  return Environ(std::move(entries));
}

std::string envNameKey(std::string_view name) {
  std::wstring w = widen(name);
  if (!w.empty()) {
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.data(), static_cast<int>(w.size()), w.data(),
                    static_cast<int>(w.size()), nullptr, nullptr, 0);
  }
  return narrow(w);
}

}  // namespace platform
