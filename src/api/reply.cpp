#include "api/reply.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/json_encode.h"
#include "text/text.h"

namespace api {

namespace {

using J = nlohmann::ordered_json;  // keeps members in the order the service sent them
using Problem = std::optional<std::string>;

// The code unit of a \uXXXX escape at s[i], or -1.
long escapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int h = text::hexValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The reader takes what a lenient JSON reader would: every byte that is not
// part of valid UTF-8 reads as U+FFFD, and so does a \u escape of a surrogate
// that is not half of a pair. Everything else is left for the parser to judge.
std::string tolerateEncoding(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  bool inString = false;
  size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c >= 0x80) {
      const size_t n = text::sequenceLength(in.substr(i));
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(in.substr(i, n));
        i += n;
      }
      continue;
    }
    if (!inString) {
      inString = c == '"';
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
    } else if (c == '\\') {
      const long unit = escapedUnit(in, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const long next = escapedUnit(in, i + 6);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          out.append(in.substr(i, 12));
          i += 12;
        } else {
          out += "\\ufffd";
          i += 6;
        }
        continue;
      }
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        out += "\\ufffd";
        i += 6;
        continue;
      }
      // Keep the escaped character with its backslash (so \" does not end the string).
      out.push_back('\\');
      ++i;
      if (i < in.size() && static_cast<unsigned char>(in[i]) < 0x80) {
        out.push_back(in[i]);
        ++i;
      }
      continue;
    }
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

// Whether tolerateEncoding could change the text: only bytes above 0x7F and
// escapes can. Most replies are plain ASCII and are read where they are.
bool mayNeedTolerance(std::string_view in) {
  for (const char c : in) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\\') return true;
  }
  return false;
}

// The text the parser reads: the body itself, or its tolerated copy in store.
std::string_view readableText(std::string_view body, std::string& store) {
  if (!mayNeedTolerance(body)) return body;
  store = tolerateEncoding(body);
  return store;
}

std::string readerMessage(const char* what) {
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  std::string_view s(what);
  if (!s.empty() && s.front() == '[') {
    const auto end = s.find("] ");
    if (end != std::string_view::npos) s.remove_prefix(end + 2);
  }
  return std::string(s);
}

// No reply of the service nests deeper than a few levels. Past this, a reply
// is refused: each level costs the document far more memory than the one or
// two bytes it takes in the reply.
constexpr size_t kMaxNesting = 64;

// Builds the document from the reader's events, as the reader's own parse
// does, and keeps the reader's failure text instead of throwing it.
class DocumentBuilder : public nlohmann::json_sax<J> {
 public:
  explicit DocumentBuilder(J& root) : root_(root) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  // JSON text holds no binary values.
  bool binary(binary_t&) override { return put(J(J::value_t::binary)); }
  bool start_object(std::size_t) override {
    if (tooDeep()) return false;
    open_.push_back(place(J(J::value_t::object)));
    return true;
  }
  bool key(string_t& k) override {
    // A repeated key: the last value wins, at the first one's place.
    member_ = &(*open_.back())[k];
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (tooDeep()) return false;
    open_.push_back(place(J(J::value_t::array)));
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) override {
    failure = readerMessage(ex.what());
    return false;
  }

  Problem failure;

 private:
  bool tooDeep() {
    if (open_.size() < kMaxNesting) return false;
    failure = "JSON nested deeper than " + std::to_string(kMaxNesting) + " levels";
    return true;
  }
  template <class V>
  bool put(V&& v) {
    place(J(std::forward<V>(v)));
    return true;
  }
  J* place(J&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    J& top = *open_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *member_ = std::move(v);
    return member_;
  }

  J& root_;
  std::vector<J*> open_;
  J* member_ = nullptr;
};

