/*
 * Checks popup menus by asking Windows what the finished menu holds. The tests with entries build
 * a model, pass it to buildPopupMenu, copy the entries out with readBack and destroy the menu
 * before comparing. The parameterized cases cover order, separators and ids; two plain tests cover
 * ampersands and an empty model.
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

// Asks by position, not by id, so separators and entries with an unexpected id are reported too.
// Text beyond 255 characters would be cut.
std::vector<Shown> readBack(HMENU popup) {
  std::vector<Shown> out;
  const int count = GetMenuItemCount(popup);
  for (int i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
    info.dwTypeData = text;
    // On input cch is the buffer's size; Windows overwrites it with the text's length, so info is
    // set up afresh for each item.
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

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class TrayMenuTest : public testing::TestWithParam<MenuCase> {};

TEST_P(TrayMenuTest, ItemsInTheModelsOrderWithItsIds) {
  const MenuCase& c = GetParam();
  const Menu menu = trayMenu(c.withController);
  HMENU popup = buildPopupMenu(menu);
  ASSERT_NE(popup, nullptr);
  const std::vector<Shown> shown = readBack(popup);
  // Destroyed before the comparisons, since a failed ASSERT returns from the test at once and
  // would leave the menu behind.
  DestroyMenu(popup);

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
    // With the controller, "Quit" is the fifth entry, so its id 5 must lead back to that same item
    // in the model.
    EXPECT_EQ(menu.find(static_cast<std::int32_t>(shown[i].id)), &item);
  }
}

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

// A model without items is valid: the result is a real menu with a count of 0, not the nullptr
// that stands for failure.
TEST(TrayMenu, AnEmptyModelGivesAnEmptyMenu) {
  HMENU popup = buildPopupMenu(Menu());
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(GetMenuItemCount(popup), 0);
  DestroyMenu(popup);
}

}  // namespace
}  // namespace desktop::shell::win32
