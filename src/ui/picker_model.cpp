/*
 * Implements the picker's model without a terminal: text measuring and cutting for the fixed
 * frame, key handling that moves a page-and-cursor selection, and drawing the frame as lines of
 * styled text. The fields page_ and cursor_ move against perPage_ and totalPages_, and
 * updatePaging recomputes those two whenever the help's height can change: at construction, and
 * when "?" toggles the full help. view and helpLines read that state and pass hasPages() as
 * pageKeys, the same choice updatePaging settles on, so the rows' area always matches the help
 * drawn below it. Widths come from displayWidth, which skips escape sequences, so styled strings
 * measure as their visible text.
 */
#include "ui/picker_model.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "text/text.h"

namespace ui {

namespace {

// ---- UTF-8 -------------------------------------------------------------------

using text::appendUtf8;
using text::kReplacement;

// Advances i past one code point; callers take the bytes between the old and new i as that
// character's encoding.
char32_t nextCodepoint(std::string_view s, size_t& i) { return text::next(s, i); }

// Both bounds are inclusive, so a single code point is written as {x, x}.
struct Range {
  char32_t lo, hi;
};

// Linear scan, so the order of the table does not matter.
bool inRanges(char32_t cp, const Range* begin, const Range* end) {
  return std::any_of(begin, end, [cp](const Range& r) { return cp >= r.lo && cp <= r.hi; });
}

// Combining marks, zero-width characters and variation selectors.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x2028, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and full-width characters, and emoji presentation.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

int codepointWidth(char32_t cp) {
  // The zero-width table is tried first, so a code point listed in both tables counts 0. Anything
  // in neither table, ASCII included, counts 1.
  if (inRanges(cp, std::begin(kZeroWidth), std::end(kZeroWidth))) return 0;
  if (inRanges(cp, std::begin(kWide), std::end(kWide))) return 2;
  return 1;
}

// Length of the escape sequence starting at text[i] (an ESC), or 1 when it is
// a lone ESC. CSI sequences run to their final byte.
size_t escapeLength(std::string_view text, size_t i) {
  // A lone ESC, or an ESC as the last byte, is skipped by itself, and the byte after it is
  // measured as ordinary text.
  if (i + 1 >= text.size() || text[i + 1] != '[') return 1;
  size_t k = i + 2;
  while (k < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[k]);
    ++k;
    // Parameter bytes are copied through until the first byte in 0x40..0x7E, which ends the
    // sequence. For example, "\x1b[1;36m" stops at 'm' and has length 7.
    if (c >= 0x40 && c <= 0x7E) break;
  }
  // When no final byte arrives, k reaches the end and the rest of the text counts as one escape.
  return k - i;
}

// ---- styles ----------------------------------------------------------------------
// A calm look: the title in bold blue, the selected row marked by a cyan bar,
// descriptions and help in grey.
constexpr Style kTitleStyle{true, 12};
// Fields are {bold, palette index}. kNormalTitleStyle's default {} has neither, so Styler::render
// returns its text unchanged.
constexpr Style kSelectedTitleStyle{true, 6};
constexpr Style kSelectedDescStyle{false, 6};
constexpr Style kNormalTitleStyle{};
constexpr Style kNormalDescStyle{false, 8};
constexpr Style kActiveDotStyle{false, 7};
constexpr Style kInactiveDotStyle{false, 8};
constexpr Style kHelpKeyStyle{false, 7};
constexpr Style kHelpDescStyle{false, 8};
constexpr Style kHelpSepStyle{false, 8};

// The bar is two columns wide, the same as kIndent, so selected and unselected rows start their
// text at the same column.
constexpr std::string_view kSelectedBar = "\u2502 ";  // │
constexpr std::string_view kDot = "\u2022";          // •
constexpr std::string_view kShortHelpSep = " \u2022 ";
constexpr std::string_view kColumnSep = "    ";

// A negative count gives no padding rather than failing, so width arithmetic that goes below zero
// is harmless.
std::string spaces(int n) { return std::string(static_cast<size_t>(std::max(0, n)), ' '); }

}  // namespace

// ---- text measuring --------------------------------------------------------------

