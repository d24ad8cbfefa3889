// Test helper: prints each argument word it received from the C runtime's
// splitting of its command line as "[word]" on a line of its own (UTF-8), then,
// when ARGECHO_ENV names variables (comma-separated), every environment entry
// whose name matches one of them in any letter case, as "env:NAME=value".
// Ends with the status in ARGECHO_EXIT (decimal, all 32 bits), else 0.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {
std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  for (int i = 1; i < argc; ++i) std::printf("[%s]\n", utf8(argv[i]).c_str());
  const wchar_t* names = _wgetenv(L"ARGECHO_ENV");
  if (names && *names) {
    std::wstring list = names;
    list += L',';
    for (size_t start = 0, comma; (comma = list.find(L',', start)) != std::wstring::npos; start = comma + 1) {
      std::wstring name = list.substr(start, comma - start);
      wchar_t* block = GetEnvironmentStringsW();
      for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
        const wchar_t* eq = std::wcschr(p + 1, L'=');
        if (eq && static_cast<size_t>(eq - p) == name.size() && _wcsnicmp(p, name.c_str(), name.size()) == 0) {
          std::printf("env:%s\n", utf8(p).c_str());
        }
      }
      FreeEnvironmentStringsW(block);
    }
  }
  std::fflush(stdout);
  const wchar_t* code = _wgetenv(L"ARGECHO_EXIT");
  ExitProcess(code ? static_cast<UINT>(std::wcstoul(code, nullptr, 10)) : 0);
}
