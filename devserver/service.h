// The HTTP face of the stand-in service: the seven API endpoints and the
// browser sign-in page, routed by hand from the raw request target so that
// percent-encoded slashes stay inside their path segment.
#pragma once

#include <httplib.h>

#include "store.h"

namespace devserver {

struct ServiceOptions {
  bool autoApprove = false;
  size_t maxBodyBytes = 8 * 1024 * 1024;
  // When this file holds a status code (say 503), every API request is
  // answered with that status, until the file is emptied or removed.
  std::string faultFile;
};

class Service {
 public:
  Service(Store& store, ServiceOptions options) : store_(store), opts_(options) {}
  // Registers the handlers on server and applies the server settings.
  void install(httplib::Server& server);

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res);

  Store& store_;
  ServiceOptions opts_;
};

}  // namespace devserver