int displayWidth(std::string_view text) {
  // Escape sequences add nothing. Every other code point adds 0, 1 or 2 by the range tables.
  int width = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\x1b') {
      i += escapeLength(text, i);
      continue;
    }
    width += codepointWidth(nextCodepoint(text, i));
  }
  return width;
}

std::string truncateText(std::string_view text, int width) {
  // Text that already fits is returned whole, ellipsis-free.
  if (displayWidth(text) <= width) return std::string(text);
  // With no columns there is no room even for the ellipsis.
  if (width <= 0) return {};
  std::string out;
  int used = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    int w = codepointWidth(nextCodepoint(text, i));
    // One column is kept for the ellipsis. For example, "abcdef" at width 4 keeps "abc" and gives
    // "abc…". A wide character that would cross the limit is dropped, so the result can be one
    // column narrower.
    if (used + w > width - 1) break;
    out.append(text.substr(start, i - start));
    used += w;
  }
  out += "\u2026";  // …
  return out;
}

// Escape sequences are copied as they come, because they take no columns. The first code point
// that would overflow ends the copy, and escapes after it are dropped.
std::string clipLine(std::string_view line, int width) {
  std::string out;
  int used = 0;
  bool styled = false;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\x1b') {
      size_t n = escapeLength(line, i);
      out.append(line.substr(i, n));
      styled = true;
      i += n;
      continue;
    }
    size_t start = i;
    int w = codepointWidth(nextCodepoint(line, i));
    if (used + w > width) break;
    out.append(line.substr(start, i - start));
    used += w;
  }
  // The reset is added only when an escape was seen, so plain lines stay plain. It closes a style
  // whose own reset was cut off.
  if (styled) out += "\x1b[0m";
  return out;
}

std::string sanitizeLine(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // Only the text before the first newline is kept.
    if (text[i] == '\n') break;
    char32_t cp = nextCodepoint(text, i);
    // Carriage returns are dropped, not replaced.
    if (cp == '\r') continue;
    if (cp == '\t') cp = ' ';
    // Tabs were already turned into spaces, so only the other control characters reach this
    // replacement.
    if (text::isControl(cp)) cp = kReplacement;
    appendUtf8(out, cp);
  }
  return out;
}

// ---- the model -------------------------------------------------------------------

namespace {

// The list's key table, as configured for the picker. Filtering is off, so "/"
// is bound to nothing. "q" also belongs to the list's quit binding, but the
// picker takes it (with "ctrl+c") before the list sees it; "esc" reaches it.
const KeyBinding kUp{{"up", "k"}, "\u2191/k", "up"};
const KeyBinding kDown{{"down", "j"}, "\u2193/j", "down"};
const KeyBinding kPrevPage{{"left", "h", "pgup", "b", "u"}, "\u2190/h/pgup", "prev page"};
const KeyBinding kNextPage{{"right", "l", "pgdown", "f", "d"}, "\u2192/l/pgdn", "next page"};
const KeyBinding kGoToStart{{"home", "g"}, "g/home", "go to start"};
const KeyBinding kGoToEnd{{"end", "G"}, "G/end", "go to end"};
const KeyBinding kQuit{{"q", "esc"}, "q", "quit"};
// Both bindings use "?". press tests only kShowFullHelp and toggles the help, so kCloseFullHelp
// serves only as the label shown in the full help.
const KeyBinding kShowFullHelp{{"?"}, "?", "more"};
const KeyBinding kCloseFullHelp{{"?"}, "?", "close help"};

// Key names compare exactly, so "g" and "G" reach different bindings.
bool matches(const KeyBinding& b, std::string_view key) {
  return std::find(b.keys.begin(), b.keys.end(), key) != b.keys.end();
}

// Lines the title bar takes (the title and a blank line) and the page
// indicator's line; the rest of the height is shared by rows and help.
constexpr int kTitleLines = 2;
constexpr int kPaginationLines = 1;

}  // namespace

PickerModel::PickerModel(std::string title, std::vector<ListItem> items)
    : title_(std::move(title)), items_(std::move(items)) {
  // Paging is settled before the first press or view, because both rely on perPage_ and
  // totalPages_.
  updatePaging();
}

// For example, with 4 items and 3 per page, page 0 holds 3 and page 1 holds 1. An empty list gives
// 0.
int PickerModel::itemsOnPage() const {
  int n = static_cast<int>(items_.size());
  int start = page_ * perPage_;
  return std::clamp(n - start, 0, perPage_);
}

