/*
 * Checks the terminal project picker through its public API. PickerModel takes a title and a list
 * of rows, then changes in response to key names passed to press(). The movement and outcome tests
 * inspect its selection, paging and end state after a sequence of keys. The view tests compare the
 * fifteen lines that view() draws, using a Styler that has colour turned off. The last test covers
 * the text helpers that measure, cut and clean each line.
 */
#include "ui/picker_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Rows are numbered from 1, so the row at zero-based index i has the title "p(i+1)" and the slug
// "slug(i+1)".
std::vector<ui::ListItem> rows(int n) {
  std::vector<ui::ListItem> items;
  for (int i = 1; i <= n; ++i) items.push_back({"p" + std::to_string(i), "slug" + std::to_string(i)});
  return items;
}

// Each key is pressed in order on a new model, and the model is returned so its state can be
// checked.
ui::PickerModel pressAll(int n, const std::vector<std::string>& keys) {
  ui::PickerModel m("Select a project", rows(n));
  for (const auto& k : keys) m.press(k);
  return m;
}

// index is zero-based across the whole list and page is zero-based; perPage and pages are what the
// model reports once every key has been pressed.
struct MoveCase {
  const char* name;
  int rows;
  std::vector<std::string> keys;
  size_t index;
  int page;
  int perPage;
  int pages;
};

// Each row takes a title line, a slug line and a blank line, so the short help leaves room for
// three rows per page. Five rows therefore make two pages: right from index 2 wants the third row
// of page 1, which holds only indexes 3 and 4, so the selection moves up to 4.
TEST(PickerModel, MovementAndPaging) {
  const MoveCase cases[] = {
      {"two rows start on the first", 2, {}, 0, 0, 3, 1},
      {"two rows down", 2, {"down"}, 1, 0, 3, 1},
      {"down at the bottom stays", 2, {"down", "down", "j"}, 1, 0, 3, 1},
      {"up at the top stays", 2, {"up", "k"}, 0, 0, 3, 1},
      {"one page has no paging keys", 2, {"right", "l", "pgdown", "f", "d"}, 0, 0, 3, 1},
      {"five rows: two pages of three", 5, {}, 0, 0, 3, 2},
      {"down from a page's last row opens the next", 5, {"down", "down", "down"}, 3, 1, 3, 2},
      {"up from a page's first row closes it", 5, {"down", "down", "down", "up"}, 2, 0, 3, 2},
      {"end selects the very last", 5, {"end"}, 4, 1, 3, 2},
      {"G is end", 5, {"G"}, 4, 1, 3, 2},
      {"home selects the very first", 5, {"end", "home"}, 0, 0, 3, 2},
      {"g is home", 5, {"G", "g"}, 0, 0, 3, 2},
      {"down at the very last stays", 5, {"end", "down"}, 4, 1, 3, 2},
      {"right keeps the place on the page", 5, {"right"}, 3, 1, 3, 2},
      {"right from row 3 moves up on a short page", 5, {"down", "down", "right"}, 4, 1, 3, 2},
      {"no page after the last", 5, {"right", "l", "pgdown", "f", "d"}, 3, 1, 3, 2},
      {"no page before the first", 5, {"down", "left", "h", "pgup", "b", "u"}, 1, 0, 3, 2},
      {"left keeps the place on the page", 5, {"end", "left"}, 1, 0, 3, 2},
      {"every prev-page key", 5, {"right", "h"}, 0, 0, 3, 2},
      {"pgup", 5, {"right", "pgup"}, 0, 0, 3, 2},
      {"b", 5, {"right", "b"}, 0, 0, 3, 2},
      {"u", 5, {"right", "u"}, 0, 0, 3, 2},
      {"l", 5, {"l"}, 3, 1, 3, 2},
      {"pgdown", 5, {"pgdown"}, 3, 1, 3, 2},
      {"f", 5, {"f"}, 3, 1, 3, 2},
      {"d", 5, {"d"}, 3, 1, 3, 2},
      {"slash does nothing", 5, {"down", "/"}, 1, 0, 3, 2},
      {"unbound keys do nothing", 5, {"down", "x", "tab", "ctrl+a", "alt+q"}, 1, 0, 3, 2},
      {"full help: fewer rows per page", 5, {"?"}, 0, 0, 1, 5},
      {"full help keeps the selected row", 5, {"end", "?"}, 4, 4, 1, 5},
      {"closing the help keeps it too", 5, {"end", "?", "up", "?"}, 3, 1, 3, 2},
      {"full help on a short list", 2, {"down", "?"}, 1, 0, 2, 1},
      // Three rows fit two to a page with the short full help, but two pages add
      // the paging keys to it, which leaves room for one row.
      {"full help settles with its paging keys", 3, {"?"}, 0, 0, 1, 3},
  };
  // Every case starts from a fresh model, and none of these keys may end the picker.
  for (const auto& c : cases) {
    auto m = pressAll(c.rows, c.keys);
    EXPECT_EQ(m.index(), c.index) << c.name;
    EXPECT_EQ(m.page(), c.page) << c.name;
    EXPECT_EQ(m.perPage(), c.perPage) << c.name;
    EXPECT_EQ(m.totalPages(), c.pages) << c.name;
    EXPECT_FALSE(m.done()) << c.name;
  }
}

