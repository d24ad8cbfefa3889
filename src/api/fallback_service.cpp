/*
 * Wraps another Service so that a JSON secrets export can be answered from a kept, encrypted copy
 * when the request fails in a way a copy may cover, or at once when the policy is offline.
 * ExportSecrets looks up a usable copy first, then, if one exists, asks a service rebuilt with
 * short deadlines. A success is stored; a refusal deletes copies; any other failure is classified
 * by fallbackCause. Every other operation passes through, or fails offline without connecting.
 */
#include "api/fallback_service.h"

#include <utility>

#include "api/json_encode.h"
#include "api/reply.h"

namespace api {

namespace {

constexpr const char* kOfflineDotenv =
    "ORV_OFFLINE is set, but the .env text is the service's own and is not cached: secrets pull and secrets export "
    "--format dotenv need the service";
constexpr const char* kOfflineOther =
    "ORV_OFFLINE is set: orv makes no connection, and only run, secrets get and secrets export answer from cached "
    "copies";

}  // namespace

// A reply with a status decides on its own: 429 and 5xx let a copy stand in, and any other status
// never does, without looking further down the causes. Otherwise the chain of causes is searched
// for a connect failure, and an empty brief reads as "no connection".
std::optional<std::string> fallbackCause(const errs::Error& err) {
  if (const auto* refusal = err.as<APIError>()) {
    if (refusal->StatusCode == 429) return "service busy (status 429)";
    if (refusal->StatusCode >= 500 && refusal->StatusCode <= 599) {
      return "service unavailable (status " + std::to_string(refusal->StatusCode) + ")";
    }
    return std::nullopt;
  }
  for (const errs::Error* e = &err; e; e = e->cause()) {
    if (const auto* failure = e->as<ConnectFailure>()) {
      return "service unreachable (" + (failure->brief.empty() ? std::string("no connection") : failure->brief) + ")";
    }
  }
  return std::nullopt;
}

FallbackService::FallbackService(std::unique_ptr<Service> inner, ServiceFactory make, ServiceSettings settings,
                                 FallbackOptions options)
    : inner_(std::move(inner)), make_(std::move(make)), settings_(std::move(settings)), opts_(std::move(options)) {}

// whyNot is filled only when copy stays empty, so callers test copy and read whyNot only in that
// case.
FallbackService::Usable FallbackService::usableCopy(const cache::Scope& scope) const {
  Usable u;
  auto found = opts_.store.load(scope, opts_.token);
  switch (found.state) {
    case cache::Lookup::State::None:
      u.whyNot = "none was kept for this environment";
      return u;
    case cache::Lookup::State::Unreadable:
      u.whyNot = "the copy could not be read (" + found.reason + ") and was deleted";
      return u;
    case cache::Lookup::State::Found:
      break;
  }
  // A copy a little in the future is still used: with now 1000, fetchedAt 1200 gives age -200 and
  // passes, while 1400 gives -400 and is refused. An age equal to maxAge already counts as too
  // old.
  const int64_t age = opts_.now() - found.copy.fetchedAt;
  if (age < -kClockSkew) {
    u.whyNot = "the copy's fetch time is in the future";
  } else if (age >= opts_.policy.maxAge) {
    u.whyNot = "the copy is too old (fetched " + cache::formatAge(age) + " ago, the limit is " +
               cache::formatAge(opts_.policy.maxAge) + ")";
  } else {
    u.copy = std::move(found.copy);
  }
  return u;
}

// The answer is the copy re-encoded with encodeJSON, sorted compact JSON, not the service's
// original bytes. The notice measures the age again from now.
errs::Result<std::string> FallbackService::answerFrom(const cache::Copy& copy, const std::string& why) const {
  if (opts_.notice) {
    opts_.notice("orv: " + why + "; using secrets fetched " + cache::formatAge(opts_.now() - copy.fetchedAt) + " ago");
  }
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : copy.secrets) object[name] = value;
  return encodeJSON(object);
}

