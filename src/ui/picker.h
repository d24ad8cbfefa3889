// The list picker: choose one row of a short list with the keyboard.
#pragma once

#include <string>
#include <vector>

#include "errs/error.h"

namespace ui {

struct ListItem {
  std::string title;  // returned when chosen
  std::string desc;   // second line
};

// Runs the picker on the controlling terminal. Returns the chosen title, or a
// failure ("no selection made" when left without a choice).
errs::Result<std::string> pickFromList(const std::string& title, const std::vector<ListItem>& items);

}  // namespace ui