int PickerModel::pagesFor(int perPage) const {
  int n = static_cast<int>(items_.size());
  // Rounds up and never goes below 1, so an empty list still has page 0 and totalPages_ - 1 stays
  // a valid page.
  return std::max(1, (n + perPage - 1) / perPage);
}

int PickerModel::perPageFor(bool fullHelp, bool pageKeys) const {
  int avail = kHeight - kTitleLines - kPaginationLines - helpHeight(fullHelp, pageKeys);
  // Each row takes kRowHeight lines plus a gap, except the last, so adding one gap to avail counts
  // that. With the short help: 14-2-1-2 = 9 lines, and (9+1)/3 = 3 rows filling 8 lines. At least
  // one row is always allowed.
  return std::max(1, (avail + kRowGap) / (kRowHeight + kRowGap));
}

void PickerModel::updatePaging() {
  // The current absolute index, clamped to the last item, so a shorter page count cannot leave it
  // past the end.
  int idx = items_.empty() ? 0 : std::min(static_cast<int>(index()), static_cast<int>(items_.size()) - 1);
  // The paging keys show in the full help only with two pages or more, and
  // the help's height decides the rows per page: settle both together.
  int per = perPageFor(fullHelp_, false);
  // Second pass: with 4 items and the full help, the first pass gives 2 per page and 2 pages. The
  // paging keys then make the first column 6 rows and the help 7 lines, leaving 4 lines, so 1 per
  // page and 4 pages. Fewer rows per page only adds pages, so hasPages() stays true.
  int pages = pagesFor(per);
  if (pages > 1) {
    per = perPageFor(fullHelp_, true);
    pages = pagesFor(per);
  }
  perPage_ = per;
  totalPages_ = pages;
  // The page and row are derived again from the absolute index, so the same item stays selected.
  // For example, index 3 with 1 per page gives page 3, row 0.
  page_ = idx / per;
  cursor_ = idx % per;
}

void PickerModel::press(std::string_view key) {
  // Any end, including Abandon, makes every later key a no-op.
  if (done()) return;

  // The picker's own keys.
  if (key == "q" || key == "ctrl+c") {
    // quitting_ is set only here and on "enter", and it makes view return nothing. Abandon leaves
    // it false, so the last frame stays drawn.
    quitting_ = true;
    end_ = PickerEnd::Quit;
    return;
  }
  if (key == "enter") {
    size_t i = index();
    // On an empty list, "enter" still ends the picker as Chosen, with choice_ left empty.
    if (i < items_.size()) choice_ = items_[i].title;
    quitting_ = true;
    end_ = PickerEnd::Chosen;
    return;
  }

  // Everything else is the list's.
  bool hasItems = !items_.empty();
  if (matches(kQuit, key)) {
    end_ = PickerEnd::Abandon;
    return;
  }
  if (hasItems && matches(kUp, key)) {
    // Going up from a page's first row moves to the last row of the previous page. On page 0 the
    // selection stays on row 0.
    if (--cursor_ < 0) {
      if (page_ == 0) {
        cursor_ = 0;
      } else {
        --page_;
        cursor_ = itemsOnPage() - 1;
      }
    }
  } else if (hasItems && matches(kDown, key)) {
    int onPage = itemsOnPage();
    // Going down past a page's last row moves to row 0 of the next page. On the last page the
    // selection stays on its last row.
    if (++cursor_ >= onPage) {
      if (page_ < totalPages_ - 1) {
        ++page_;
        cursor_ = 0;
      } else {
        cursor_ = std::max(0, onPage - 1);
      }
    }
  } else if (hasPages() && matches(kPrevPage, key)) {
    // Page keys change only the page and keep the row. The clamp at the end of press pulls the row
    // onto a shorter page.
    if (page_ > 0) --page_;
  } else if (hasPages() && matches(kNextPage, key)) {
    if (page_ < totalPages_ - 1) ++page_;
  } else if (hasItems && matches(kGoToStart, key)) {
    page_ = 0;
    cursor_ = 0;
  } else if (hasItems && matches(kGoToEnd, key)) {
    page_ = totalPages_ - 1;
    // The last page may be partly filled, so its own item count picks the row.
    cursor_ = itemsOnPage() - 1;
  } else if (matches(kShowFullHelp, key)) {
    fullHelp_ = !fullHelp_;
    // The help's height changes with the toggle, so rows per page and pages are recomputed around
    // the selected item.
    updatePaging();
  }

  // A shorter page moves the selection up to its last row.
  int onPage = itemsOnPage();
  // For example, with 4 items and 3 per page, row 2 on page 0 followed by next page lands on page
  // 1, which holds 1 item, so the row becomes 0.
  if (cursor_ > onPage - 1) cursor_ = std::max(0, onPage - 1);
}

