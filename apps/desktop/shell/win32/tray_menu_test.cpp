/*
 * Checks buildPopupMenu against the neutral Menu by building real Win32 menus and asking Windows
 * what they hold. Each test fills a Menu, builds the popup, copies its entries out through
 * readBack where there are entries to compare, and destroys it. The copies are then matched by
 * position with the expected texts and by command id with the model. No window or tray icon is
 * needed, since a menu can be inspected without being shown.
 */
#include "apps/desktop/shell/win32/tray_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/base/utf16.h"

namespace desktop::shell::win32 {
namespace {

// One entry of a built popup menu as Windows reports it back.
struct Shown {
  bool separator = false;
  UINT id = 0;
  std::string text;
};

// Entries are fetched by position, so separators are found too. The result owns its strings and
// stays valid after the menu is destroyed.
std::vector<Shown> readBack(HMENU popup) {
  std::vector<Shown> out;
  const int count = GetMenuItemCount(popup);
  for (int i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
    info.dwTypeData = text;
    // Counted in characters, not bytes. GetMenuItemInfoW overwrites it with the length it copied,
    // so the structure is set up afresh for each entry.
    info.cch = static_cast<UINT>(std::size(text));
    EXPECT_TRUE(GetMenuItemInfoW(popup, static_cast<UINT>(i), TRUE, &info)) << "item " << i;
    out.push_back({(info.fType & MFT_SEPARATOR) != 0, info.wID, base::narrow(text)});
  }
  return out;
}

// The tray's menu as the program builds it: "Check for Updates" only when an
// update controller exists.
Menu trayMenu(bool withController) {
  Menu menu;
  menu.addItem("Open Fernhollow");
  menu.addItem("Preferences");
  if (withController) menu.addItem("Check for Updates");
  menu.addSeparator();
  menu.addItem("Quit");
  return menu;
}

struct MenuCase {
  const char* name;
  bool withController;
  std::vector<std::string> texts;  // "-" for a separator
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of its raw bytes.
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class TrayMenuTest : public testing::TestWithParam<MenuCase> {};

TEST_P(TrayMenuTest, ItemsInTheModelsOrderWithItsIds) {
  const MenuCase& c = GetParam();
  const Menu menu = trayMenu(c.withController);
  HMENU popup = buildPopupMenu(menu);
  ASSERT_NE(popup, nullptr);
  const std::vector<Shown> shown = readBack(popup);
  // Destroyed before the first assertion on its contents, because a failing ASSERT returns from
  // the test at once and would leak the menu.
  DestroyMenu(popup);

  // The sizes must agree before the loop, which uses one index for the popup, the expected texts
  // and the model's items.
  ASSERT_EQ(shown.size(), c.texts.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    const MenuItem& item = *menu.items()[i];
    if (c.texts[i] == "-") {
      EXPECT_TRUE(shown[i].separator);
      continue;
    }
    EXPECT_FALSE(shown[i].separator);
    EXPECT_EQ(shown[i].text, c.texts[i]);
    // The command TrackPopupMenu answers is the id the tray looks up.
    EXPECT_EQ(shown[i].id, static_cast<UINT>(item.id()));
    // Compares addresses: the id must lead back to this very item, not merely to one with the same
    // text.
    EXPECT_EQ(menu.find(static_cast<std::int32_t>(shown[i].id)), &item);
  }
}

// The case's name becomes part of the test's name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Menus, TrayMenuTest,
    testing::Values(
        MenuCase{"WithController",
                 true,
                 {"Open Fernhollow", "Preferences", "Check for Updates", "-", "Quit"}},
        MenuCase{"WithoutController", false, {"Open Fernhollow", "Preferences", "-", "Quit"}}),
    [](const testing::TestParamInfo<MenuCase>& info) { return info.param.name; });

TEST(TrayMenu, AmpersandsShowAsTheyAreWritten) {
  struct Row {
    const char* text;
    const char* stored;  // what the menu holds: "&" doubled, else it marks an accelerator
  };
  // The lone "&" covers a text that is nothing but a mark, and "Grüße" covers the conversion to
  // UTF-16 and back outside ASCII.
  const Row rows[] = {
      {"Save & Quit", "Save && Quit"}, {"&", "&&"}, {"No mark", "No mark"}, {"Grüße", "Grüße"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Menu menu;
    menu.addItem(row.text);
    HMENU popup = buildPopupMenu(menu);
    ASSERT_NE(popup, nullptr);
    const std::vector<Shown> shown = readBack(popup);
    DestroyMenu(popup);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, row.stored);
  }
}

// A notification's actions go above the last item and the separator that
// sets it apart, with ids of their own.
TEST(TrayMenu, ExtraItemsStandAboveTheLastItemAndItsSeparator) {
  struct Row {
    const char* name;
    std::vector<std::string> model;  // "-" for a separator
    std::vector<std::string> extra;
    std::vector<std::string> shown;
  };
  // The rows cover each way the insertion point is found. With four model items it starts at index
  // 3, before "Quit", and moves to 2 because a separator stands there. With {"Open", "Quit"} it
  // stays at 1, as index 0 is no separator. With one item or none it is 0, and the empty model
  // still gets its extra item.
  const Row rows[] = {
      {"the program's menu",
       {"Open Fernhollow", "Preferences", "-", "Quit"},
       {"Keep Running 1 Hour"},
       {"Open Fernhollow", "Preferences", "Keep Running 1 Hour", "-", "Quit"}},
      {"two extra items keep their order",
       {"Open", "-", "Quit"},
       {"A", "B"},
       {"Open", "A", "B", "-", "Quit"}},
      {"no separator before the last", {"Open", "Quit"}, {"A"}, {"Open", "A", "Quit"}},
      {"only the last item", {"Quit"}, {"A"}, {"A", "Quit"}},
      {"an empty model", {}, {"A"}, {"A"}},
      {"no extra items", {"Open", "-", "Quit"}, {}, {"Open", "-", "Quit"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Menu menu;
    for (const std::string& text : row.model) {
      if (text == "-") {
        menu.addSeparator();
      } else {
        menu.addItem(text);
      }
    }
    HMENU popup = buildPopupMenu(menu, row.extra);
    ASSERT_NE(popup, nullptr);
    const std::vector<Shown> shown = readBack(popup);
    DestroyMenu(popup);
    ASSERT_EQ(shown.size(), row.shown.size());
    std::size_t extraIndex = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      SCOPED_TRACE("item " + std::to_string(i));
      if (row.shown[i] == "-") {
        EXPECT_TRUE(shown[i].separator);
        continue;
      }
      EXPECT_EQ(shown[i].text, row.shown[i]);
      // Extra items are recognised by text, in order, so a row's extra texts must differ from its
      // model texts. For {"A", "B"} the expected ids are 0x7000 and 0x7001.
      const bool isExtra = extraIndex < row.extra.size() && row.extra[extraIndex] == row.shown[i];
      if (isExtra) {
        EXPECT_EQ(shown[i].id, kExtraItemFirstId + extraIndex);
        ++extraIndex;
      } else {
        // Must stop the test on null, since the next line dereferences the result.
        ASSERT_NE(menu.find(static_cast<std::int32_t>(shown[i].id)), nullptr);
        EXPECT_EQ(menu.find(static_cast<std::int32_t>(shown[i].id))->text(), row.shown[i]);
      }
    }
    // Shows that every extra item turned up, and in the given order, since the index only advances
    // on a match.
    EXPECT_EQ(extraIndex, row.extra.size());
  }
}

TEST(TrayMenu, AnEmptyModelGivesAnEmptyMenu) {
  // Tells an empty menu apart from a failed build, which gives nullptr.
  HMENU popup = buildPopupMenu(Menu());
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(GetMenuItemCount(popup), 0);
  DestroyMenu(popup);
}

}  // namespace
}  // namespace desktop::shell::win32
