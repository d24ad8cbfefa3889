#include "ui/picker.h"

namespace ui {

errs::Result<std::string> pickFromList(const std::string&, const std::vector<ListItem>&) {
  return errs::fail("no selection made");
}

}  // namespace ui
