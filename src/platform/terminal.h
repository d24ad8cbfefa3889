// The interactive terminal: keys from the controlling terminal in raw mode,
// frames to standard output. The terminal's settings are restored on every
// path out, a fatal signal included.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "errs/error.h"

namespace platform {

// One key decoded from the bytes a terminal sends, by name: "up", "down",
// "left", "right", "home", "end", "pgup", "pgdown", "enter", "esc", "tab",
// "backspace", "delete", "ctrl+c" (and other "ctrl+x"), "alt+x", or the typed
// character itself ("q", "?", "G", "é"). Unknown sequences are "unknown".
struct DecodedKey {
  std::string name;
  size_t used = 0;  // bytes taken; 0 when more bytes are needed
};

// Decodes the first key in `bytes` (not empty). Arrows, home and end are
// understood in their CSI and SS3 forms and as "ESC [1~" "[4~" "[7~" "[8~";
// page keys as "ESC [5~" "[6~". With `final` false an incomplete sequence (a
// lone ESC, a cut CSI, a cut UTF-8 character) asks for more bytes; with
// `final` true a lone ESC is the escape key.
DecodedKey decodeKey(std::string_view bytes, bool final);

// The bytes a VT terminal would send for one key press of a Windows console
// (its virtual-key code and the character it typed, 0 for none), so that the
// console's keys go through decodeKey like a terminal's: arrows, home, end,
// page keys and delete become their escape sequences, backspace is DEL, and a
// typed character is its UTF-8 form. Empty for keys that type nothing (shift
// alone, for one).
std::string consoleKeyBytes(unsigned virtualKey, char32_t typed);

// Whether the standard stream fd (0, 1 or 2) is a terminal. On Windows, an
// output console must also show escape sequences (virtual-terminal
// processing, switched on here when it can be); one that cannot is not one.
bool isTerminal(int fd);

struct TerminalSize {
  int rows = 0;  // 0 when unknown
  int cols = 0;
};

// What reading the terminal gives: a key, or the news that the program was
// stopped and continued (everything on the screen must be drawn afresh).
struct TerminalEvent {
  std::string key;
  bool resumed = false;
};

// Reads one line from standard input, a terminal, with its echo off (for a
// secret typed at a prompt): the bytes up to the line end, which is not
// included, at most `limit` of them. The echo comes back on every path out, a
// fatal signal included. Fails when standard input is not a terminal.
errs::Result<std::string> readHiddenLine(size_t limit);

class Terminal {
 public:
  // Opens the controlling terminal for keys, puts it in raw mode and hides the
  // cursor. Fails, never waits, when standard input is not a terminal or the
  // controlling terminal cannot be opened. One at a time.
  static errs::Result<std::unique_ptr<Terminal>> open();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Waits for the next key.
  errs::Result<TerminalEvent> readEvent();
  // Writes to standard output, where frames are drawn.
  void write(std::string_view text);
  TerminalSize size() const;

 private:
  explicit Terminal(int fd) : fd_(fd) {}
  // Reads what is available, waiting up to timeoutMs (-1: without limit).
  // Returns false on time-out or interruption.
  errs::Result<bool> fill(int timeoutMs);
  // Whether the picker must be drawn anew (the terminal was resized, or the
  // program resumed after a stop); take() also clears the flag.
  bool redrawWaiting() const;
  bool takeRedraw();

  int fd_;
  std::string pending_;  // bytes read but not yet decoded
};

}  // namespace platform
