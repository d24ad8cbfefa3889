// The stand-in service's data: projects, environments, secrets and tokens,
// kept in memory and optionally mirrored to a JSON file after every change.
#pragma once

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace devserver {

// Secrets of one environment in the order they were first created.
struct Env {
  std::string name;
  std::vector<std::pair<std::string, std::string>> secrets;
  std::unordered_map<std::string, size_t> index;  // name -> position in secrets

  // Returns true when the secret was created, false when it was replaced.
  bool put(const std::string& key, const std::string& value);
};

struct Project {
  std::string id;
  std::string slug;
  std::vector<std::string> members;  // empty: visible to the default user
  std::vector<Env> envs;

  Env* findEnv(const std::string& name);
  bool visibleTo(const std::string& user) const;
};

struct Token {
  std::string token;
  std::string user;
  bool readOnly = false;
};

struct State {
  std::vector<Project> projects;
  std::vector<Token> tokens;
};

inline constexpr const char* kDefaultUser = "demo";

struct StateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the seed/state document; throws StateError with a readable message.
State parseState(const std::string& text);
std::string dumpState(const State& state);
State demoState();

// Writes text to path through a temporary file in the same directory, synced
// and renamed over the old file. Returns an empty string or the failure.
std::string writeFileAtomically(const std::string& path, const std::string& text);

std::string newTokenValue();

// The state behind a mutex, saved to statePath (when set) after changes.
class Store {
 public:
  Store(State state, std::string statePath) : state_(std::move(state)), path_(std::move(statePath)) {}

  std::mutex& mutex() { return mu_; }
  State& state() { return state_; }  // callers hold mutex()
  // Saves the state when a state file is configured; callers hold mutex().
  // Returns an empty string or the failure.
  std::string persist();

  const Token* findToken(const std::string& value) const;  // callers hold mutex()

 private:
  std::mutex mu_;
  State state_;
  std::string path_;
};

}  // namespace devserver
