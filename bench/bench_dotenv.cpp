// Reads a .env file with the client's reader and prints how many pairs it
// holds; bench/dotenv.sh times it against other readers of the same file.
#include <cstdio>

#include "cmd/secrets/dotenv.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_dotenv FILE\n");
    return 2;
  }
  auto secrets = cmd::secrets::parseDotenv(argv[1], argv[1]);
  if (!secrets) {
    std::fprintf(stderr, "%s\n", secrets.error().text().c_str());
    return 1;
  }
  std::printf("%zu\n", secrets->pairs.size());
  return 0;
}