// Reads the first JSON value of body; whatever follows it is ignored.
Problem parseFirst(std::string_view body, J& out) {
  std::string store;
  const std::string_view text = readableText(body, store);
  try {
    DocumentBuilder builder(out);
    if (!J::sax_parse(text.begin(), text.end(), &builder, J::input_format_t::json, /*strict=*/false)) {
      return builder.failure ? builder.failure : Problem("invalid JSON");
    }
  } catch (const nlohmann::json::exception& e) {
    return readerMessage(e.what());
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

std::string describe(const J& v) {
  switch (v.type()) {
    case J::value_t::null: return "null";
    case J::value_t::boolean: return "bool";
    case J::value_t::string: return "string";
    case J::value_t::array: return "array";
    case J::value_t::object: return "object";
    case J::value_t::number_float:
    case J::value_t::number_integer:
    case J::value_t::number_unsigned: return "number " + v.dump();
    default: return "value";
  }
}

Problem mismatch(const J& v, std::string_view where, std::string_view type) {
  return "json: cannot unmarshal " + describe(v) + " into " + std::string(where) + " of type " + std::string(type);
}

struct Field {
  std::string_view name;
  std::function<Problem(const J&)> set;
};

// Fills fields from the members of an object. A wrongly typed member does not
// stop the others: the first problem is returned once all have been read.
Problem readObject(const J& v, std::string_view type, const std::vector<Field>& fields) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_object()) return mismatch(v, "value", type);
  Problem first;
  for (const auto& [key, member] : v.items()) {
    const Field* target = nullptr;
    for (const auto& f : fields) {
      if (f.name == key) {
        target = &f;
        break;
      }
    }
    if (!target) {
      for (const auto& f : fields) {
        if (text::equalsFoldingCase(key, f.name)) {
          target = &f;
          break;
        }
      }
    }
    if (!target) continue;
    if (auto p = target->set(member); p && !first) first = std::move(p);
  }
  return first;
}

Problem readString(const J& v, std::string& out, std::string_view where) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) return mismatch(v, where, "string");
  out = v.get_ref<const std::string&>();
  return std::nullopt;
}

Problem readInt64(const J& v, int64_t& out, std::string_view where) {
  if (v.is_null()) return std::nullopt;
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return mismatch(v, where, "int64");
    out = static_cast<int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return std::nullopt;
  }
  return mismatch(v, where, "int64");
}

template <class T>
Problem readList(const J& v, std::vector<T>& out, std::string_view where,
                 const std::function<Problem(const J&, T&)>& readElement) {
  if (v.is_null()) {
    out.clear();
    return std::nullopt;
  }
  if (!v.is_array()) return mismatch(v, where, "array");
  out.clear();
  out.reserve(v.size());
  for (const auto& e : v) {
    T item{};
    if (auto p = readElement(e, item)) return p;
    out.push_back(std::move(item));
  }
  return std::nullopt;
}

Problem readProject(const J& v, Project& p) {
  return readObject(v, "Project",
                    {{"id", [&](const J& m) { return readString(m, p.ID, "Project.id"); }},
                     {"slug", [&](const J& m) { return readString(m, p.Name, "Project.slug"); }}});
}

Problem readEnv(const J& v, Env& e) {
  return readObject(v, "Env",
                    {{"name", [&](const J& m) { return readString(m, e.Name, "Env.name"); }},
                     {"secretCount", [&](const J& m) { return readInt64(m, e.SecretsCount, "Env.secretCount"); }}});
}

Problem readKey(const J& v, SecretKey& k) {
  return readObject(v, "SecretKey",
                    {{"key", [&](const J& m) { return readString(m, k.Key, "SecretKey.key"); }},
                     {"env", [&](const J& m) { return readString(m, k.Env, "SecretKey.env"); }}});
}

// The records of a list as one JSON array: the known fields as read, then the
// other members of each record as sent. list is the value the items were read
// from; a record that is not an object has no other members.
template <class T, class Fields>
std::string recordsText(const J& list, const std::vector<T>& items, std::initializer_list<std::string_view> known,
                        const Fields& fields) {
  J out = J::array();
  for (size_t i = 0; i < items.size(); ++i) {
    J record = fields(items[i]);
    if (list.is_array() && i < list.size() && list[i].is_object()) {
      for (const auto& [key, member] : list[i].items()) {
        bool isKnown = false;
        for (auto name : known) isKnown |= text::equalsFoldingCase(key, name);
        if (!isKnown) record[key] = member;
      }
    }
    out.push_back(std::move(record));
  }
  return escapeForTerminal(out.dump(-1, ' ', false, J::error_handler_t::replace));
}

// Parses the body and fills v with read.
errs::Status decodeWith(const Reply& reply, const std::function<Problem(const J&)>& read) {
  // A body cut short is the read failure, even where what arrived parses.
  if (reply.readFailure) return tl::unexpected(*reply.readFailure);
  J top;
  if (auto p = parseFirst(reply.body, top)) return errs::fail(*p);
  if (auto p = read(top)) return errs::fail(*p);
  return {};
}

