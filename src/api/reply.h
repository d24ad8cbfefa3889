// Replies of the service and the rules by which they are read. Every reply
// is read through nlohmann/json. The commands use parseExportJSON; the rest is
// internal to src/api (the fuzz target and the tests use it too).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "errs/error.h"

namespace api {

// A reply as the transport delivered it. When the body could not be read to
// its end, body holds the bytes that arrived and readFailure says why.
struct Reply {
  long status = 0;
  std::string body;
  std::optional<errs::Error> readFailure;
};

// The wrappers of the list replies and the body of a failed reply.
struct ProjectList {
  std::vector<Project> Projects;  // "projects"
};
struct EnvList {
  std::vector<Env> Envs;  // "envs"
};
struct KeyList {
  std::vector<SecretKey> Secrets;  // "secrets"
};
struct ErrorBody {
  std::string Error;    // "error"
  std::string Message;  // "message"
};

// Success for a 2xx status; otherwise the APIError read from the body's first
// JSON value (fields that do not read stay empty).
errs::Status checkStatus(const Reply& reply);

// Reads the first JSON value of the body into v. Member names match exactly or,
// failing that, regardless of letter case; unknown members are ignored; null
// leaves a field empty; integer fields take only integers in the int64 range;
// a wrongly typed value fails; whatever follows the first value is ignored.
errs::Status decodeJSON(const Reply& reply, ProjectList& v);
// With records, the list's records are also given as one JSON array text:
// each object holds the fields above under their own names and as read, then
// every other member the service sent, in its order.
errs::Status decodeJSON(const Reply& reply, EnvList& v, std::string* records = nullptr);
errs::Status decodeJSON(const Reply& reply, KeyList& v, std::string* records = nullptr);
errs::Status decodeJSON(const Reply& reply, ImportResult& v);

// Reads the JSON export: an object of string members (null reads as empty;
// a later duplicate wins) or the literal null (no secrets). Failure texts
// never quote the reply, which holds secret values.
errs::Result<Secrets> parseExportJSON(std::string_view reply);

// The error body of a failed reply; never fails.
ErrorBody readErrorBody(std::string_view body);

}  // namespace api
