// Throughput of our checksums and of the long-frame codec, with zlib's CRC-32 and OpenSSL's
// MD5 measured in the same run as the yardsticks. Two more forms serve bench/checksums/run.sh:
//   bench_checksums file crc32|md5 ours|zlib|openssl FILE
//       one checksum of FILE, printed (a whole-process run; ours for md5 is FileDigest)
//   bench_checksums memory crc32|md5 ours|zlib|openssl MIB REPEAT
//       the median seconds of REPEAT checksums over MIB MiB already in memory (in process)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "solvane/ftp/file_digest.h"
#include "solvane/protocol/led_packet.h"
#include "solvane/util/crc.h"
#include "solvane/util/digest.h"

namespace {

// Times each routine over one shared 1 MiB buffer, or takes a single checksum when the first
// argument selects a special form. In the benchmark form, the BM_ functions report bytes
// processed, and RatioReporter collects the resulting rates by benchmark name and compares two
// pairs after the last run. The other two forms drive Checksum, which hides the implementation
// behind Update and Final; Valid has to pass before the first Update.
constexpr size_t kBufferSize = 1 << 20;

// Filled once, on the first call, from a fixed seed, so the benchmarks all read the same bytes in
// each run of the program.
const std::vector<uint8_t>& Buffer() {
  static const std::vector<uint8_t> buffer = [] {
    std::vector<uint8_t> b(kBufferSize);
    std::mt19937 gen(7);
    for (auto& x : b) x = static_cast<uint8_t>(gen());
    return b;
  }();
  return buffer;
}

// Called after the timing loop, when the iteration count is final: 500 iterations give 524,288,000
// bytes. The library derives from it the bytes_per_second counter that RatioReporter reads.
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

// Supplies the overrides needed to instantiate CLedPacket with no transport behind it; the
// benchmarks call just its pack and unpack methods.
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
  // Allocated outside the loop so that the timing covers packing alone. The rate counts payload
  // bytes, not the frame's size.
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
  // Trims the buffer to the length the packing reported. This has to come before the loop, which
  // reuses n for the unpacked length.
  frame.resize(n);
  std::vector<uint8_t> out(frame.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(codec.UnpackLongFrame(frame, out, &n));
  }
  SetBytes(state);
}

// The macro registers each function under its own name, and RatioReporter looks four of them up by
// that text; after a rename on one side only, the ratio line silently disappears.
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
  // Stores each rate before the normal console output. A run without the counter is stored as 0,
  // and a later run of the same name replaces the earlier one.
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
    // A benchmark left out by a filter has no entry, so its ratio is skipped; the zero test
    // prevents a division by zero.
    if (!rates_.count(ours) || !rates_.count(theirs) || rates_[theirs] == 0) return;
    double ratio = rates_[ours] / rates_[theirs];
    // The verdict uses the unrounded ratio: 0.796 prints as 0.80 and is still MISSED against 0.8.
    std::printf("%s: %.2f (goal >= %.1f) %s\n", what, ratio, goal,
                ratio >= goal ? "met" : "MISSED");
  }
  std::map<std::string, double> rates_;
};

}  // namespace