// Streams the reply into the map without building a document, refusing any
// shape other than an object of strings.
class ExportReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  Secrets secrets;
  std::string failure;

  bool null() override {
    if (depth_ == 0) return true;  // the whole reply is null: no secrets
    return member("");
  }
  bool boolean(bool) override { return wrongType("a boolean"); }
  bool number_integer(number_integer_t) override { return wrongType("a number"); }
  bool number_unsigned(number_unsigned_t) override { return wrongType("a number"); }
  bool number_float(number_float_t, const string_t&) override { return wrongType("a number"); }
  bool string(string_t& val) override {
    if (depth_ == 0) return wrongType("a string");
    return member(std::move(val));
  }
  bool binary(binary_t&) override { return wrongType("binary data"); }
  bool start_object(std::size_t) override {
    if (depth_ != 0) return wrongType("an object");
    ++depth_;
    return true;
  }
  bool key(string_t& val) override {
    key_ = std::move(val);
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return wrongType("an array"); }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception&) override {
    // The reader's own message quotes the text it stopped at: a secret, maybe.
    failure = "invalid JSON at byte " + std::to_string(position);
    return false;
  }

 private:
  bool member(std::string value) {
    secrets.insert_or_assign(std::move(key_), std::move(value));
    key_.clear();
    return true;
  }
  bool wrongType(const char* what) {
    if (depth_ == 0) {
      failure = std::string("expected a JSON object, got ") + what;
    } else {
      failure = "member \"" + key_ + "\" is " + what + ", expected a string";
    }
    return false;
  }

  int depth_ = 0;
  std::string key_;
};

}  // namespace

errs::Result<Secrets> parseExportJSON(std::string_view reply) {
  ExportReader reader;
  bool ok = nlohmann::json::sax_parse(reply, &reader);
  if (!ok) return errs::fail(reader.failure.empty() ? std::string("invalid JSON") : reader.failure);
  return std::move(reader.secrets);
}

ErrorBody readErrorBody(std::string_view body) {
  ErrorBody eb;
  J top;
  if (parseFirst(body, top)) return eb;
  (void)readObject(top, "ErrorBody",
                   {{"error", [&](const J& m) { return readString(m, eb.Error, "ErrorBody.error"); }},
                    {"message", [&](const J& m) { return readString(m, eb.Message, "ErrorBody.message"); }}});
  return eb;
}

errs::Status checkStatus(const Reply& reply) {
  if (reply.status >= 200 && reply.status < 300) return {};
  const ErrorBody eb = readErrorBody(reply.body);
  return errs::fail(refusal(APIError{reply.status, eb.Error, eb.Message}));
}

errs::Status decodeJSON(const Reply& reply, ProjectList& v) {
  return decodeWith(reply, [&](const J& top) {
    return readObject(top, "ProjectList", {{"projects", [&](const J& m) {
                                              return readList<Project>(m, v.Projects, "ProjectList.projects", readProject);
                                            }}});
  });
}

errs::Status decodeJSON(const Reply& reply, EnvList& v, std::string* records) {
  if (records) *records = "[]";
  return decodeWith(reply, [&](const J& top) {
    return readObject(top, "EnvList", {{"envs", [&](const J& m) {
                                          auto p = readList<Env>(m, v.Envs, "EnvList.envs", readEnv);
                                          if (!p && records) {
                                            *records = recordsText(m, v.Envs, {"name", "secretCount"}, [](const Env& e) {
                                              return J{{"name", e.Name}, {"secretCount", e.SecretsCount}};
                                            });
                                          }
                                          return p;
                                        }}});
  });
}

errs::Status decodeJSON(const Reply& reply, KeyList& v, std::string* records) {
  if (records) *records = "[]";
  return decodeWith(reply, [&](const J& top) {
    return readObject(top, "KeyList", {{"secrets", [&](const J& m) {
                                          auto p = readList<SecretKey>(m, v.Secrets, "KeyList.secrets", readKey);
                                          if (!p && records) {
                                            *records = recordsText(m, v.Secrets, {"key", "env"}, [](const SecretKey& k) {
                                              return J{{"key", k.Key}, {"env", k.Env}};
                                            });
                                          }
                                          return p;
                                        }}});
  });
}

errs::Status decodeJSON(const Reply& reply, ImportResult& v) {
  return decodeWith(reply, [&](const J& top) {
    return readObject(top, "ImportResult",
                      {{"created", [&](const J& m) { return readInt64(m, v.Created, "ImportResult.created"); }},
                       {"updated", [&](const J& m) { return readInt64(m, v.Updated, "ImportResult.updated"); }}});
  });
}

}  // namespace api
