/*
 * Answers every HTTP request for the local service. Handlers installed on an httplib server all
 * pass to Service::dispatch. It splits the raw target into decoded segments and query values,
 * picks a route, checks the bearer token against the Store, and reads or changes its State under
 * the store mutex. Failures anywhere are thrown as HttpError, which the installed handler turns
 * into a JSON body with an error code and a message. The library's own errors and uncaught
 * exceptions get the same shape. Every change is followed by Store::persist, and a failed save
 * becomes a 500.
 */
#include "service.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "text.h"

namespace devserver {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// A failure answered as {"error": code, "message": message}.
struct HttpError {
  int status;
  std::string code;
  std::string message;
};

// The status the fault file asks for, or 0.
int injectedFault(const std::string& path) {
  // The file is read anew on every request, so writing or emptying it changes behaviour without a
  // restart. A missing file, a non-number or a value outside 100–599 means no fault.
  if (path.empty()) return 0;
  std::ifstream in(path);
  int status = 0;
  if (!(in >> status) || status < 100 || status > 599) return 0;
  return status;
}

void sendJson(httplib::Response& res, int status, const ojson& body) {
  res.status = status;
  // The replace handler turns invalid UTF-8 in stored strings into replacement characters instead
  // of letting dump throw. Indent -1 gives compact output.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void sendError(httplib::Response& res, const HttpError& e) {
  sendJson(res, e.status, ojson{{"error", e.code}, {"message", e.message}});
}

// Gives the error code for statuses raised by the library rather than by dispatch: 413 gives
// payload_too_large, 502 gives internal_error and 418 gives plain error.
const char* codeForStatus(int status) {
  switch (status) {
    case 400: return "bad_request";
    case 401: return "unauthorized";
    case 403: return "forbidden";
    case 404: return "not_found";
    case 405: return "method_not_allowed";
    case 413: return "payload_too_large";
    case 414: return "uri_too_long";
    case 431: return "headers_too_large";
    default: return status >= 500 ? "internal_error" : "error";
  }
}

struct Target {
  std::vector<std::string> segments;  // decoded, without the leading empty one
  std::multimap<std::string, std::string> query;

