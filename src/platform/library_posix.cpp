/*
 * Loads a shared library with dlopen, using lazy binding and local symbols, and reports dlerror's
 * reason when that fails. Functions are found with dlsym; no dlclose is called here.
 */
#include "platform/library.h"

#include <dlfcn.h>

namespace platform {

errs::Result<Library> Library::open(const std::string& name) {
  void* handle = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    // dlerror may return null, so the message falls back to "unknown error".
    const char* why = ::dlerror();
    return errs::fail("cannot load " + name + ": " + (why ? why : "unknown error"));
  }
  return Library(name, handle);
}

void* Library::find(const char* symbol) const { return ::dlsym(handle_, symbol); }

errs::Error Library::lacksFunction(const std::string& requirement) const {
  return errs::Error(name_ + " lacks a function orv needs" + (requirement.empty() ? "" : " (" + requirement + ")"));
}

}  // namespace platform
