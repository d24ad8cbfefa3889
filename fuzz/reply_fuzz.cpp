// Feeds arbitrary bytes to the reply reader as every kind of reply, whole and
// cut short. Whatever it is given, it must return a record or a failure (a key
// list the same whichever way it is read), and a
// failed status must always give an APIError; a reply nested more than 64
// levels deep is always refused. The same bytes used as a text
// value must survive the request encoder and the reply reader (with each byte
// that is not valid UTF-8 read back as U+FFFD).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/json_encode.h"
#include "api/reply.h"
#include "text/text.h"

namespace {

std::string replaceInvalidUTF8(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t n = text::sequenceLength(s.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);

  for (const bool cut : {false, true}) {
    api::Reply reply{200, body, std::nullopt};
    if (cut) reply.readFailure = errs::Error("connection reset");
    api::ProjectList projects;
    api::EnvList envs;
    api::KeyList keys;
    api::ImportResult imported;
    (void)api::decodeJSON(reply, projects);
    (void)api::decodeJSON(reply, envs);
    (void)api::decodeJSON(reply, keys);
    (void)api::decodeJSON(reply, imported);

    // The plain listing (read straight from the parser's events, plain texts
    // by the plain reader) and the one with records (read from the whole
    // document) agree on every body.
    api::KeyList withRecords;
    std::string records;
    const bool plainOk = api::decodeJSON(reply, keys).has_value();
    const bool recordsOk = api::decodeJSON(reply, withRecords, &records).has_value();
    if (plainOk != recordsOk || keys.Secrets.size() != withRecords.Secrets.size()) std::abort();
    for (size_t i = 0; i < keys.Secrets.size(); ++i) {
      if (keys.Secrets[i].Key != withRecords.Secrets[i].Key || keys.Secrets[i].Env != withRecords.Secrets[i].Env) {
        std::abort();
      }
    }

    reply.status = 500;
    auto st = api::checkStatus(reply);
    if (st || !st.error().as<api::APIError>()) std::abort();
  }

  // A reply nested past the limit is refused by every reader, at once,
  // whatever follows the brackets.
  for (const char* open : {"[", "{\"envs\":", "{\"secrets\":[{\"key\":"}) {
    std::string deep;
    for (int i = 0; i < 65; ++i) deep += open;
    deep += body;
    const api::Reply reply{200, deep, std::nullopt};
    api::ProjectList projects;
    api::EnvList envs;
    api::KeyList keys;
    api::ImportResult imported;
    std::string records;
    if (api::decodeJSON(reply, projects) || api::decodeJSON(reply, envs) || api::decodeJSON(reply, keys) ||
        api::decodeJSON(reply, keys, &records) || api::decodeJSON(reply, imported)) {
      std::abort();
    }
  }

  // Encoder and reader agree on every text.
  const std::string encoded = api::encodeJSON(nlohmann::json{{"envs", {{{"name", body}}}}});
  if (encoded.find_first_of("<>&") != std::string::npos) std::abort();
  api::EnvList back;
  if (!api::decodeJSON(api::Reply{200, encoded, std::nullopt}, back) || back.Envs.size() != 1 ||
      back.Envs[0].Name != replaceInvalidUTF8(body)) {
    std::abort();
  }
  return 0;
}