// ---- key help ----------------------------------------------------------------------

std::vector<const KeyBinding*> PickerModel::shortHelpBindings() const {
  std::vector<const KeyBinding*> out;
  // Up and down are offered only when there are rows to move through.
  if (!items_.empty()) {
    out.push_back(&kUp);
    out.push_back(&kDown);
  }
  out.push_back(&kQuit);
  out.push_back(&kShowFullHelp);
  return out;
}

// The paging keys appear only when pageKeys is set. With an empty list and one page the movement
// column is empty and is left out, so only the quit column remains.
std::vector<std::vector<const KeyBinding*>> PickerModel::fullHelpColumns(bool pageKeys) const {
  std::vector<const KeyBinding*> moves;
  if (!items_.empty()) {
    moves.push_back(&kUp);
    moves.push_back(&kDown);
  }
  if (pageKeys) {
    moves.push_back(&kPrevPage);
    moves.push_back(&kNextPage);
  }
  if (!items_.empty()) {
    moves.push_back(&kGoToStart);
    moves.push_back(&kGoToEnd);
  }
  std::vector<std::vector<const KeyBinding*>> cols;
  if (!moves.empty()) cols.push_back(std::move(moves));
  cols.push_back({&kQuit, &kCloseFullHelp});
  return cols;
}

int PickerModel::helpHeight(bool fullHelp, bool pageKeys) const {
  // The full help is one blank line plus its tallest column. With items and no page keys that is 4
  // rows, so 5 lines. With page keys it is 6 rows, so 7 lines. An empty list with one page gives 3
  // lines.
  if (!fullHelp) return 2;  // a blank line and the one-line help
  size_t rows = 0;
  for (const auto& col : fullHelpColumns(pageKeys)) rows = std::max(rows, col.size());
  return 1 + static_cast<int>(rows);
}

std::vector<std::string> PickerModel::helpLines(const Styler& st, bool pageKeys) const {
  // Columns left after the indent, the same text width the rows get.
  const int room = kWidth - kIndent;
  if (!fullHelp_) {
    std::string line = spaces(kIndent);
    int used = 0;
    bool first = true;
    for (const KeyBinding* b : shortHelpBindings()) {
      std::string plain = std::string(first ? "" : kShortHelpSep) + std::string(b->helpKey) + " " +
                          std::string(b->helpDesc);
      // Measured on the unstyled text, because render may add escapes that take no columns.
      int w = displayWidth(plain);
      if (used + w > room) {
        // Bindings that do not fit are dropped. A grey " …" marks the cut only if two columns
        // remain.
        if (used + 2 <= room) line += st.render(kHelpSepStyle, " \u2026");
        break;
      }
      if (!first) line += st.render(kHelpSepStyle, kShortHelpSep);
      line += st.render(kHelpKeyStyle, b->helpKey) + " " + st.render(kHelpDescStyle, b->helpDesc);
      used += w;
      first = false;
    }
    return {line};
  }

  // The full help: columns of "key description", keys aligned per column.
  auto cols = fullHelpColumns(pageKeys);
  size_t rows = 0;
  for (const auto& col : cols) rows = std::max(rows, col.size());
  // Every help line starts with the indent. Columns are then appended one at a time across all
  // rows.
  std::vector<std::string> lines(rows, spaces(kIndent));
  for (size_t c = 0; c < cols.size(); ++c) {
    int keyWidth = 0, colWidth = 0;
    for (const KeyBinding* b : cols[c]) keyWidth = std::max(keyWidth, displayWidth(b->helpKey));
    // A column's width is its widest "key description" pair, with keys padded to the column's
    // widest key.
    for (const KeyBinding* b : cols[c]) colWidth = std::max(colWidth, keyWidth + 1 + displayWidth(b->helpDesc));
    for (size_t r = 0; r < rows; ++r) {
      std::string cell;
      int w = 0;
      if (r < cols[c].size()) {
        const KeyBinding* b = cols[c][r];
        cell = st.render(kHelpKeyStyle, b->helpKey) + spaces(keyWidth - displayWidth(b->helpKey) + 1) +
               st.render(kHelpDescStyle, b->helpDesc);
        w = keyWidth + 1 + displayWidth(b->helpDesc);
      }
      if (c > 0) lines[r] += kColumnSep;
      lines[r] += cell;
      // Every column but the last is padded to its width, so the next column starts at the same
      // place on every row.
      if (c + 1 < cols.size()) lines[r] += spaces(colWidth - w);
    }
  }
  // Strips the padding and separator left on rows where the later columns are empty.
  for (auto& l : lines) {
    while (!l.empty() && l.back() == ' ') l.pop_back();
  }
  return lines;
}

