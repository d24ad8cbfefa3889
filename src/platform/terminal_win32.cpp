// The interactive terminal on Windows: key events from the console's input
// buffer, frames drawn with virtual-terminal sequences. The console's input
// and output modes are restored on every path out: the destructor, and a
// console control event (close, Ctrl+Break) that ends the process.
#include "platform/wide_win32.h"

#include <iterator>
#include <string>

#include "platform/terminal.h"

namespace platform {

namespace {

constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";

HANDLE gIn = nullptr;
HANDLE gOut = nullptr;
DWORD gSavedIn = 0;
DWORD gSavedOut = 0;
bool gOpen = false;
bool gResized = false;
wchar_t gHighSurrogate = 0;

void writeRaw(const char* data, size_t len) {
  while (len > 0) {
    DWORD done = 0;
    if (!::WriteFile(gOut, data, static_cast<DWORD>(len), &done, nullptr) || done == 0) return;
    data += done;
    len -= done;
  }
}

void restoreModes() {
  if (!gOpen) return;
  writeRaw(kShowCursor, sizeof kShowCursor - 1);
  ::SetConsoleMode(gIn, gSavedIn);
  ::SetConsoleMode(gOut, gSavedOut);
}

BOOL WINAPI onControl(DWORD) {
  restoreModes();
  gOpen = false;
  return FALSE;  // the usual handling goes on and ends the process
}

}  // namespace

errs::Result<std::string> readHiddenLine(size_t limit) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == nullptr || in == INVALID_HANDLE_VALUE || !::GetConsoleMode(in, &mode)) {
    return errs::fail("standard input is not a terminal");
  }
  if (gOpen) return errs::fail("the terminal is already in use");
  // Line input without echo; Ctrl+C still ends the process, and the console
  // gives its own mode back to the next program in any case.
  if (!::SetConsoleMode(in, (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~DWORD(ENABLE_ECHO_INPUT))) {
    return errs::fail("cannot set up the terminal: " + win::errorText(::GetLastError()));
  }
  std::wstring wide;
  errs::Status status;
  for (;;) {
    wchar_t buf[256];
    DWORD n = 0;
    if (!::ReadConsoleW(in, buf, static_cast<DWORD>(std::size(buf)), &n, nullptr)) {
      status = errs::fail("cannot read the terminal: " + win::errorText(::GetLastError()));
      break;
    }
    if (n == 0) break;
    wide.append(buf, n);
    if (wide.back() == L'\n') break;
    if (wide.size() > limit) break;
  }
  ::SetConsoleMode(in, mode);
  // The line end typed was not shown.
  ::WriteConsoleW(::GetStdHandle(STD_ERROR_HANDLE), L"\r\n", 2, nullptr, nullptr);
  if (!status) return tl::unexpected(status.error());
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r')) wide.pop_back();
  std::string line = win::narrow(wide);
  if (line.size() > limit) return errs::fail("the line is longer than " + std::to_string(limit) + " bytes");
  return line;
}

errs::Result<std::unique_ptr<Terminal>> Terminal::open() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD inMode = 0, outMode = 0;
  if (in == nullptr || in == INVALID_HANDLE_VALUE || !::GetConsoleMode(in, &inMode)) {
    return errs::fail("cannot run the picker: standard input is not a terminal");
  }
  if (gOpen) return errs::fail("cannot run the picker: the terminal is already in use");
  if (out == nullptr || out == INVALID_HANDLE_VALUE || !::GetConsoleMode(out, &outMode)) {
    return errs::fail("cannot run the picker: standard output is not a console");
  }
  // Keys one by one, no echo, Ctrl+C as a key; window size changes reported.
  DWORD rawIn = ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS;
  DWORD rawOut = outMode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
  gIn = in;
  gOut = out;
  gSavedIn = inMode;
  gSavedOut = outMode;
  gResized = false;
  gHighSurrogate = 0;
  if (!::SetConsoleMode(out, rawOut)) {
    return errs::fail("cannot set up the terminal: the console does not draw virtual-terminal sequences");
  }
  if (!::SetConsoleMode(in, rawIn)) {
    DWORD code = ::GetLastError();
    ::SetConsoleMode(out, outMode);
    return errs::fail("cannot set up the terminal: " + win::errorText(code));
  }
  gOpen = true;
  ::SetConsoleCtrlHandler(onControl, TRUE);
  writeRaw(kHideCursor, sizeof kHideCursor - 1);
  return std::unique_ptr<Terminal>(new Terminal(0));
}

Terminal::~Terminal() {
  ::SetConsoleCtrlHandler(onControl, FALSE);
  restoreModes();
  gOpen = false;
}

errs::Result<bool> Terminal::fill(int timeoutMs) {
  DWORD wait = ::WaitForSingleObject(gIn, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  if (wait == WAIT_TIMEOUT) return false;
  if (wait != WAIT_OBJECT_0) return errs::fail("cannot read the terminal: " + win::errorText(::GetLastError()));
  INPUT_RECORD records[64];
  DWORD n = 0;
  if (!::ReadConsoleInputW(gIn, records, 64, &n)) {
    return errs::fail("cannot read the terminal: " + win::errorText(::GetLastError()));
  }
  bool any = false;
  for (DWORD i = 0; i < n; ++i) {
    const INPUT_RECORD& r = records[i];
    if (r.EventType == WINDOW_BUFFER_SIZE_EVENT) {
      gResized = true;
      any = true;
      continue;
    }
    if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) continue;
    const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
    wchar_t ch = k.uChar.UnicodeChar;
    char32_t typed = ch;
    if (ch >= 0xD800 && ch <= 0xDBFF) {
      gHighSurrogate = ch;
      continue;
    }
    if (ch >= 0xDC00 && ch <= 0xDFFF) {
      typed = gHighSurrogate ? 0x10000 + ((gHighSurrogate - 0xD800) << 10) + (ch - 0xDC00) : 0;
      gHighSurrogate = 0;
    }
    std::string bytes = consoleKeyBytes(k.wVirtualKeyCode, typed);
    for (WORD rep = 0; rep < (k.wRepeatCount ? k.wRepeatCount : 1); ++rep) pending_ += bytes;
    any = any || !bytes.empty();
  }
  return any;
}

bool Terminal::redrawWaiting() const { return gResized; }

bool Terminal::takeRedraw() {
  if (!gResized) return false;
  gResized = false;
  return true;
}

void Terminal::write(std::string_view text) { writeRaw(text.data(), text.size()); }

TerminalSize Terminal::size() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(gOut, &info)) return {};
  return {info.srWindow.Bottom - info.srWindow.Top + 1, info.srWindow.Right - info.srWindow.Left + 1};
}

bool isTerminal(int fd) {
  DWORD handleId = fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  HANDLE h = ::GetStdHandle(handleId);
  DWORD mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode)) return false;
  if (fd == 0) return true;
  // Styled text and the picker's frames need virtual-terminal processing; a
  // console without it is treated like a file, so text is printed plain.
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT) != 0;
}

}  // namespace platform
