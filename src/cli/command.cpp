// Placeholder dispatch: selects commands by exact words and runs them.
#include "cli/command.h"

namespace cli {

bool Call::boolFlag(const std::string& name) const {
  auto it = values_.find(name);
  return it != values_.end() && it->second == "true";
}
std::string Call::stringFlag(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? "" : it->second;
}
bool Call::changed(const std::string& name) const { return values_.count(name) > 0; }

Command& Command::add(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}
Command& Command::addPersistentFlag(Flag f) {
  persistent_.push_back(std::move(f));
  return *this;
}
Command& Command::addLocalFlag(Flag f) {
  local_.push_back(std::move(f));
  return *this;
}
std::string Command::name() const { return use_.substr(0, use_.find(' ')); }
std::string Command::commandPath() const { return parent_ ? parent_->commandPath() + " " + name() : name(); }

Outcome execute(Command& root, const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Command* cmd = &root;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    Command* next = nullptr;
    for (auto& c : cmd->children())
      if (c->name() == args[i]) next = c.get();
    if (!next) break;
    cmd = next;
  }
  if (!cmd->runnable()) {
    out << cmd->shortHelp() << "\n";
    return Success{};
  }
  Call call(*cmd, std::vector<std::string>(args.begin() + static_cast<long>(i), args.end()), {});
  Outcome o = cmd->run()(call);
  if (auto* e = std::get_if<errs::Error>(&o)) {
    err << "Error: " << e->text() << "\n";
    return ExitStatus{1};
  }
  return o;
}

}  // namespace cli
