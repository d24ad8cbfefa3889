// Shared libraries loaded at run time, so that commands which never need one
// do not load it (nor what it brings along): a library is opened by its file
// name, with lazy binding and its symbols kept to itself, and its functions
// are looked up by name. A library stays loaded until the process ends.
// POSIX systems only (dlopen); Windows code loads its system DLLs itself.
#pragma once

#include <string>

#include "errs/error.h"

namespace platform {

class Library {
 public:
  // Opens the library file `name` ("libcurl.so.4"); fails with
  // "cannot load NAME: " and the loader's reason.
  static errs::Result<Library> open(const std::string& name);

  // Sets fn to the library's function `symbol`; false when it has none.
  template <class F>
  bool function(const char* symbol, F& fn) const {
    void* address = find(symbol);
    if (!address) return false;
    fn = reinterpret_cast<F>(address);
    return true;
  }

  // "NAME lacks a function orv needs", then " (REQUIREMENT)" when one is given.
  errs::Error lacksFunction(const std::string& requirement = {}) const;

 private:
  Library(std::string name, void* handle) : name_(std::move(name)), handle_(handle) {}
  void* find(const char* symbol) const;

  std::string name_;
  void* handle_ = nullptr;
};

}  // namespace platform