errs::Result<std::string> FallbackService::ExportSecrets(const std::string& projectID, const std::string& env,
                                                         const std::string& format) {
  // Formats other than JSON never read or write the cache.
  if (format != "json") {
    if (opts_.policy.offline) return errs::fail(kOfflineDotenv);
    return inner_->ExportSecrets(projectID, env, format);
  }
  const cache::Scope scope{opts_.origin, projectID, env};
  // The lookup comes before any request, so that whether a copy exists can choose the deadlines
  // and whyNot is ready for explain.
  Usable usable = usableCopy(scope);
  if (opts_.policy.offline) {
    if (usable.copy) return answerFrom(*usable.copy, "ORV_OFFLINE is set");
    return errs::fail("ORV_OFFLINE is set, and no cached copy can be used: " + usable.whyNot);
  }

  // With a copy to fall back on, the service gets seconds, not forever.
  Service* service = inner_.get();
  std::unique_ptr<Service> timed;
  // With no factory, or when it makes nothing, inner_ serves with its own deadlines. The timed
  // service lives only for this call.
  if (usable.copy && make_) {
    ServiceSettings withDeadlines = settings_;
    withDeadlines.deadlines = kFallbackDeadlines;
    if (auto made = make_(withDeadlines)) {
      timed = std::move(*made);
      service = timed.get();
    }
  }
  auto reply = service->ExportSecrets(projectID, env, format);
  if (reply) {
    // A failed save is only reported; the reply is returned either way.
    if (opts_.policy.keep) {
      // A reply that is no object of strings fails in the command; nothing is kept.
      if (auto secrets = parseExportJSON(*reply)) {
        auto saved = opts_.store.save(scope, opts_.token, {std::move(*secrets), opts_.now()});
        if (!saved && opts_.notice) opts_.notice("orv: could not keep a copy of the secrets: " + saved.error().text());
      }
    }
    return reply;
  }
  // These refusals are handled before fallbackCause and never fall back: 401 and 403 remove every
  // copy sealed with this token, 404 only this environment's copy.
  if (const auto* refusal = reply.error().as<APIError>()) {
    if (refusal->StatusCode == 401 || refusal->StatusCode == 403) {
      opts_.store.removeSealedWith(opts_.token);
      return reply;
    }
    if (refusal->StatusCode == 404) {
      opts_.store.remove(scope);
      return reply;
    }
  }
  // For example, a 500 reply with a copy gives "service unavailable (status 500)" in the notice.
  // Without a copy, the same failure is returned after explain gives whyNot.
  auto cause = fallbackCause(reply.error());
  if (!cause) return reply;
  if (usable.copy) return answerFrom(*usable.copy, *cause);
  if (opts_.explain) opts_.explain("orv: no cached copy used: " + usable.whyNot);
  return reply;
}

errs::Status FallbackService::ExportSecrets(const std::string& projectID, const std::string& env,
                                            const std::string& format, net::BodySink& into) {
  // The streaming export has no cache path. Offline, a JSON request gets the message naming the
  // commands that still answer from copies.
  if (opts_.policy.offline) return errs::fail(format == "json" ? kOfflineOther : kOfflineDotenv);
  return inner_->ExportSecrets(projectID, env, format, into);
}

errs::Result<std::vector<Project>> FallbackService::ListProjects() {
  // Each remaining operation, like this one, refuses while offline and otherwise forwards
  // unchanged to inner_.
  if (opts_.policy.offline) return errs::fail(kOfflineOther);
  return inner_->ListProjects();
}

errs::Result<std::vector<Env>> FallbackService::ListEnvs(const std::string& projectID, std::string* records) {
  if (opts_.policy.offline) return errs::fail(kOfflineOther);
  return inner_->ListEnvs(projectID, records);
}

errs::Result<std::vector<SecretKey>> FallbackService::ListKeys(const std::string& projectID, const std::string& env,
                                                               std::string* records) {
  if (opts_.policy.offline) return errs::fail(kOfflineOther);
  return inner_->ListKeys(projectID, env, records);
}

errs::Status FallbackService::SetSecret(const std::string& projectID, const std::string& env, const std::string& key,
                                        const std::string& value) {
  if (opts_.policy.offline) return errs::fail(kOfflineOther);
  return inner_->SetSecret(projectID, env, key, value);
}

errs::Result<ImportResult> FallbackService::ImportSecrets(const std::string& projectID, const std::string& env,
                                                          std::span<const SecretRef> secrets) {
  if (opts_.policy.offline) return errs::fail(kOfflineOther);
  return inner_->ImportSecrets(projectID, env, secrets);
}

errs::Status FallbackService::RevokeCurrentSession() {
  if (opts_.policy.offline) return errs::fail(kOfflineOther);
  return inner_->RevokeCurrentSession();
}

}  // namespace api
