// The interactive terminal on POSIX: /dev/tty in raw mode, restored on every
// path out. A fatal signal restores the terminal, then ends the process as it
// would have; a stop (SIGTSTP) restores it, stops, and raw mode comes back on
// continue.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/terminal.h"

namespace platform {

namespace {

constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";

// Signals after which the terminal must not stay in raw mode. SIGTSTP and
// SIGCONT are handled apart (stop and continue).
constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The state the signal handlers need; set while a Terminal is open (or a
// hidden line is read, which draws no cursor).
int gFd = -1;
bool gCursor = true;
termios gSaved{};
termios gRaw{};
volatile sig_atomic_t gResumed = 0;
struct sigaction gOldFatal[std::size(kFatalSignals)];
bool gFatalInstalled[std::size(kFatalSignals)] = {};
struct sigaction gOldTstp, gOldCont;
bool gTstpInstalled = false;

void writeRaw(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
}

// Async-signal-safe.
void restoreSettings() {
  if (gFd < 0) return;
  ::tcsetattr(gFd, TCSANOW, &gSaved);
  if (gCursor) writeRaw(STDOUT_FILENO, kShowCursor, sizeof kShowCursor - 1);
}

void enterRaw() {
  if (gFd < 0) return;
  ::tcsetattr(gFd, TCSANOW, &gRaw);
  if (gCursor) writeRaw(STDOUT_FILENO, kHideCursor, sizeof kHideCursor - 1);
}

void unblock(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void onFatalSignal(int sig) {
  int savedErrno = errno;
  restoreSettings();
  // Whatever the shell prints about the ending starts on a line of its own.
  writeRaw(gCursor ? STDOUT_FILENO : STDERR_FILENO, "\r\n", 2);
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    if (kFatalSignals[i] == sig) ::sigaction(sig, &gOldFatal[i], nullptr);
  }
  // Deliver it again with the disposition it had before the picker.
  unblock(sig);
  ::raise(sig);
  errno = savedErrno;
}

void onStop(int sig) {
  int savedErrno = errno;
  restoreSettings();
  struct sigaction ours, dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, &ours);
  unblock(sig);
  ::raise(SIGTSTP);  // stops here until continued
  ::sigaction(SIGTSTP, &ours, nullptr);
  // Continued (onContinue asks for a fresh frame), or never stopped at all:
  // the system discards the stop in an orphaned process group, and the frame
  // is still in place. Either way the picker goes on in raw mode.
  enterRaw();
  errno = savedErrno;
}

void onContinue(int) {
  int savedErrno = errno;
  enterRaw();
  gResumed = 1;
  errno = savedErrno;
}

void installHandlers() {
  struct sigaction sa{};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = onFatalSignal;
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    ::sigaction(kFatalSignals[i], nullptr, &gOldFatal[i]);
    // A signal the caller chose to ignore stays ignored (nohup, for one).
    gFatalInstalled[i] = gOldFatal[i].sa_handler != SIG_IGN;
    if (gFatalInstalled[i]) ::sigaction(kFatalSignals[i], &sa, nullptr);
  }
  ::sigaction(SIGTSTP, nullptr, &gOldTstp);
  gTstpInstalled = gOldTstp.sa_handler != SIG_IGN;
  if (gTstpInstalled) {
    sa.sa_handler = onStop;
    ::sigaction(SIGTSTP, &sa, nullptr);
  }
  sa.sa_handler = onContinue;
  ::sigaction(SIGCONT, &sa, &gOldCont);
}

void uninstallHandlers() {
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    if (gFatalInstalled[i]) ::sigaction(kFatalSignals[i], &gOldFatal[i], nullptr);
    gFatalInstalled[i] = false;
  }
  if (gTstpInstalled) ::sigaction(SIGTSTP, &gOldTstp, nullptr);
  gTstpInstalled = false;
  ::sigaction(SIGCONT, &gOldCont, nullptr);
}

sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kFatalSignals) sigaddset(&set, sig);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  return set;
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

errs::Result<std::string> readHiddenLine(size_t limit) {
  if (!::isatty(STDIN_FILENO)) return errs::fail("standard input is not a terminal");
  if (gFd >= 0) return errs::fail("the terminal is already in use");
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return errs::fail(errnoText("cannot read the terminal's settings"));
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;  // the line end still shows

  sigset_t set = handledSignals(), old;
  sigprocmask(SIG_BLOCK, &set, &old);
  gFd = STDIN_FILENO;
  gSaved = saved;
  gRaw = quiet;
  gCursor = false;
  installHandlers();
  auto done = [&] {
    sigprocmask(SIG_BLOCK, &set, nullptr);
    restoreSettings();
    uninstallHandlers();
    gFd = -1;
    gCursor = true;
    sigprocmask(SIG_SETMASK, &old, nullptr);
  };
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) {
    std::string why = errnoText("cannot set up the terminal");
    done();
    return errs::fail(why);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);

  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string why = errnoText("cannot read the terminal");
      done();
      return errs::fail(why);
    }
    if (n == 0 || c == '\n') break;
    if (line.size() == limit) {
      done();
      return errs::fail("the line is longer than " + std::to_string(limit) + " bytes");
    }
    line.push_back(c);
  }
  done();
  return line;
}

errs::Result<std::unique_ptr<Terminal>> Terminal::open() {
  if (!::isatty(STDIN_FILENO)) return errs::fail("cannot run the picker: standard input is not a terminal");
  if (gFd >= 0) return errs::fail("cannot run the picker: the terminal is already in use");
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errs::fail(errnoText("cannot open the terminal: /dev/tty"));
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) {
    std::string why = errnoText("cannot read the terminal's settings");
    ::close(fd);
    return errs::fail(why);
  }
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  // The handlers may run as soon as they are installed, so the state they use
  // comes first; signals wait until everything is in place.
  sigset_t set = handledSignals(), old;
  sigprocmask(SIG_BLOCK, &set, &old);
  gFd = fd;
  gSaved = saved;
  gRaw = raw;
  gResumed = 0;
  installHandlers();
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    std::string why = errnoText("cannot set up the terminal");
    uninstallHandlers();
    gFd = -1;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    ::close(fd);
    return errs::fail(why);
  }
  writeRaw(STDOUT_FILENO, kHideCursor, sizeof kHideCursor - 1);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return std::unique_ptr<Terminal>(new Terminal(fd));
}

Terminal::~Terminal() {
  // No handler may switch raw mode back on once the settings are restored.
  sigset_t set = handledSignals(), old;
  sigprocmask(SIG_BLOCK, &set, &old);
  restoreSettings();
  uninstallHandlers();
  gFd = -1;
  ::close(fd_);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

errs::Result<bool> Terminal::fill(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  int r = ::poll(&p, 1, timeoutMs);
  if (r < 0) {
    if (errno == EINTR) return false;
    return errs::fail(errnoText("cannot read the terminal"));
  }
  if (r == 0) return false;
  char buf[256];
  ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return false;
    return errs::fail(errnoText("cannot read the terminal"));
  }
  if (n == 0) return errs::fail("cannot read the terminal: it was closed");
  pending_.append(buf, static_cast<size_t>(n));
  return true;
}

bool Terminal::redrawWaiting() const { return gResumed != 0; }

bool Terminal::takeRedraw() {
  if (!gResumed) return false;
  gResumed = 0;
  return true;
}

void Terminal::write(std::string_view text) { writeRaw(STDOUT_FILENO, text.data(), text.size()); }

TerminalSize Terminal::size() const {
  winsize ws{};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0) return {};
  return {ws.ws_row, ws.ws_col};
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace platform