  // When a name repeats, multimap::find returns one of its values. An absent name gives nullopt,
  // while "?env=" gives an empty string.
  std::optional<std::string> param(const std::string& name) const {
    auto it = query.find(name);
    if (it == query.end()) return std::nullopt;
    return it->second;
  }
};

// Splits at the first '?' and decodes each path segment on its own, so %2F stays inside its
// segment. "/api/v1/projects/a%2Fb/secrets?env=dev" gives the segments api, v1, projects, a/b and
// secrets, plus env=dev. A trailing slash leaves a final empty segment, and "/" alone gives one
// empty segment.
Target parseTarget(const std::string& raw) {
  Target t;
  const auto q = raw.find('?');
  const std::string path = raw.substr(0, q);
  if (path.empty() || path[0] != '/') throw HttpError{400, "bad_request", "the request path must begin with /"};
  for (size_t start = 1;;) {
    const auto slash = path.find('/', start);
    auto seg = percentDecode(std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (!seg) throw HttpError{400, "bad_request", "malformed percent-encoding in the path"};
    t.segments.push_back(std::move(*seg));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (q != std::string::npos) {
    std::string_view qs = std::string_view(raw).substr(q + 1);
    // Empty pairs from "&&" are skipped. A pair without '=' becomes a name with an empty value, so
    // "?a&b=1" gives a="" and b=1.
    while (!qs.empty()) {
      const auto amp = qs.find('&');
      std::string_view pair = qs.substr(0, amp);
      qs = amp == std::string_view::npos ? std::string_view() : qs.substr(amp + 1);
      if (pair.empty()) continue;
      const auto eq = pair.find('=');
      auto name = percentDecode(pair.substr(0, eq));
      auto value = percentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
      if (!name || !value) throw HttpError{400, "bad_request", "malformed percent-encoding in the query"};
      t.query.emplace(std::move(*name), std::move(*value));
    }
  }
  return t;
}

// Any body that is not a single JSON object, an empty body included, is a 400. The code tells
// malformed JSON apart from valid JSON that is not an object.
ojson parseBody(const httplib::Request& req) {
  ojson body;
  try {
    body = ojson::parse(req.body);
  } catch (const std::exception&) {
    throw HttpError{400, "invalid_json", "the request body is not valid JSON"};
  }
  if (!body.is_object()) throw HttpError{400, "invalid_body", "the request body must be a JSON object"};
  return body;
}

// Reads a required string member of a request body. An absent member and a non-string one give
// separate 400 messages naming the member.
std::string stringField(const ojson& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end()) throw HttpError{400, "invalid_body", std::string("missing \"") + name + "\""};
  if (!it->is_string()) throw HttpError{400, "invalid_body", std::string("\"") + name + "\" must be a string"};
  return it->get<std::string>();
}

void checkKey(const std::string& key) {
  if (auto reason = invalidKeyReason(key); !reason.empty()) throw HttpError{400, "invalid_key", reason};
}

// Accepts only the client's own loopback callback: http://127.0.0.1:PORT/callback.
bool validRedirect(const std::string& r) {
  static const std::string prefix = "http://127.0.0.1:", suffix = "/callback";
  if (r.size() <= prefix.size() + suffix.size()) return false;
  if (r.compare(0, prefix.size(), prefix) != 0) return false;
  if (r.compare(r.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  const std::string port = r.substr(prefix.size(), r.size() - prefix.size() - suffix.size());
  if (port.empty() || port.size() > 5 || port[0] == '0') return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  // At most five digits remain after the checks above, so stol cannot overflow here.
  const long n = std::stol(port);
  return n >= 1 && n <= 65535;
}

// These methods change state, so a read-only token is refused with 403 for them.
bool writeMethod(const std::string& m) { return m == "PUT" || m == "POST"; }

}  // namespace

void Service::install(httplib::Server& server) {
  // Idle keep-alive connections close after one second, and each connection serves at most 100
  // requests.
  server.set_keep_alive_timeout(1);
  server.set_keep_alive_max_count(100);
  // The library refuses larger bodies with 413 before dispatch runs. The error handler below then
  // fills in the JSON body.
  server.set_payload_max_length(opts_.maxBodyBytes);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    try {
      dispatch(req, res);
    } catch (const HttpError& e) {
      sendError(res, e);
    } catch (const std::exception&) {
      sendError(res, {500, "internal_error", "the server failed to handle the request"});
    }
  };
  // Every path: "[\\s\\S]*" also matches decoded line breaks, which "." would not.
  const std::string any = "[\\s\\S]*";
  server.Get(any, handler);
  server.Put(any, handler);
  server.Post(any, handler);
  server.Delete(any, handler);
  // Everything the handlers did not answer (other methods, oversized
  // requests) still gets a JSON error body.
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // A body that is already set, such as a handler's JSON error, is kept. Only empty library
    // answers get one.
    if (res.body.empty()) {
      std::string msg = res.status == 413   ? "the request body is too large"
                        : res.status == 404 ? "no such endpoint"
                        : res.status == 414 ? "the request address is too long"
                                            : "the request could not be handled";
      sendError(res, {res.status, codeForStatus(res.status), msg});
    }
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    sendError(res, {500, "internal_error", "the server failed to handle the request"});
  });
  // One line per request: method, path and status; never the query, the
  // headers or the bodies, which carry tokens and secret values.
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    // Long paths are cut to 200 characters. Control characters are replaced so that a decoded line
    // break in the path cannot start a separate log line.
    std::string path = req.path.size() > 200 ? req.path.substr(0, 200) + "..." : req.path;
    for (char& c : path)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    std::fprintf(stderr, "orv-devserver: %s %s -> %d\n", req.method.c_str(), path.c_str(), res.status);
  });
}

