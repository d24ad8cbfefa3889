/*
 * Holds the service's data model and its JSON file form. Projects have member lists and named
 * environments, each environment holds ordered key-value secrets, and there is a list of bearer
 * tokens. parseState turns a JSON document into a State and rejects malformed input with a
 * StateError naming the offending place; dumpState writes the same shape back. Store::persist
 * writes that dump to its path through writeFileAtomically. newTokenValue mints token strings for
 * the sign-in page.
 */
#include "store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include <nlohmann/json.hpp>

namespace devserver {

using ojson = nlohmann::ordered_json;

// secrets keeps insertion order, and index maps each key to its position. put("A","1") on an empty
// Env stores A at 0 and returns true; a later put("A","2") overwrites in place and returns false.
bool Env::put(const std::string& key, const std::string& value) {
  if (auto it = index.find(key); it != index.end()) {
    secrets[it->second].second = value;
    return false;
  }
  index.emplace(key, secrets.size());
  secrets.emplace_back(key, value);
  return true;
}

Env* Project::findEnv(const std::string& name) {
  for (auto& e : envs)
    if (e.name == name) return &e;
  return nullptr;
}

bool Project::visibleTo(const std::string& user) const {
  // A project without members is visible only to kDefaultUser; otherwise it is visible only to the
  // listed users.
  if (members.empty()) return user == kDefaultUser;
  return std::find(members.begin(), members.end(), user) != members.end();
}

namespace {

// A null member counts as absent: a required one throws, and an optional one yields an empty
// string.
std::string stringMember(const ojson& obj, const char* name, const std::string& where, bool required) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) {
    if (required) throw StateError(where + ": missing \"" + name + "\"");
    return "";
  }
  if (!it->is_string()) throw StateError(where + ": \"" + name + "\" must be a string");
  return it->get<std::string>();
}

// An absent or null member gives nullptr, so callers skip their loop. The returned pointer refers
// into obj.
const ojson* arrayMember(const ojson& obj, const char* name, const std::string& where) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return nullptr;
  if (!it->is_array()) throw StateError(where + ": \"" + name + "\" must be an array");
  return &*it;
}

}  // namespace

State parseState(const std::string& text) {
  ojson doc;
  try {
    doc = ojson::parse(text);
  } catch (const std::exception& e) {
    throw StateError(std::string("not valid JSON: ") + e.what());
  }
  if (!doc.is_object()) throw StateError("the document must be a JSON object");
  State st;
  if (auto* projects = arrayMember(doc, "projects", "document")) {
    for (size_t i = 0; i < projects->size(); ++i) {
      const auto& pj = (*projects)[i];
      // Every error names its place, e.g. projects[1].envs[0]: missing "name".
      const std::string where = "projects[" + std::to_string(i) + "]";
      if (!pj.is_object()) throw StateError(where + " must be an object");
      Project p;
      p.id = stringMember(pj, "id", where, true);
      p.slug = stringMember(pj, "slug", where, false);
      if (auto* members = arrayMember(pj, "members", where)) {
        for (const auto& m : *members) {
          if (!m.is_string()) throw StateError(where + ": members must be strings");
          p.members.push_back(m.get<std::string>());
        }
      }
      if (auto* envs = arrayMember(pj, "envs", where)) {
        for (size_t k = 0; k < envs->size(); ++k) {
          const auto& ej = (*envs)[k];
          const std::string ewhere = where + ".envs[" + std::to_string(k) + "]";
          if (!ej.is_object()) throw StateError(ewhere + " must be an object");
          Env e;
          e.name = stringMember(ej, "name", ewhere, true);
          if (auto it = ej.find("secrets"); it != ej.end() && !it->is_null()) {
            if (!it->is_object()) throw StateError(ewhere + ": \"secrets\" must be an object");
            for (const auto& [key, value] : it->items()) {
              if (!value.is_string()) throw StateError(ewhere + ": secret values must be strings");
              // Goes through put, so the index stays in step with secrets and the order follows
              // the document.
              e.put(key, value.get<std::string>());
            }
          }
          p.envs.push_back(std::move(e));
        }
      }
      st.projects.push_back(std::move(p));
    }
  }
  if (auto* tokens = arrayMember(doc, "tokens", "document")) {
    for (size_t i = 0; i < tokens->size(); ++i) {
      const auto& tj = (*tokens)[i];
      const std::string where = "tokens[" + std::to_string(i) + "]";
      if (!tj.is_object()) throw StateError(where + " must be an object");
      Token t;
      t.token = stringMember(tj, "token", where, true);
      if (t.token.empty()) throw StateError(where + ": \"token\" must not be empty");
      t.user = stringMember(tj, "user", where, false);
      // A missing, null or empty user means kDefaultUser.
      if (t.user.empty()) t.user = kDefaultUser;
      if (auto it = tj.find("readOnly"); it != tj.end() && !it->is_null()) {
        if (!it->is_boolean()) throw StateError(where + ": \"readOnly\" must be true or false");
        t.readOnly = it->get<bool>();
      }
      st.tokens.push_back(std::move(t));
    }
  }
  return st;
}