// choice is the title of the chosen row, or empty when nothing was chosen; quitting is whether the
// program is expected to stop.
struct EndCase {
  const char* name;
  std::vector<ui::ListItem> items;
  std::vector<std::string> keys;
  ui::PickerEnd end;
  std::string choice;
  bool quitting;
};

// Enter, q and ctrl+c set quitting, while esc ends with Abandon and leaves quitting false. Enter
// on an empty list still reports Chosen, with an empty choice.
TEST(PickerModel, Outcome) {
  const EndCase cases[] = {
      {"enter at once", rows(2), {"enter"}, ui::PickerEnd::Chosen, "p1", true},
      {"down then enter", rows(2), {"down", "enter"}, ui::PickerEnd::Chosen, "p2", true},
      {"enter on the second page", rows(5), {"end", "enter"}, ui::PickerEnd::Chosen, "p5", true},
      {"q", rows(2), {"down", "q"}, ui::PickerEnd::Quit, "", true},
      {"ctrl+c", rows(2), {"ctrl+c"}, ui::PickerEnd::Quit, "", true},
      {"esc leaves through the list", rows(2), {"esc"}, ui::PickerEnd::Abandon, "", false},
      {"keys after the end are ignored", rows(2), {"esc", "enter"}, ui::PickerEnd::Abandon, "", false},
      {"a row with an empty title", {{"", "nameless"}}, {"enter"}, ui::PickerEnd::Chosen, "", true},
      {"no rows", {}, {"down", "enter"}, ui::PickerEnd::Chosen, "", true},
  };
  for (const auto& c : cases) {
    ui::PickerModel m("t", c.items);
    for (const auto& k : c.keys) m.press(k);
    EXPECT_EQ(m.end(), c.end) << c.name;
    EXPECT_EQ(m.choice(), c.choice) << c.name;
    EXPECT_EQ(m.quitting(), c.quitting) << c.name;
  }
}

// With colour off, rendered lines hold no escape codes, so they can be compared as plain strings.
const ui::Styler plain(false);

TEST(PickerView, TwoRowsFillFifteenLinesWithoutPageDots) {
  ui::PickerModel m("Select a project", rows(2));
  m.press("down");
  const std::vector<std::string> want = {
      "",
      "  Select a project",
      "",
      "  p1",
      "  slug1",
      "",
      "\u2502 p2",
      "\u2502 slug2",
      "",
      "",
      "",
      "",
      "",  // no page indicator with one page
      "",
      "  \u2191/k up \u2022 \u2193/j down \u2022 q quit \u2022 ? more",
  };
  EXPECT_EQ(m.view(plain), want);
}

