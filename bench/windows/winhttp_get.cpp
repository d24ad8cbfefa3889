// The reference for `orv.exe secrets list` under Wine: one WinHTTP GET with a
// bearer token, the reply body written to standard output.
//   winhttp_get HOST PORT PATH TOKEN
#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  HINTERNET session = WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return 1;
  HINTERNET conn = WinHttpConnect(session, argv[1], static_cast<INTERNET_PORT>(std::wcstoul(argv[2], nullptr, 10)), 0);
  HINTERNET req = conn ? WinHttpOpenRequest(conn, L"GET", argv[3], nullptr, WINHTTP_NO_REFERER,
                                            WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                       : nullptr;
  if (!req) return 1;
  std::wstring header = std::wstring(L"Authorization: Bearer ") + argv[4] + L"\r\n";
  if (!WinHttpSendRequest(req, header.c_str(), static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(req, nullptr)) {
    return 1;
  }
  char buf[65536];
  DWORD got = 0;
  while (WinHttpReadData(req, buf, sizeof buf, &got) && got > 0) std::fwrite(buf, 1, got, stdout);
  WinHttpCloseHandle(req);
  WinHttpCloseHandle(conn);
  WinHttpCloseHandle(session);
  return 0;
}