void Service::dispatch(const httplib::Request& req, httplib::Response& res) {
  // Uses req.target, the raw target, rather than the library's decoded path, so segments are split
  // before they are decoded.
  const Target t = parseTarget(req.target);
  const auto& s = t.segments;
  const std::string& m = req.method;
  const bool api = s.size() >= 2 && s[0] == "api" && s[1] == "v1";
  if (!api) throw HttpError{404, "not_found", "no such endpoint"};
  // The fault is checked after the /api/v1 prefix but before routing. It therefore also covers the
  // sign-in page and unknown endpoints under /api/v1.
  if (int status = injectedFault(opts_.faultFile); status != 0) {
    throw HttpError{status, "injected_fault", "the answer orv-devserver was told to give"};
  }

  // ---- the browser sign-in page -----------------------------------------------
  if (s.size() == 4 && s[2] == "auth" && s[3] == "cli-callback") {
    if (m != "GET" && m != "POST") throw HttpError{405, "method_not_allowed", "use GET or POST"};
    std::string redirect = t.param("redirect").value_or("");
    // A POST from the form may carry redirect as a form field instead of in the query. The query
    // value wins when it is present.
    if (redirect.empty() && m == "POST" && req.has_param("redirect")) redirect = req.get_param_value("redirect");
    if (!validRedirect(redirect))
      throw HttpError{400, "invalid_redirect", "redirect must be http://127.0.0.1:PORT/callback"};
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
    // With auto-approve, or on the form's POST, the code falls through and issues a token at once.
    if (m == "GET" && !opts_.autoApprove) {
      res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
      res.set_header("X-Content-Type-Options", "nosniff");
      // The redirect is percent-encoded for the query, then HTML-escaped for the attribute. The
      // form therefore posts back to this same path with the same redirect.
      const std::string action = htmlEscape("?redirect=" + percentEncode(redirect));
      res.set_content(
          "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Orv sign-in</title>\n"
          "<style>body{font-family:sans-serif;max-width:30em;margin:4em auto}</style></head>\n"
          "<body><h1>Sign in to Orv</h1>\n"
          "<p>The Orv command-line client on this computer asks for access as <b>demo</b>.</p>\n"
          "<form method=\"post\" action=\"" + action + "\">\n"
          "<button type=\"submit\" id=\"approve\">Approve</button>\n</form>\n</body></html>\n",
          "text/html; charset=utf-8");
      return;
    }
    Token tok{newTokenValue(), kDefaultUser, false};
    {
      std::lock_guard<std::mutex> lock(store_.mutex());
      // The token is appended and saved under the store mutex. If the save fails, it is removed
      // again, so memory matches the file and no unsaved token is handed out.
      store_.state().tokens.push_back(tok);
      if (auto err = store_.persist(); !err.empty()) {
        store_.state().tokens.pop_back();
        throw HttpError{500, "state_not_saved", "the server could not save its state"};
      }
    }
    // A 303 makes the browser follow the POST with a GET to the client's callback. The token
    // travels percent-encoded in that callback's query.
    res.status = m == "POST" ? 303 : 302;
    res.set_header("Location", redirect + "?token=" + percentEncode(tok.token));
    return;
  }

  // ---- the API: every endpoint needs a valid bearer token ---------------------------
  enum class Route { Projects, Envs, Keys, Export, Import, Set, Revoke, None };
  Route route = Route::None;
  const char* allowed = "";
  // Routes by shape only: s[3] is the project id and s[5] the secret key. Under .../secrets/X,
  // only GET export and POST import are special; everything else is the Set route. So PUT
  // .../secrets/export sets a key named export, and GET .../secrets/KEY answers 405 with Allow:
  // PUT.
  if (s.size() == 3 && s[2] == "projects") route = Route::Projects, allowed = "GET";
  else if (s.size() == 5 && s[2] == "auth" && s[3] == "sessions" && s[4] == "current") route = Route::Revoke, allowed = "DELETE";
  else if (s.size() >= 5 && s[2] == "projects") {
    if (s.size() == 5 && s[4] == "envs") route = Route::Envs, allowed = "GET";
    else if (s.size() == 5 && s[4] == "secrets") route = Route::Keys, allowed = "GET";
    else if (s.size() == 6 && s[4] == "secrets") {
      if (m == "GET" && s[5] == "export") route = Route::Export, allowed = "GET";
      else if (m == "POST" && s[5] == "import") route = Route::Import, allowed = "POST";
      else route = Route::Set, allowed = "PUT";
    }
  }
  if (route == Route::None) throw HttpError{404, "not_found", "no such endpoint"};
  // The route is chosen before the token is checked. An unknown path is therefore 404, and a wrong
  // method 405, even without a token.
  if (m != allowed) {
    res.set_header("Allow", allowed);
    throw HttpError{405, "method_not_allowed", std::string("use ") + allowed};
  }

  std::string bearer;
  if (req.has_header("Authorization")) {
    const std::string h = req.get_header_value("Authorization");
    // Only "Bearer " or "bearer " followed by a non-empty remainder counts. Any other scheme
    // leaves bearer empty, which ends in 401.
    if (h.size() > 7 && (h.compare(0, 7, "Bearer ") == 0 || h.compare(0, 7, "bearer ") == 0)) bearer = h.substr(7);
  }

  // The lock is held until the request ends, because tok and project point into the state's
  // vectors, which other requests may grow or shrink.
  std::lock_guard<std::mutex> lock(store_.mutex());
  State& st = store_.state();
  const Token* tok = bearer.empty() ? nullptr : store_.findToken(bearer);
  if (!tok) throw HttpError{401, "unauthorized", "missing or invalid token"};
  if (writeMethod(m) && tok->readOnly) throw HttpError{403, "forbidden", "this token is read-only"};
  // The user is copied because the Revoke route erases the token that tok points to.
  const std::string user = tok->user;

  // Logs the cause on the server side only; the client gets a fixed 500.
  auto save = [&] {
    if (auto err = store_.persist(); !err.empty()) {
      std::fprintf(stderr, "orv-devserver: cannot save state: %s\n", err.c_str());
      throw HttpError{500, "state_not_saved", "the server could not save its state"};
    }
  };

  if (route == Route::Revoke) {
    // Only the token used for this request is removed; other tokens of the same user stay valid.
    for (auto it = st.tokens.begin(); it != st.tokens.end(); ++it) {
      if (it->token == bearer) {
        st.tokens.erase(it);
        break;
      }
    }
    save();
    res.status = 204;
    return;
  }

  if (route == Route::Projects) {
    ojson list = ojson::array();
    for (const auto& p : st.projects)
      if (p.visibleTo(user)) list.push_back(ojson{{"id", p.id}, {"slug", p.slug}});
    sendJson(res, 200, ojson{{"projects", std::move(list)}});
    return;
  }

  Project* project = nullptr;
  // There is no early break, so with duplicate ids the last project visible to the user wins. A
  // project the user cannot see answers 404, as if absent.
  for (auto& p : st.projects)
    if (p.id == s[3] && p.visibleTo(user)) project = &p;
  if (!project) throw HttpError{404, "project_not_found", "no project with this id"};

  if (route == Route::Envs) {
    ojson list = ojson::array();
    for (const auto& e : project->envs)
      list.push_back(ojson{{"name", e.name}, {"secretCount", static_cast<int64_t>(e.secrets.size())}});
    sendJson(res, 200, ojson{{"envs", std::move(list)}});
    return;
  }

  // Shared by the env-scoped routes. A missing env gives 400 missing_env, and an unknown name
  // gives 404 env_not_found.
  auto envFor = [&](const std::optional<std::string>& name) -> Env& {
    if (!name) throw HttpError{400, "missing_env", "the environment is required"};
    Env* env = project->findEnv(*name);
    if (!env) throw HttpError{404, "env_not_found", "no environment with this name in the project"};
    return *env;
  };

  if (route == Route::Keys) {
    Env& env = envFor(t.param("env"));
    ojson list = ojson::array();
    for (const auto& kv : env.secrets) list.push_back(ojson{{"key", kv.first}, {"env", env.name}});
    sendJson(res, 200, ojson{{"secrets", std::move(list)}});
    return;
  }

  if (route == Route::Export) {
    Env& env = envFor(t.param("env"));
    // Defaults to dotenv when format is absent. The json form keeps insertion order because ojson
    // preserves it.
    const std::string format = t.param("format").value_or("dotenv");
    if (format == "dotenv") {
      res.set_content(dotenvExport(env.secrets), "text/plain; charset=utf-8");
    } else if (format == "json") {
      ojson obj = ojson::object();
      for (const auto& [k, v] : env.secrets) obj[k] = v;
      sendJson(res, 200, obj);
    } else {
      throw HttpError{400, "invalid_format", "format must be dotenv or json"};
    }
    return;
  }

  if (route == Route::Set) {
    const std::string& key = s[5];
    // The key is checked before the body is read, so a bad key is reported even when the body is
    // also bad.
    checkKey(key);
    const ojson body = parseBody(req);
    const std::string envName = stringField(body, "env");
    const std::string value = stringField(body, "value");
    Env& env = envFor(envName);
    // put returns true only for a new key, so 201 marks a creation and 200 an overwrite.
    const bool created = env.put(key, value);
    save();
    sendJson(res, created ? 201 : 200, ojson{{"key", key}, {"env", env.name}, {"created", created}});
    return;
  }

  // Route::Import
  const ojson body = parseBody(req);
  const std::string envName = stringField(body, "env");
  auto it = body.find("secrets");
  if (it == body.end()) throw HttpError{400, "invalid_body", "missing \"secrets\""};
  if (!it->is_object()) throw HttpError{400, "invalid_body", "\"secrets\" must be an object"};
  // Every key and value is checked before any is stored. A bad entry therefore rejects the whole
  // import and leaves the environment untouched.
  for (const auto& [key, value] : it->items()) {
    checkKey(key);
    if (!value.is_string()) throw HttpError{400, "invalid_body", "every secret value must be a string"};
  }
  Env& env = envFor(envName);
  int64_t created = 0, updated = 0;
  // Counts per key: with {"A":"1","B":"2"} and A already present, the answer is created 1, updated
  // 1.
  for (const auto& [key, value] : it->items()) {
    if (env.put(key, value.get<std::string>()))
      ++created;
    else
      ++updated;
  }
  save();
  sendJson(res, 200, ojson{{"created", created}, {"updated", updated}});
}

}  // namespace devserver