// Pressing right moves to page 1, which holds p4 (selected, since it keeps row 0 of the page) and
// p5. The dot line has one dot per page.
TEST(PickerView, FiveRowsShowPageDotsAndTheFullHelp) {
  ui::PickerModel m("Select default environment", rows(5));
  m.press("right");
  auto v = m.view(plain);
  ASSERT_EQ(v.size(), 15u);
  EXPECT_EQ(v[3], "\u2502 p4");
  EXPECT_EQ(v[6], "  p5");
  EXPECT_EQ(v[12], "  \u2022\u2022");
  // The current page's dot is the highlighted one.
  auto coloured = m.view(ui::Styler(true));
  EXPECT_EQ(coloured[12], "  \x1b[90m\u2022\x1b[0m\x1b[37m\u2022\x1b[0m");

  // The full help uses six lines, which leaves one row per page, so five rows give five dots.
  m.press("?");
  v = m.view(plain);
  const std::vector<std::string> want = {
      "",
      "  Select default environment",
      "",
      "\u2502 p4",
      "\u2502 slug4",
      "",
      "",
      "  \u2022\u2022\u2022\u2022\u2022",
      "",
      "  \u2191/k      up             q quit",
      "  \u2193/j      down           ? close help",
      "  \u2190/h/pgup prev page",
      "  \u2192/l/pgdn next page",
      "  g/home   go to start",
      "  G/end    go to end",
  };
  EXPECT_EQ(v, want);
  // Every drawn line must fit in kWidth columns.
  for (const auto& line : v) EXPECT_LE(ui::displayWidth(line), ui::PickerModel::kWidth) << line;
}

// The title line is a two-column indent plus 37 characters and the ellipsis, which makes 40
// columns, and row text is cut to the same length.
TEST(PickerView, LongTextIsCutWithAnEllipsisAndOnlyFirstLinesShow) {
  std::string longTitle(50, 'x');
  // The second row's title starts with an escape byte and its slug contains a tab, to check that
  // both are cleaned before drawing.
  ui::PickerModel m(std::string(60, 'T'), {{longTitle, "first line\nsecond line"}, {"\x1b[31mred", "tab\there"}});
  auto v = m.view(plain);
  EXPECT_EQ(v[1], "  " + std::string(37, 'T') + "\u2026");
  EXPECT_EQ(v[3], "\u2502 " + std::string(37, 'x') + "\u2026");
  // Only the first line of a multi-line slug is drawn.
  EXPECT_EQ(v[4], "\u2502 first line");
  // Control characters from the service never reach the terminal as such.
  EXPECT_EQ(v[6], "  \uFFFD[31mred");
  // The tab is drawn as a single space.
  EXPECT_EQ(v[7], "  tab here");
  for (const auto& line : v) EXPECT_LE(ui::displayWidth(line), ui::PickerModel::kWidth);
}

// After q, view() returns no lines at all. After esc, it still returns all fifteen lines.
TEST(PickerView, NothingIsDrawnAfterQuitButEscKeepsTheFrame) {
  ui::PickerModel q("t", rows(2));
  q.press("q");
  EXPECT_TRUE(q.view(plain).empty());
  ui::PickerModel esc("t", rows(2));
  esc.press("esc");
  EXPECT_EQ(esc.view(plain).size(), 15u);
}

// displayWidth counts terminal columns, not bytes.
TEST(PickerText, WidthsAndCutting) {
  EXPECT_EQ(ui::displayWidth("abc"), 3);
  EXPECT_EQ(ui::displayWidth("\u65e5\u672c"), 4);             // two wide characters
  EXPECT_EQ(ui::displayWidth("e\u0301"), 1);                  // a combining accent
  EXPECT_EQ(ui::displayWidth("\x1b[1;92mab\x1b[0m"), 2);      // styles take no room
  EXPECT_EQ(ui::truncateText("abcdef", 6), "abcdef");
  EXPECT_EQ(ui::truncateText("abcdefg", 6), "abcde\u2026");
  // With a limit of 4, the first wide character (2 columns) plus the ellipsis (1 column) makes 3.
  // Adding the second wide character would make 5, so it is dropped.
  EXPECT_EQ(ui::truncateText("\u65e5\u672c\u8a9e", 4), "\u65e5\u2026");  // a wide char never split
  // clipLine counts only visible characters and keeps the escape sequences, including the closing
  // reset.
  EXPECT_EQ(ui::clipLine("\x1b[1mabcdef\x1b[0m", 3), "\x1b[1mabc\x1b[0m");
  EXPECT_EQ(ui::clipLine("abc", 5), "abc");
  EXPECT_EQ(ui::sanitizeLine("a\xff" "b"), "a\uFFFD" "b");  // invalid UTF-8
}

}  // namespace
