// Throughput of our checksums and of the long-frame codec, with zlib's CRC-32 and OpenSSL's
// MD5 measured in the same run as the yardsticks.
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "solvane/protocol/led_packet.h"
#include "solvane/util/crc.h"
#include "solvane/util/digest.h"

namespace {

constexpr size_t kBufferSize = 1 << 20;

const std::vector<uint8_t>& Buffer() {
  static const std::vector<uint8_t> buffer = [] {
    std::vector<uint8_t> b(kBufferSize);
    std::mt19937 gen(7);
    for (auto& x : b) x = static_cast<uint8_t>(gen());
    return b;
  }();
  return buffer;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

void BM_Crc16(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(solvane::util::Crc16(Buffer()));
  SetBytes(state);
}

void BM_Crc32(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(solvane::util::Crc32(Buffer()));
  SetBytes(state);
}

void BM_Crc32Zlib(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(::crc32(0L, Buffer().data(), static_cast<uInt>(Buffer().size())));
  }
  SetBytes(state);
}

void BM_Md5(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(solvane::util::Md5Of(Buffer()));
  SetBytes(state);
}

void BM_Md5OpenSsl(benchmark::State& state) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_Digest(Buffer().data(), Buffer().size(), digest, &length, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  SetBytes(state);
}

void BM_Sha1(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(solvane::util::Sha1Of(Buffer()));
  SetBytes(state);
}

class Codec : public solvane::protocol::CLedPacket {
 public:
  solvane::protocol::PeerKind GetKind() const override {
    return solvane::protocol::PeerKind::kClient;
  }
  int32_t Send(std::span<const uint8_t>) override { return 0; }
  bool Receive(std::span<uint8_t>, uint32_t*, uint32_t) override { return false; }
  bool IsOpen() const override { return true; }
};

void BM_PackLongFrame(benchmark::State& state) {
  Codec codec;
  std::vector<uint8_t> out(solvane::protocol::LongFrameBufferSize(kBufferSize));
  uint32_t n = 0;
  for (auto _ : state) {
    codec.PackLongFrame(0x82, 0, Buffer(), out, &n);
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state);
}

void BM_UnpackLongFrame(benchmark::State& state) {
  Codec codec;
  std::vector<uint8_t> frame(solvane::protocol::LongFrameBufferSize(kBufferSize));
  uint32_t n = 0;
  codec.PackLongFrame(0x82, 0, Buffer(), frame, &n);
  frame.resize(n);
  std::vector<uint8_t> out(frame.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(codec.UnpackLongFrame(frame, out, &n));
  }
  SetBytes(state);
}

BENCHMARK(BM_Crc16);
BENCHMARK(BM_Crc32);
BENCHMARK(BM_Crc32Zlib);
BENCHMARK(BM_Md5);
BENCHMARK(BM_Md5OpenSsl);
BENCHMARK(BM_Sha1);
BENCHMARK(BM_PackLongFrame);
BENCHMARK(BM_UnpackLongFrame);

// Prints ours against the yardstick once the runs are done.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      double rate = run.counters.count("bytes_per_second")
                        ? static_cast<double>(run.counters.at("bytes_per_second"))
                        : 0.0;
      rates_[run.benchmark_name()] = rate;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    Ratio("CRC-32 ours / zlib", "BM_Crc32", "BM_Crc32Zlib", 0.8);
    Ratio("MD5 ours / OpenSSL", "BM_Md5", "BM_Md5OpenSsl", 0.8);
  }

 private:
  void Ratio(const char* what, const char* ours, const char* theirs, double goal) {
    if (!rates_.count(ours) || !rates_.count(theirs) || rates_[theirs] == 0) return;
    double ratio = rates_[ours] / rates_[theirs];
    std::printf("%s: %.2f (goal >= %.1f) %s\n", what, ratio, goal,
                ratio >= goal ? "met" : "MISSED");
  }
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