// One checksum by one implementation, over bytes that come in pieces.
class Checksum {
 public:
  // Only md5 with openssl needs a context; other pairs leave ctx_ null. Unknown names are accepted
  // here and left for Valid to reject.
  Checksum(const std::string& algo, const std::string& impl) : algo_(algo), impl_(impl) {
    if (algo_ == "md5" && impl_ == "openssl") {
      ctx_ = EVP_MD_CTX_new();
      EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr);
    }
  }
  ~Checksum() {
    if (ctx_ != nullptr) EVP_MD_CTX_free(ctx_);
  }
  // The destructor frees ctx_, so a copy would free the same context twice.
  Checksum(const Checksum&) = delete;
  Checksum& operator=(const Checksum&) = delete;

  bool Valid() const {
    return (algo_ == "crc32" && (impl_ == "ours" || impl_ == "zlib")) ||
           (algo_ == "md5" && (impl_ == "ours" || impl_ == "openssl"));
  }
  // Relies on Valid having passed, since the branches do not recheck the names: md5 with zlib
  // would reach the OpenSSL call with a null context. Both CRC branches feed the previous value
  // back in, so pieces add up to one checksum.
  void Update(const uint8_t* p, size_t n) {
    if (algo_ == "crc32" && impl_ == "ours") {
      crc_ = solvane::util::Crc32({p, n}, crc_);
    } else if (algo_ == "crc32") {
      crc_ = static_cast<uint32_t>(::crc32(crc_, p, static_cast<uInt>(n)));
    } else if (impl_ == "ours") {
      md5_.Update({p, n});
    } else {
      EVP_DigestUpdate(ctx_, p, n);
    }
  }
  std::string Final() {
    if (algo_ == "crc32") {
      // Eight hex digits and the terminator; the zero padding keeps leading zeros, so 0x1a2b
      // prints as 00001a2b.
      char text[9];
      std::snprintf(text, sizeof text, "%08x", crc_);
      return text;
    }
    if (impl_ == "ours") return solvane::util::ToHex(md5_.Final());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, digest, &length);
    return solvane::util::ToHex({digest, length});
  }

 private:
  std::string algo_, impl_;
  uint32_t crc_ = 0;
  solvane::util::Md5 md5_;
  EVP_MD_CTX* ctx_ = nullptr;
};

// Returns the process's exit status: 2 for an unsupported pair, checked before the file is
// touched, and 1 when the file cannot be opened.
int FileMode(const std::string& algo, const std::string& impl, const char* path) {
  if (algo == "md5" && impl == "ours") {
    std::printf("%s\n", solvane::ftp::FileDigest(path).c_str());
    return 0;
  }
  Checksum sum(algo, impl);
  if (!sum.Valid()) return 2;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return 1;
  std::vector<uint8_t> block(1 << 20);
  // Passes on the count actually read, because the last block is usually short: 2.5 MiB arrives as
  // 1, 1 and 0.5 MiB.
  for (size_t got; (got = std::fread(block.data(), 1, block.size(), f)) > 0;) {
    sum.Update(block.data(), got);
  }
  std::fclose(f);
  std::printf("%s\n", sum.Final().c_str());
  return 0;
}

int MemoryMode(const std::string& algo, const std::string& impl, size_t mib, int repeat) {
  std::vector<uint8_t> bytes(mib << 20);
  // The seed must not be zero, or the shifts and xors would yield zeros forever.
  uint64_t x = 0x9E3779B97F4A7C15u;  // xorshift: a GiB of noise in well under a second
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&bytes[i], &x, 8);
  }
  std::vector<double> seconds;
  std::string result;
  for (int i = 0; i < repeat; ++i) {
    // A fresh object each round, since Final ends the digest. It is built before the clock starts,
    // so context setup is not timed, while Final is.
    Checksum sum(algo, impl);
    if (!sum.Valid()) return 2;
    const auto start = std::chrono::steady_clock::now();
    sum.Update(bytes.data(), bytes.size());
    result = sum.Final();
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // Needs at least one sample, which main ensures by raising REPEAT to 1. With an even count this
  // picks the upper middle value: of 4 samples, the third smallest.
  std::nth_element(seconds.begin(), seconds.begin() + seconds.size() / 2, seconds.end());
  std::printf("%.6f %s\n", seconds[seconds.size() / 2], result.c_str());
  return 0;
}

int main(int argc, char** argv) {
  // The word and the argument count must both match; otherwise control falls through to the
  // benchmarks.
  if (argc == 5 && std::strcmp(argv[1], "file") == 0) return FileMode(argv[2], argv[3], argv[4]);
  if (argc == 6 && std::strcmp(argv[1], "memory") == 0) {
    return MemoryMode(argv[2], argv[3], std::strtoul(argv[4], nullptr, 10),
                      std::max(1, std::atoi(argv[5])));
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
