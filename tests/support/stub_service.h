// A Service that stands in for the client in command tests: each operation
// answers what the test set, records its call, and fails the test when it was
// not expected. For tests of what commands do with a service's answers, apart
// from HTTP (the client's own tests use FakeService's transport).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/service.h"

namespace support {

class StubService final : public api::Service {
 public:
  // What the operations answer; an operation left unset is unexpected.
  struct Answers {
    std::optional<errs::Result<std::vector<api::Project>>> projects;
    std::optional<errs::Result<std::vector<api::Env>>> envs;
    std::optional<errs::Result<std::vector<api::SecretKey>>> keys;
    std::optional<errs::Result<std::string>> exported;
    std::optional<errs::Status> set;
    std::optional<errs::Result<api::ImportResult>> imported;
    std::optional<errs::Status> revoked;
  };

  explicit StubService(std::shared_ptr<Answers> answers, std::shared_ptr<std::vector<std::string>> calls)
      : answers_(std::move(answers)), calls_(std::move(calls)) {}

  errs::Result<std::vector<api::Project>> ListProjects() override { return answer("ListProjects", answers_->projects); }
  errs::Result<std::vector<api::Env>> ListEnvs(const std::string& projectID, std::string*) override {
    return answer("ListEnvs " + projectID, answers_->envs);
  }
  errs::Result<std::vector<api::SecretKey>> ListKeys(const std::string& projectID, const std::string& env,
                                                     std::string*) override {
    return answer("ListKeys " + projectID + " " + env, answers_->keys);
  }
  errs::Result<std::string> ExportSecrets(const std::string& projectID, const std::string& env,
                                          const std::string& format) override {
    return answer("ExportSecrets " + projectID + " " + env + " " + format, answers_->exported);
  }
  errs::Status ExportSecrets(const std::string& projectID, const std::string& env, const std::string& format,
                             net::BodySink& into) override {
    auto text = ExportSecrets(projectID, env, format);
    if (!text) return tl::unexpected(text.error());
    if (!into.write(*text)) return errs::fail(net::kSinkRefused);
    return {};
  }
  errs::Status SetSecret(const std::string& projectID, const std::string& env, const std::string& key,
                         const std::string&) override {
    return answer("SetSecret " + projectID + " " + env + " " + key, answers_->set);
  }
  errs::Result<api::ImportResult> ImportSecrets(const std::string& projectID, const std::string& env,
                                                std::span<const api::SecretRef>) override {
    return answer("ImportSecrets " + projectID + " " + env, answers_->imported);
  }
  errs::Status RevokeCurrentSession() override { return answer("RevokeCurrentSession", answers_->revoked); }

 private:
  template <class T>
  T answer(std::string call, const std::optional<T>& set) {
    calls_->push_back(call);
    if (set) return *set;
    ADD_FAILURE() << "unexpected call " << call;
    return tl::unexpected(errs::Error("unexpected call " + call));
  }

  std::shared_ptr<Answers> answers_;
  std::shared_ptr<std::vector<std::string>> calls_;
};

// A factory of StubServices sharing one set of answers and one record of the
// calls, and keeping the settings each was made with.
struct StubServices {
  std::shared_ptr<StubService::Answers> answers = std::make_shared<StubService::Answers>();
  std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<api::ServiceSettings>> made = std::make_shared<std::vector<api::ServiceSettings>>();

  api::ServiceFactory factory() const {
    return [answers = answers, calls = calls, made = made](const api::ServiceSettings& s)
               -> errs::Result<std::unique_ptr<api::Service>> {
      made->push_back(s);
      return std::unique_ptr<api::Service>(std::make_unique<StubService>(answers, calls));
    };
  }
};

}  // namespace support
