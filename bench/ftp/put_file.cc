// Uploads one file with CFtpClient::PutFile and prints the seconds it took.
// Usage: put_file HOST PORT USER PASSWORD LOCAL REMOTE
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "solvane/ftp/ftp_client.h"

int main(int argc, char** argv) {
  if (argc != 7) return 2;
  solvane::ftp::CFtpClient client;
  if (!client.Login(argv[1], static_cast<uint16_t>(std::atoi(argv[2])), argv[3], argv[4], "")) {
    std::fprintf(stderr, "login failed\n");
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  bool ok = client.PutFile(argv[5], argv[6], true);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  client.Quit();
  if (!ok) {
    std::fprintf(stderr, "upload failed\n");
    return 1;
  }
  std::printf("%.3f\n", seconds);
  return 0;
}