// ---- the frame -------------------------------------------------------------------

std::vector<std::string> PickerModel::view(const Styler& st) const {
  // After "q", "ctrl+c" or "enter" the frame is erased, so nothing is drawn.
  if (quitting_) return {};
  const int textWidth = kWidth - kIndent;
  std::vector<std::string> lines;
  lines.emplace_back();  // the leading blank line

  // Title bar.
  lines.push_back(spaces(kIndent) + st.render(kTitleStyle, truncateText(sanitizeLine(title_), textWidth)));
  lines.emplace_back();

  // Rows of the current page, padded to the rows' area.
  int area = kHeight - kTitleLines - kPaginationLines - helpHeight(fullHelp_, hasPages());
  size_t areaStart = lines.size();
  if (items_.empty()) {
    // The placeholder takes one line of the area, and the padding below fills the rest.
    lines.push_back(spaces(kIndent) + st.render(kNormalDescStyle, "No items."));
  }
  int onPage = itemsOnPage();
  for (int r = 0; r < onPage; ++r) {
    // Absolute item index of row r on the current page.
    const ListItem& item = items_[static_cast<size_t>(page_ * perPage_ + r)];
    std::string title = truncateText(sanitizeLine(item.title), textWidth);
    std::string desc = truncateText(sanitizeLine(item.desc), textWidth);
    if (r > 0) {
      for (int g = 0; g < kRowGap; ++g) lines.emplace_back();
    }
    if (r == cursor_) {
      // The selected row swaps the indent for the bar. On the title line the bar and title share
      // one style, while the description line styles the bar and the text separately.
      lines.push_back(st.render(kSelectedTitleStyle, std::string(kSelectedBar) + title));
      lines.push_back(st.render(kSelectedTitleStyle, kSelectedBar) + st.render(kSelectedDescStyle, desc));
    } else {
      lines.push_back(spaces(kIndent) + st.render(kNormalTitleStyle, title));
      lines.push_back(spaces(kIndent) + st.render(kNormalDescStyle, desc));
    }
  }
  while (static_cast<int>(lines.size() - areaStart) < area) lines.emplace_back();

  // Page indicator: a dot per page, or "page/pages" when the dots do not fit.
  if (hasPages()) {
    std::string line = spaces(kIndent);
    // Each dot is one column, so dots are used while they fit in the text width. Otherwise the
    // page shows as, for example, "3/50" for page_ 2 of 50 pages.
    if (totalPages_ <= textWidth) {
      for (int p = 0; p < totalPages_; ++p) {
        line += st.render(p == page_ ? kActiveDotStyle : kInactiveDotStyle, kDot);
      }
    } else {
      line += st.render(kActiveDotStyle, std::to_string(page_ + 1) + "/" + std::to_string(totalPages_));
    }
    lines.push_back(line);
  } else {
    // A blank line keeps the help at the same height when there is only one page.
    lines.emplace_back();
  }

  // Key help.
  lines.emplace_back();
  // The help gets the same pageKeys choice the area above was sized for.
  for (auto& l : helpLines(st, hasPages())) lines.push_back(std::move(l));
  return lines;
}

}  // namespace ui