std::string dumpState(const State& state) {
  ojson doc = ojson::object();
  // projects and tokens are always written, even when empty. members is written only when
  // non-empty and readOnly only when true; parseState accepts the absence of either.
  doc["projects"] = ojson::array();
  for (const auto& p : state.projects) {
    ojson pj = ojson::object();
    pj["id"] = p.id;
    pj["slug"] = p.slug;
    if (!p.members.empty()) pj["members"] = p.members;
    pj["envs"] = ojson::array();
    for (const auto& e : p.envs) {
      ojson secrets = ojson::object();
      for (const auto& [k, v] : e.secrets) secrets[k] = v;
      pj["envs"].push_back(ojson{{"name", e.name}, {"secrets", std::move(secrets)}});
    }
    doc["projects"].push_back(std::move(pj));
  }
  doc["tokens"] = ojson::array();
  for (const auto& t : state.tokens) {
    ojson tj = {{"token", t.token}, {"user", t.user}};
    if (t.readOnly) tj["readOnly"] = true;
    doc["tokens"].push_back(std::move(tj));
  }
  // Indented with two spaces and ended with a newline. Invalid UTF-8 is replaced rather than
  // making dump throw.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

State demoState() {
  // Built through parseState, so the demo data passes the same checks as a seed file. It has no
  // tokens, so a client must sign in first. It has no members, so only kDefaultUser sees the
  // projects.
  return parseState(R"({
    "projects": [
      {"id": "prj_7f3a9c", "slug": "web-app", "envs": [
        {"name": "development", "secrets": {
          "DATABASE_URL": "postgres://localhost:5432/app_dev",
          "REDIS_URL": "redis://localhost:6379/0",
          "STRIPE_KEY": "sk_test_51Hdemo",
          "GREETING": "hello world"}},
        {"name": "staging", "secrets": {
          "DATABASE_URL": "postgres://db.staging.internal:5432/app",
          "STRIPE_KEY": "sk_test_51Hstaging"}},
        {"name": "production", "secrets": {}}
      ]},
      {"id": "prj_2b8e41", "slug": "api", "envs": [
        {"name": "development", "secrets": {"JWT_SECRET": "dev-only-secret", "PORT": "8080"}},
        {"name": "production", "secrets": {"JWT_SECRET": "prod-secret-rotate-me"}}
      ]},
      {"id": "prj_c05d12", "slug": "worker", "envs": [
        {"name": "development", "secrets": {"QUEUE": "jobs"}}
      ]}
    ]
  })");
}

std::string writeFileAtomically(const std::string& path, const std::string& text) {
  static std::mt19937_64 rng{std::random_device{}()};
  // The pid and a random number make the temporary name unique, and O_EXCL refuses an existing
  // file. Mode 0600 leaves the tokens and secrets readable by the owner only.
  const std::string tmp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(rng());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return "create " + tmp + ": " + std::strerror(errno);
  auto fail = [&](const char* what) {
    // The message is built first, while errno still holds the failing call's cause, before close
    // and unlink can change it.
    std::string msg = std::string(what) + " " + tmp + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return msg;
  };
  // write may store fewer bytes than asked or be interrupted, so the loop resumes at off until all
  // of text is written.
  for (size_t off = 0; off < text.size();) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    off += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so path never names a partly written file.
  if (::fsync(fd) != 0) return fail("fsync");
  const int rc = ::close(fd);
  // Marked closed so that fail does not close it a second time.
  fd = -1;
  if (rc != 0) return fail("close");
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("rename");
  // Make the rename itself durable.
  const auto slash = path.rfind('/');
  // Finds the directory holding path: "a/b.json" gives "a", "/s.json" gives "/" and "s.json" gives
  // ".". Errors here are ignored, since the rename has already succeeded.
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  // An empty string means success. Each failure after the temporary file is created returns a
  // message and unlinks that file.
  return "";
}

std::string newTokenValue() {
  static std::mutex mu;
  static std::random_device rd;
  // The lock serializes use of the shared random_device across server threads.
  std::lock_guard<std::mutex> lock(mu);
  static const char* hex = "0123456789abcdef";
  std::string t = "dev_";
  // Eight 32-bit draws, each written as eight hex digits with the lowest nibble first, give "dev_"
  // plus 64 hex digits, or 256 random bits.
  for (int i = 0; i < 8; ++i) {
    uint32_t v = rd();
    for (int k = 0; k < 8; ++k, v >>= 4) t += hex[v & 15];
  }
  return t;
}

std::string Store::persist() {
  // Without a state path, the state lives in memory only and saving always succeeds.
  if (path_.empty()) return "";
  return writeFileAtomically(path_, dumpState(state_));
}

// Matches exactly and case-sensitively. The returned pointer into tokens is valid only until the
// vector changes, so callers use it under the store mutex.
const Token* Store::findToken(const std::string& value) const {
  for (const auto& t : state_.tokens)
    if (t.token == value) return &t;
  return nullptr;
}

}  // namespace devserver
